# The Debian package: cpack -G DEB in the build directory makes
# rk9417ev_<version>_<arch>.deb, for apt install ./rk9417ev_*.deb.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "rk9417ev")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The rk9417EV developers")
set(CPACK_PACKAGE_CONTACT "The rk9417EV developers <maintainers@rk9417ev.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${RK_FILE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop tool to read and write the registers of rk9417/418/419 battery-charger controllers over SMBus.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps finds the Qt and C++ libraries the program links; the
# platform plugins that draw the window are loaded at run time, so they are
# named by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/resources/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

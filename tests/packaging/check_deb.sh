#!/usr/bin/env bash
# Builds the Debian package in a release build of its own and checks what it
# holds and what it depends on.
#   tests/packaging/check_deb.sh [BUILD_DIR]     default: build-package
# With RK_INSTALL_DEB=1 it also installs the package with apt and removes it
# again (root only; changes the machine).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-package}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DRK_BUILD_TESTS=OFF -DRK_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j 2 >/dev/null
rm -f "$build_dir"/rk9417ev_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)

debs=("$build_dir"/rk9417ev_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "packaging: expected one rk9417ev_*.deb in $build_dir" >&2; exit 1; }
deb=${debs[0]}
echo "packaging: built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
depends=$(dpkg-deb -f "$deb" Depends)
passed=0
failed=0

check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok - $what"
    else
        failed=$((failed + 1))
        echo "not ok - $what"
    fi
}
has_file() { grep -qx "./$1" <<<"$contents"; }
depends_on() { grep -qE "(^|, )$1( |,|$)" <<<"$depends"; }
executable_program() { dpkg-deb -c "$deb" | grep -E '\./usr/bin/rk9417ev$' | grep -q '^-rwxr-xr-x'; }

check "file name rk9417ev_<version>_<arch>.deb" grep -qE '^rk9417ev_[0-9.]+_[a-z0-9]+\.deb$' <<<"$(basename "$deb")"
check "program /usr/bin/rk9417ev" has_file usr/bin/rk9417ev
check "program is executable" executable_program
check "desktop entry" has_file usr/share/applications/rk9417ev.desktop
for size in 16 32 48 256; do
    check "icon ${size}x${size}" has_file "usr/share/icons/hicolor/${size}x${size}/apps/rk9417ev.png"
done
check "scalable icon" has_file usr/share/icons/hicolor/scalable/apps/rk9417ev.svg
check "udev rule for /dev/i2c-*" has_file usr/lib/udev/rules.d/60-rk9417ev-i2c.rules
check "depends on libqt6widgets6" depends_on libqt6widgets6
check "depends on libqt6gui6" depends_on libqt6gui6
check "depends on libqt6core6" depends_on libqt6core6
check "depends on qt6-qpa-plugins" depends_on qt6-qpa-plugins
check "postinst script" bash -c "dpkg-deb -I '$deb' | grep -q postinst"

if [ "${RK_INSTALL_DEB:-0}" = 1 ]; then
    installed() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1 && dpkg -s rk9417ev >/dev/null; }
    check "apt installs the package" installed
    check "installed program is on the path" test -x /usr/bin/rk9417ev
    check "group i2c exists after install" bash -c "getent group i2c >/dev/null"
    check "installed program answers --version" bash -c "QT_QPA_PLATFORM=offscreen /usr/bin/rk9417ev --version 2>/dev/null | grep -q 1.0.0.6"
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq rk9417ev >/dev/null 2>&1 || true
fi

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

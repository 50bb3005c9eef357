# Precompiled headers: Qt's headers and the standard library's, parsed once
# for a group of targets rather than once in every file that includes them.
# GCC takes a precompiled header only where the compile flags and the
# definitions its headers read agree, so each group has a host target that
# builds the header and the others reuse:
#   widgets  the window's libraries, the test programs that link them and the
#            window's benchmarks (Qt Widgets);
#   core     the test programs without the window (Qt Core).
# QtTest's own headers stay out: they read each folder's paths
# (QT_TESTCASE_BUILDDIR and _SOURCEDIR), which would make GCC refuse the
# header in every folder but one; CMake adds -Winvalid-pch, which names any
# file that would parse the headers again.
# With CMAKE_DISABLE_PRECOMPILE_HEADERS=ON every file is compiled with its own
# includes alone, so that a missing include shows: the sanitizer build (the
# asan preset) is built that way, and the lint stage reads the files so.

set(RK_PCH_STD <algorithm> <array> <cstdint> <cstdio> <functional> <memory> <optional> <string> <string_view>
               <vector>)
set(RK_PCH_WIDGETS <QApplication> <QWidget> <QLabel> <QLineEdit> <QPushButton> <QCheckBox> <QGroupBox>
                   <QMessageBox> <QAction> <QMenu> <QMenuBar> <QPainter> <QPixmap> <QEvent> <QKeyEvent> <QScreen>)

# rk_use_precompiled_headers(TARGET GROUP), GROUP one of the groups above.
function(rk_use_precompiled_headers target group)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  if(group STREQUAL "widgets")
    set(headers <QtCore> ${RK_PCH_WIDGETS} ${RK_PCH_STD})
    set(libraries Qt6::Widgets)
  elseif(group STREQUAL "core")
    set(headers <QtCore> ${RK_PCH_STD})
    set(libraries Qt6::Core)
  else()
    message(FATAL_ERROR "rk_use_precompiled_headers: no group '${group}'")
  endif()
  set(host rk_pch_${group})
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHost.cpp)
    target_link_libraries(${host} PRIVATE ${libraries})
    target_precompile_headers(${host} PRIVATE ${headers})
    set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTORCC OFF)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  # A test's moc output is included by its source file, which leaves moc's
  # own file of the target empty: loading the header there costs more than
  # the empty file.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

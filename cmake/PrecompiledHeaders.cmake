# Precompiled headers: Qt's headers and the standard library's, parsed once
# for a group of targets rather than once in every file that includes them.
# GCC takes a precompiled header only where the compile flags and the
# definitions its headers read agree, so each group has a host target that
# builds the header and the others reuse:
#   window        the window's libraries (Qt Widgets);
#   test_core,    the test and benchmark programs, one host per folder: QtTest's
#   test_widgets  headers read the folder's paths (QT_TESTCASE_BUILDDIR and
#                 _SOURCEDIR) and whether the program links Qt Widgets.
# CMake adds -Winvalid-pch, which names any file that would parse them again.
# With CMAKE_DISABLE_PRECOMPILE_HEADERS=ON (the lint stage's build) every file
# is compiled with its own includes alone, so that a missing include shows.

set(RK_PCH_STD <algorithm> <array> <cstdint> <cstdio> <functional> <memory> <optional> <string> <string_view>
               <vector>)
set(RK_PCH_WIDGETS <QApplication> <QWidget> <QLabel> <QLineEdit> <QPushButton> <QCheckBox> <QGroupBox>
                   <QMessageBox> <QAction> <QMenu> <QMenuBar> <QPainter> <QPixmap> <QTimer> <QEvent> <QKeyEvent>
                   <QScreen>)

# rk_use_precompiled_headers(TARGET KIND), KIND one of the groups above.
function(rk_use_precompiled_headers target kind)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  if(kind STREQUAL "window")
    set(host rk_pch_window)
    set(headers ${RK_PCH_WIDGETS} ${RK_PCH_STD})
    set(libraries Qt6::Widgets)
  elseif(kind MATCHES "^test_(core|widgets)$")
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    set(host rk_pch_${folder}_${kind})
    set(headers <QtTest> ${RK_PCH_STD})
    set(libraries Qt6::Test Qt6::Core)
    if(kind STREQUAL "test_widgets")
      list(PREPEND headers ${RK_PCH_WIDGETS})
      list(APPEND libraries Qt6::Widgets)
    endif()
  else()
    message(FATAL_ERROR "rk_use_precompiled_headers: no group '${kind}'")
  endif()
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHost.cpp)
    target_link_libraries(${host} PRIVATE ${libraries})
    target_precompile_headers(${host} PRIVATE ${headers})
    set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTORCC OFF)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# The text console window: its text model and the plain functions without a display (unit), and
# the window on an X server (window; the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME console_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_UnitTest.cc
  LIBS kez_library kez_types)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/console_XTest.cc)
  # Key events through the X server's keyboard (XTest).
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
  kez_test(NAME console_x_tests LABEL window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_XTest.cc
    LIBS kez_library kez_types PkgConfig::X11 PkgConfig::GLFW PkgConfig::XTST)
endif()

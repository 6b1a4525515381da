# Screens, display vendor names and Kez coordinates: the parts that need no X display (unit), and
# the displays of an X server with RandR (window; the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME screens_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_UnitTest.cc
  LIBS kez_nodes kez_library kez_types)
kez_test(NAME screens_x_tests LABEL window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_XTest.cc
  LIBS kez_nodes kez_library kez_types PkgConfig::X11 PkgConfig::GLFW)

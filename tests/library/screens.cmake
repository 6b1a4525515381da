# Screens, display vendor names and Kez coordinates: the parts that need no X display (unit), and
# the displays of an X server with RandR (window; the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME screens_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_UnitTest.cc
  LIBS kez_nodes kez_library kez_types)
# The vendor table's source, compared with the installed registry it is made from.
target_compile_definitions(screens_unit_tests PRIVATE KEZ_PNP_ID_TABLE="${CMAKE_SOURCE_DIR}/library/KezPnpIdTable.inc")
kez_test(NAME screens_x_tests LABEL window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_XTest.cc
  LIBS kez_nodes kez_library kez_types PkgConfig::X11 PkgConfig::GLFW)

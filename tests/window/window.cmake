# The window system: the parts that need no X display (unit), and the output window on an X
# server (window; the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME window_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_UnitTest.cc
  LIBS kez_nodes kez_library kez_types)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/window_XTest.cc)
  kez_test(NAME window_x_tests LABEL window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_XTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
    LIBS kez_nodes kez_library kez_types PkgConfig::X11)
endif()

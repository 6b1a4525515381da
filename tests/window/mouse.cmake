# Mouse listeners and status: synthetic pointer events (unit), and an output window on an X
# server (window; the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME mouse_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mouse_UnitTest.cc
  LIBS kez_nodes kez_library kez_types)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/mouse_XTest.cc)
  kez_test(NAME mouse_x_tests LABEL window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mouse_XTest.cc
    LIBS kez_nodes kez_library kez_types PkgConfig::X11 PkgConfig::GLFW)
endif()

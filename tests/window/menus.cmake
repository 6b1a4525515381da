# The output window's menus, keys, recording commands and file drops: the menu model and the drag
# triggers without a display (unit), and the real window on an X server (window).
kez_test(NAME menus_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_UnitTest.cc
  LIBS kez_library kez_types)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/menus_XTest.cc)
  kez_test(NAME menus_x_tests LABEL window
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_XTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
      ${CMAKE_SOURCE_DIR}/tests/library/recorder_support.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezXdndSource.cc
    LIBS kez_nodes kez_library kez_types PkgConfig::X11)
  target_include_directories(menus_x_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/library)
endif()

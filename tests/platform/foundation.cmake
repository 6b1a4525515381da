kez_test(NAME test_dispatch LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezDispatchTest.cc LIBS KezHeap)
# The XDND drag destination: its uri-list reading (unit), and real drags from a source on a
# second connection onto the output window (window).
kez_test(NAME test_drag_destination LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezPlatformDragDestinationTest.cc
  LIBS kez_library kez_types)
kez_test(NAME test_drag_destination_x LABEL window
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezPlatformDragDestinationXTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezXdndSource.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_nodes kez_library kez_types PkgConfig::X11)

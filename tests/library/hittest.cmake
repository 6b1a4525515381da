# The drag event type; layer geometry and hit tests on rendered layers.
kez_test(NAME test_dragevent LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/type/dragevent_KezDragEventTest.cc
  LIBS kez_types)

# The window-side value types and the trigger set.
kez_test(NAME test_triggerset LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/library/triggerset_KezTriggerSetTest.cc
  LIBS KezHeap)

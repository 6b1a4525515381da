kez_test(NAME test_heap LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_KezHeapTest.cc ${CMAKE_CURRENT_LIST_DIR}/heap_KezCompositionStateTest.cc
  LIBS KezHeap)

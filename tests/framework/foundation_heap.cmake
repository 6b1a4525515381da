kez_test(NAME test_heap LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/heap_KezHeapTest.cc ${CMAKE_CURRENT_LIST_DIR}/heap_KezCompositionStateTest.cc
  LIBS KezHeap)
kez_test(NAME test_heap_event_loop LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezHeapEventLoopTest.cc LIBS KezHeap)

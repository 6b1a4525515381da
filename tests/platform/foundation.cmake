kez_test(NAME test_dispatch LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezDispatchTest.cc LIBS KezHeap)

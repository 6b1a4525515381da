kez_test(NAME test_app_module LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_KezAppTest.cc LIBS KezApp KezHeap)
kez_test(NAME test_app_module_window LABEL window SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_KezAppWindowTest.cc
  LIBS KezApp KezHeap)

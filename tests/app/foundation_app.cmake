kez_test(NAME test_app_module LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_KezAppTest.cc LIBS KezApp KezHeap)
kez_test(NAME test_app_module_window LABEL window SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_KezAppWindowTest.cc
  LIBS KezApp KezHeap)
if(TARGET kez-composition)
  kez_test(NAME test_app_run LABEL app SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_AppRunTest.cc)
  add_dependencies(test_app_run kez-composition)
  target_compile_definitions(test_app_run PRIVATE KEZ_TEST_APP="$<TARGET_FILE:kez-composition>")
endif()

kez_test(NAME test_type_text LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezTextTest.cc LIBS kez_types)
kez_test(NAME test_type_osstatus LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezOsStatusTest.cc LIBS kez_types)
kez_test(NAME test_type_time LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezTimeTest.cc LIBS kez_types)

kez_test(NAME test_type_text LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezTextTest.cc LIBS kez_types)

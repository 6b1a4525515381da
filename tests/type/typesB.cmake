kez_test(NAME test_type_text LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezTextTest.cc LIBS kez_types)
kez_test(NAME test_type_osstatus LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezOsStatusTest.cc LIBS kez_types)
kez_test(NAME test_type_time LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezTimeTest.cc LIBS kez_types)
# The URL tests give the module a working directory through the executable's own
# kezGetWorkingDirectory, which the application module finds among the exported symbols.
kez_test(NAME test_type_url LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezUrlTest.cc LIBS kez_types)
set_target_properties(test_type_url PROPERTIES ENABLE_EXPORTS ON)
kez_test(NAME test_type_font LABEL unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/KezFontTest.cc LIBS kez_types)

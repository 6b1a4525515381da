# Text layout, text images, their cache, the layout queries and scene text.
kez_test(NAME text_unit_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/text_LayoutTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap)
kez_test(NAME text_gl_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/text_ImageTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap)

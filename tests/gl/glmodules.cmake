kez_test(NAME glmodules_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/glmodules_KezGlContextTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/glmodules_KezGlPoolTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/glmodules_KezGlShaderTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/glmodules_KezIoSurfaceTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS KezGlPool KezGlContext KezHeap)

kez_test(NAME glmodules_window_tests LABEL window
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/glmodules_KezGlWindowTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS KezGlPool KezGlContext KezHeap PkgConfig::X11)

kez_test(NAME gputypes_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezImageTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezMeshTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezCubemapTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezShaderTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezShaderDrawTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_DeformTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezShaderShapesTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/gputypes_KezShaderActivationTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
    # The CPU noise that the GPU noise is compared with, without the rest of the library.
    ${CMAKE_SOURCE_DIR}/library/KezGradientNoiseCommon.cc
  LIBS kez_types KezGlPool KezGlContext KezHeap)

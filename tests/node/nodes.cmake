# The node classes: the ones that need no GL (unit) and the scene, render and feedback classes on
# the headless GL context (gl), deforming on the CPU and, in a second run, on the GPU.
kez_test(NAME nodes_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes_UnitTest.cc
  LIBS kez_nodes kez_library kez_types)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/nodes_GlTest.cc)
  kez_test(NAME nodes_gl_tests LABEL gl
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes_GlTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
    LIBS kez_nodes kez_library kez_types
    ENV "KEZ_PREFERENCE_gpuTransformFeedback=0")
  kez_test(NAME nodes_gl_gpu_tests LABEL gl
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/nodes_GlTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
    LIBS kez_nodes kez_library kez_types
    ENV "KEZ_PREFERENCE_gpuTransformFeedback=1")
endif()

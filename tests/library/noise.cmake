# Gradient noise and the CPU deformation of meshes. The two modules need only the heap's log
# and the point headers, so their sources are compiled into the tests directly.
set(KEZ_NOISE_SOURCES ${CMAKE_SOURCE_DIR}/library/KezGradientNoiseCommon.cc)
set(KEZ_DEFORM_SOURCES ${KEZ_NOISE_SOURCES} ${CMAKE_SOURCE_DIR}/library/KezSceneObjectRendererCpu.cc)
kez_test(NAME noiseTest LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noiseTest.cc ${KEZ_NOISE_SOURCES}
  LIBS KezHeap)
kez_test(NAME deformTest LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deformTest.cc ${KEZ_DEFORM_SOURCES}
  LIBS KezHeap)
# The shader library's noise and deform stage against the CPU, on a headless GL context.
kez_test(NAME noiseGpuTest LABEL gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noiseGpuTest.cc ${KEZ_DEFORM_SOURCES}
  LIBS KezHeap PkgConfig::EGL PkgConfig::GL)
target_compile_definitions(noiseGpuTest PRIVATE KEZ_SHADER_DIR="${CMAKE_SOURCE_DIR}/framework/shaders")

# Gradient noise and the CPU deformation of meshes.
kez_test(NAME noiseTest LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noiseTest.cc ${CMAKE_SOURCE_DIR}/library/KezGradientNoiseCommon.cc
  LIBS KezHeap)
kez_test(NAME deformTest LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deformTest.cc
  LIBS kez_library)
# Meshes made and uploaded on the headless GL context.
kez_test(NAME deformMeshTest LABEL gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deformMeshTest.cc
  LIBS kez_library)
# The shader library's noise and deform stage against the CPU, on a headless GL context of its own.
kez_test(NAME noiseGpuTest LABEL gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/noiseGpuTest.cc
  LIBS kez_library PkgConfig::EGL PkgConfig::GL)
target_compile_definitions(noiseGpuTest PRIVATE KEZ_SHADER_DIR="${CMAKE_SOURCE_DIR}/framework/shaders")

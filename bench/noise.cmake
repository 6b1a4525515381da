# Gradient noise and the CPU deformation of the composition's point grid.
if(benchmark_FOUND)
  add_executable(KezNoiseBench ${CMAKE_CURRENT_LIST_DIR}/KezNoiseBench.cc
    ${CMAKE_SOURCE_DIR}/library/KezGradientNoiseCommon.cc ${CMAKE_SOURCE_DIR}/library/KezSceneObjectRendererCpu.cc)
  target_link_libraries(KezNoiseBench PRIVATE benchmark::benchmark KezHeap)
endif()

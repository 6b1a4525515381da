# Gradient noise and the CPU deformation of the composition's point grid.
if(benchmark_FOUND)
  add_executable(KezNoiseBench ${CMAKE_CURRENT_LIST_DIR}/KezNoiseBench.cc)
  target_link_libraries(KezNoiseBench PRIVATE benchmark::benchmark kez_library)
endif()

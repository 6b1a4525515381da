# One frame of the composition's scene work (the point grid deformed, rendered with
# multisampling and resolved) and the deformation alone on each path.
if(benchmark_FOUND)
  add_executable(KezSceneBench ${CMAKE_CURRENT_LIST_DIR}/KezSceneBench.cc)
  target_link_libraries(KezSceneBench PRIVATE benchmark::benchmark kez_library)
endif()

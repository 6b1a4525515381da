# The text-image cache's worth: a text image made cold and served from the cache. It counts
# allocations by standing in for the C allocator, which the sanitizers' own allocator rules out.
if(NOT KEZ_SANITIZE AND NOT KEZ_FUZZ)
  add_executable(KezTextBench ${CMAKE_CURRENT_LIST_DIR}/KezTextBench.cc)
  target_link_libraries(KezTextBench PRIVATE kez_library kez_types KezGlContext KezHeap)
endif()

# The movie writer's encoding rate, and the key sender that starts and stops a recording in the
# application for bench/compare-recording-frame-rate.sh.
if(benchmark_FOUND)
  add_executable(KezRecorderBench ${CMAKE_CURRENT_LIST_DIR}/KezRecorderBench.cc)
  target_link_libraries(KezRecorderBench PRIVATE benchmark::benchmark kez_library)
endif()
add_executable(KezSendRecordingKey ${CMAKE_CURRENT_LIST_DIR}/recorder/KezSendRecordingKey.cc)
target_link_libraries(KezSendRecordingKey PRIVATE PkgConfig::X11)

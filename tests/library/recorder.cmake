# The window recorder and its movie writer: movies written and checked with ffprobe and ffmpeg;
# frames taken from surfaces of the pool on the headless GL context.
add_executable(recorder_fullDiskChild
  ${CMAKE_CURRENT_LIST_DIR}/recorder_fullDiskChild.cc
  ${CMAKE_CURRENT_LIST_DIR}/recorder_support.cc)
target_link_libraries(recorder_fullDiskChild PRIVATE kez_library kez_types KezGlPool KezGlContext KezHeap PkgConfig::JSONC)

add_executable(recorder_appNameChild ${CMAKE_CURRENT_LIST_DIR}/recorder_appNameChild.cc)
target_link_libraries(recorder_appNameChild PRIVATE kez_library kez_types KezGlPool KezGlContext KezHeap KezApp)

kez_test(NAME recorder_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorder_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/recorder_MovieTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/recorder_FrameTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap PkgConfig::JSONC)
add_dependencies(recorder_tests recorder_fullDiskChild recorder_appNameChild)
target_compile_definitions(recorder_tests PRIVATE RECORDER_FULL_DISK_CHILD="$<TARGET_FILE:recorder_fullDiskChild>"
                                                  RECORDER_APP_NAME_CHILD="$<TARGET_FILE:recorder_appNameChild>")

# Recording a real output window (the test script provides DISPLAY, e.g. Xvfb).
kez_test(NAME recorder_window_tests LABEL window
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recorder_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/recorder_WindowTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap KezApp PkgConfig::JSONC)

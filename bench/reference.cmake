# A minimal hand-written OpenGL program that draws the composition's frame (the point grid
# deformed by 4D simplex noise, a multisampled render with depth, the feedback blend over the
# previous frame and the window present) and prints the frames per second it presents. It uses
# GLFW, EGL and GL directly and none of the project's modules; it is the yardstick for the
# application's frame rate (bench/compare-frame-rate.sh).
add_executable(KezReferenceFrame ${CMAKE_CURRENT_LIST_DIR}/reference/KezReferenceFrame.cc)
target_compile_definitions(KezReferenceFrame PRIVATE
  KEZ_REFERENCE_NOISE_GLSL="${CMAKE_SOURCE_DIR}/framework/shaders/noise4D.glsl")
target_link_libraries(KezReferenceFrame PRIVATE PkgConfig::GLFW PkgConfig::EGL PkgConfig::GL)

# Sets a running application's Rows, Columns and window size for a frame-rate run.
add_executable(KezBenchSetUp ${CMAKE_CURRENT_LIST_DIR}/tools/KezBenchSetUp.cc)
target_link_libraries(KezBenchSetUp PRIVATE PkgConfig::ZMQ PkgConfig::X11)

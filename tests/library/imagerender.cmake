# The image renderer, rendered copies and the interprocess form of images, blur, colour mapping
# and resizing, drawn on the headless GL context and read back.
add_executable(imagerender_receiver
  ${CMAKE_CURRENT_LIST_DIR}/imagerender_receiver.cc
  ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc)
target_include_directories(imagerender_receiver PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
target_link_libraries(imagerender_receiver PRIVATE kez_library kez_types KezGlPool KezGlContext KezHeap)

kez_test(NAME imagerender_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/imagerender_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/imagerender_RendererTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/imagerender_InterprocessTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/imagerender_BlurTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/imagerender_MapResizeTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap)
# The finalisation callback is looked up in the executable (dlsym), so the test exports its own.
set_target_properties(imagerender_tests PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(imagerender_tests imagerender_receiver)
target_compile_definitions(imagerender_tests PRIVATE IMAGERENDER_RECEIVER="$<TARGET_FILE:imagerender_receiver>")

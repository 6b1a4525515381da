# Scene renderer and scene-object renderer.
# The renderer modules on their own, so that these tests do not depend on the rest of the
# library being buildable.
add_library(renderer_test_modules STATIC
  ${CMAKE_SOURCE_DIR}/library/KezSceneRenderer.cc
  ${CMAKE_SOURCE_DIR}/library/KezSceneRendererDraw.cc
  ${CMAKE_SOURCE_DIR}/library/KezSceneRendererProjection.cc
  ${CMAKE_SOURCE_DIR}/library/KezSceneObjectRenderer.cc
  ${CMAKE_SOURCE_DIR}/library/KezSceneObjectRendererCpu.cc
  ${CMAKE_SOURCE_DIR}/library/KezGradientNoiseCommon.cc
  ${CMAKE_SOURCE_DIR}/platform/KezPlatformPreferences.cc)
target_link_libraries(renderer_test_modules PUBLIC kez_types KezHeap KezApp KezGlContext KezGlPool PkgConfig::GL)

# Arithmetic of the renderers (memory estimate, projections, draw order, path rules, preferences).
kez_test(NAME renderer_unit_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/renderer_RulesTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS renderer_test_modules)
# Renders on the headless GL context, read back.
kez_test(NAME renderer_gl_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/renderer_support.cc
    ${CMAKE_CURRENT_LIST_DIR}/renderer_SceneRendererTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/renderer_SceneObjectRendererTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS renderer_test_modules)

# Scene objects and layers: the parts without geometry (unit), and those that make meshes,
# images and shaders on the shared context (gl).
kez_test(NAME scene_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_UnitTest.cc
  LIBS kez_types KezGlPool KezGlContext KezHeap)
kez_test(NAME scene_gl_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scene_GlTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap)
kez_test(NAME scene_nolibrary_gl_tests LABEL gl
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scene_NoRenderLibraryTest.cc
    ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_types KezGlPool KezGlContext KezHeap)

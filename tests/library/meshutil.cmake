# Mesh utility and the pixel-format and renderer names.
kez_test(NAME meshutilNamesTest LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshutil_NamesTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library)
kez_test(NAME meshutilMeshTest LABEL gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/meshutil_MeshTest.cc ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library)

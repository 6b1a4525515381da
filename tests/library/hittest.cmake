# The drag event type; layer geometry and hit tests on rendered layers.
kez_test(NAME test_dragevent LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/type/dragevent_KezDragEventTest.cc
  LIBS kez_types)
kez_test(NAME test_hittest LABEL gl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hittest_LayerGeometryTest.cc
          ${CMAKE_SOURCE_DIR}/tests/tools/KezGlTestSupport.cc
  LIBS kez_library kez_types KezGlPool KezGlContext KezHeap)

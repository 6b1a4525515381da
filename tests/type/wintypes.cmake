# The window-side value types and the trigger set.
kez_test(NAME test_wintypes LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wintypes_KezInteractionTest.cc
          ${CMAKE_CURRENT_LIST_DIR}/wintypes_KezScreenTest.cc
          ${CMAKE_CURRENT_LIST_DIR}/wintypes_KezWindowPropertyTest.cc
  LIBS kez_types)
kez_test(NAME test_triggerset LABEL unit
  SOURCES ${CMAKE_SOURCE_DIR}/tests/library/triggerset_KezTriggerSetTest.cc
  LIBS KezHeap)

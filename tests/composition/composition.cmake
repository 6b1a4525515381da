# The composition's generated code: graph tables, engine, triggers, port values, lifecycle.
kez_test(NAME composition_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/composition_GraphTest.cc ${CMAKE_CURRENT_LIST_DIR}/composition_RunTest.cc
          ${CMAKE_CURRENT_LIST_DIR}/composition_TestSupport.cc
  LIBS kez_composition_objects kez_types PkgConfig::JSONC)

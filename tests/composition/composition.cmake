# The composition's generated code: graph tables, engine, triggers, port values, lifecycle.
kez_test(NAME composition_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/composition_GraphTest.cc ${CMAKE_CURRENT_LIST_DIR}/composition_RunTest.cc
          ${CMAKE_CURRENT_LIST_DIR}/composition_RuntimeTest.cc ${CMAKE_CURRENT_LIST_DIR}/composition_TestSupport.cc
          ${CMAKE_SOURCE_DIR}/tests/tools/KezControlClient.cc
  LIBS kez_composition_objects kez_types PkgConfig::JSONC PkgConfig::ZMQ)
# The runtime state finds the composition's entry points in the executable itself.
set_target_properties(composition_test PROPERTIES ENABLE_EXPORTS ON)

# The runtime module's event machinery and the runner channels.
kez_test(NAME runtime_services_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtimeServicesTest.cc ${CMAKE_CURRENT_LIST_DIR}/runtimeTestComposition.cc
  LIBS PkgConfig::JSONC)
kez_test(NAME runtime_channels_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtimeChannelsTest.cc ${CMAKE_CURRENT_LIST_DIR}/runtimeTestComposition.cc
          ${CMAKE_SOURCE_DIR}/tests/tools/KezControlClient.cc
  LIBS PkgConfig::JSONC PkgConfig::ZMQ)
# The runtime state finds the test composition's entry points in the executable itself.
set_target_properties(runtime_channels_test PROPERTIES ENABLE_EXPORTS ON)

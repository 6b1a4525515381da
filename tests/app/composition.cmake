# The whole application as a child process on the test display, driven over its runner channels.
if(TARGET kez-composition)
  kez_test(NAME test_app_composition LABEL app
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/composition_AppTest.cc ${CMAKE_CURRENT_LIST_DIR}/composition_AppSupport.cc
            ${CMAKE_SOURCE_DIR}/tests/tools/KezControlClient.cc
    LIBS PkgConfig::JSONC PkgConfig::ZMQ PkgConfig::X11)
  add_dependencies(test_app_composition kez-composition)
  target_compile_definitions(test_app_composition PRIVATE KEZ_TEST_APP="$<TARGET_FILE:kez-composition>")
endif()

# The process entry built with a tiny composition of the tests' own, and without any, so that
# options, licences, signals and teardown order are tested without the real composition.
foreach(variant tiny none)
  set(exe kez_test_runtime_${variant})
  if(variant STREQUAL "tiny")
    add_executable(${exe} ${CMAKE_SOURCE_DIR}/runtime/KezRuntimeMain.cc ${CMAKE_CURRENT_LIST_DIR}/foundation_TinyComposition.cc)
  else()
    add_executable(${exe} ${CMAKE_SOURCE_DIR}/runtime/KezRuntimeMain.cc)
  endif()
  target_link_libraries(${exe} PRIVATE KezHeap KezApp)
  target_link_options(${exe} PRIVATE -rdynamic)
  set_target_properties(${exe} PROPERTIES BUILD_RPATH "${KEZ_MODULES_DIR}")
endforeach()

kez_test(NAME test_runtime_main LABEL app SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_RuntimeMainTest.cc)
add_dependencies(test_runtime_main kez_test_runtime_tiny kez_test_runtime_none)
target_compile_definitions(test_runtime_main PRIVATE
  KEZ_TEST_RUNTIME_TINY="$<TARGET_FILE:kez_test_runtime_tiny>"
  KEZ_TEST_RUNTIME_NONE="$<TARGET_FILE:kez_test_runtime_none>")

if(TARGET kez-composition)
  kez_test(NAME test_app_entry LABEL app SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_AppEntryTest.cc)
  add_dependencies(test_app_entry kez-composition kez_licenses)
  target_compile_definitions(test_app_entry PRIVATE
    KEZ_TEST_APP="$<TARGET_FILE:kez-composition>" KEZ_TEST_LICENSES_DIR="${KEZ_LICENSES_DIR}")
endif()

# The runtime interface in process: the process entry compiled in with its main renamed.
kez_test(NAME test_runtime_state LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/foundation_RuntimeStateTest.cc ${CMAKE_CURRENT_LIST_DIR}/foundation_RuntimeMainForTests.cc
  LIBS KezHeap KezApp)
target_link_options(test_runtime_state PRIVATE -rdynamic)

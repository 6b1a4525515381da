# libFuzzer targets, built only with -DKEZ_FUZZ=ON and clang:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKEZ_FUZZ=ON
#   ninja -C build-fuzz fuzz_type_readers
#   build-fuzz/tests/fuzz_type_readers -max_total_time=60 -timeout=10 <work dir> tests/fuzz/corpus
# The readers are compiled again for this target with coverage and the address and undefined
# behaviour sanitizers.
if(KEZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "KEZ_FUZZ needs clang (CMAKE_CXX_COMPILER_ID is ${CMAKE_CXX_COMPILER_ID}): fuzz targets skipped")
  else()
    set(KEZ_FUZZ_MODULES
      KezTypeCommon KezInteger KezReal KezBoolean KezPoint2d KezPoint3d KezPoint4d KezRectangle KezColor
      KezTransform KezTransform2d KezAnchor KezMouseButton KezMultisample KezCoordinateUnit KezCursor
      KezHorizontalAlignment KezVerticalAlignment KezImageColorDepth KezImageWrapMode KezInteractionType
      KezModifierKey KezTextCase KezBlendMode KezText KezUrl KezUuid KezTime KezFont KezOsStatus)
    set(KEZ_FUZZ_LISTS
      KezInteger KezReal KezBoolean KezPoint2d KezPoint3d KezPoint4d KezColor KezText KezAnchor
      KezMouseButton KezMultisample KezCoordinateUnit KezCursor KezHorizontalAlignment KezVerticalAlignment
      KezImageColorDepth KezImageWrapMode KezInteractionType KezModifierKey KezTextCase KezBlendMode
      KezTime KezTimeUnit KezUrl KezUuid)
    set(KEZ_FUZZ_SOURCES "")
    foreach(m ${KEZ_FUZZ_MODULES})
      if(EXISTS ${CMAKE_SOURCE_DIR}/type/${m}.cc)
        list(APPEND KEZ_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/type/${m}.cc)
      endif()
    endforeach()
    foreach(t ${KEZ_FUZZ_LISTS})
      if(EXISTS ${CMAKE_BINARY_DIR}/type/list/KezList_${t}.cc)
        list(APPEND KEZ_FUZZ_SOURCES ${CMAKE_BINARY_DIR}/type/list/KezList_${t}.cc)
      endif()
    endforeach()
    set(KEZ_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_library(kez_types_fuzz STATIC ${KEZ_FUZZ_SOURCES})
    target_compile_options(kez_types_fuzz PRIVATE ${KEZ_FUZZ_FLAGS})
    target_link_libraries(kez_types_fuzz PUBLIC KezHeap KezApp PkgConfig::JSONC PkgConfig::ICU ${HTTP_PARSER_LIB} m)

    add_executable(fuzz_type_readers ${CMAKE_CURRENT_LIST_DIR}/KezTypeReadersFuzz.cc)
    target_compile_options(fuzz_type_readers PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(fuzz_type_readers PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_type_readers PRIVATE kez_types_fuzz)
  endif()
endif()

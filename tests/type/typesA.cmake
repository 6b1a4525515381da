# Unit tests of the value types (integers, reals, booleans, points, rectangle, colour,
# transforms, enumerations) and of the list template.
#
# They link a library of just these modules (plus the text module they print with) so that
# they build and run independently of the graphics types in the same folder and of the GL
# modules (the enumeration test names GL constants itself).
set(KEZ_TYPES_A_MODULES
  KezTypeCommon KezInteger KezReal KezBoolean KezPoint2d KezPoint3d KezPoint4d KezRectangle KezColor
  KezTransform KezTransform2d KezAnchor KezMouseButton KezMultisample KezCoordinateUnit KezCursor
  KezHorizontalAlignment KezVerticalAlignment KezImageColorDepth KezImageWrapMode KezInteractionType
  KezModifierKey KezTextCase KezBlendMode KezText)
set(KEZ_TYPES_A_LISTS
  KezInteger KezReal KezBoolean KezPoint2d KezPoint3d KezPoint4d KezColor KezText KezAnchor
  KezMouseButton KezMultisample KezCoordinateUnit KezCursor KezHorizontalAlignment KezVerticalAlignment
  KezImageColorDepth KezImageWrapMode KezInteractionType KezModifierKey KezTextCase KezBlendMode)
set(KEZ_TYPES_A_SOURCES "")
foreach(m ${KEZ_TYPES_A_MODULES})
  list(APPEND KEZ_TYPES_A_SOURCES ${CMAKE_SOURCE_DIR}/type/${m}.cc)
endforeach()
foreach(t ${KEZ_TYPES_A_LISTS})
  list(APPEND KEZ_TYPES_A_SOURCES ${CMAKE_BINARY_DIR}/type/list/KezList_${t}.cc)
endforeach()
add_library(kez_types_a_under_test STATIC ${KEZ_TYPES_A_SOURCES})
target_link_libraries(kez_types_a_under_test PUBLIC KezHeap PkgConfig::JSONC PkgConfig::ICU m)

kez_test(NAME test_types_values LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/KezIntegerTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezListTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezEnumerationsTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezPointTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezColorTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezTransformTest.cc
    ${CMAKE_CURRENT_LIST_DIR}/KezTypeCommonTest.cc
  LIBS kez_types_a_under_test)

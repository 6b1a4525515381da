// Every reader of the value types and of their lists against malformed and hostile text: each
// must give a value whose text and summary can be made, without crashing or leaking.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "KezAnchor.h"
#include "KezBlendMode.h"
#include "KezBoolean.h"
#include "KezColor.h"
#include "KezCoordinateUnit.h"
#include "KezCursor.h"
#include "KezHeap.h"
#include "KezHorizontalAlignment.h"
#include "KezImageColorDepth.h"
#include "KezImageWrapMode.h"
#include "KezInteger.h"
#include "KezInteractionType.h"
#include "KezList_KezColor.h"
#include "KezList_KezInteger.h"
#include "KezList_KezPoint3d.h"
#include "KezList_KezReal.h"
#include "KezList_KezText.h"
#include "KezModifierKey.h"
#include "KezMouseButton.h"
#include "KezMultisample.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezReal.h"
#include "KezRectangle.h"
#include "KezTextCase.h"
#include "KezTransform.h"
#include "KezTransform2d.h"
#include "KezTypeCommon.h"
#include "KezVerticalAlignment.h"

namespace {

// Reads the text, writes the value back as text and summary, and frees everything.
template <class T>
void cycle(const char *text, T (*fromString)(const char *), char *(*getString)(T), char *(*getSummary)(T)) {
  // The value itself is not checked, as any value will do. What counts is that both texts can be
  // made from it and that each is freed.
  T value = fromString(text);
  free(getString(value));
  free(getSummary(value));
}

// The list version of cycle. A reader may return null for unreadable text, and that null is passed
// on to the other functions unchecked, so they have to cope with it.
template <class L>
void cycleList(const char *text, L (*fromString)(const char *), char *(*getString)(L), char *(*getSummary)(L),
               void (*retain)(L), void (*release)(L)) {
  L list = fromString(text);
  // Retained before use, so that the release at the end drops the last reference. Without the pair
  // a list would stay alive and upset the live count.
  retain(list);
  free(getString(list));
  free(getSummary(list));
  release(list);
}

// Builds the function names by token pasting, so a type that lacks a reader, a writer or a summary
// fails to compile. The lambda hides T, which lets readers of different types share one vector.
#define KEZ_CYCLE(T) [](const char *s) { cycle<T>(s, T##_makeFromString, T##_getString, T##_getSummary); }
#define KEZ_CYCLE_LIST(T)                                                                               \
  [](const char *s) {                                                                                   \
    cycleList<KezList_##T>(s, KezList_##T##_makeFromString, KezList_##T##_getString, KezList_##T##_getSummary, \
                           KezList_##T##_retain, KezList_##T##_release);                                \
  }

// Built on the first call and returned by reference, since the test asks for it again for each
// input. A new value type is covered by adding it here.
const std::vector<std::function<void(const char *)>> &readers() {
  static const std::vector<std::function<void(const char *)>> all = {
      KEZ_CYCLE(KezInteger), KEZ_CYCLE(KezReal), KEZ_CYCLE(KezBoolean), KEZ_CYCLE(KezPoint2d), KEZ_CYCLE(KezPoint3d),
      KEZ_CYCLE(KezPoint4d), KEZ_CYCLE(KezRectangle), KEZ_CYCLE(KezColor), KEZ_CYCLE(KezTransform),
      KEZ_CYCLE(KezTransform2d), KEZ_CYCLE(KezAnchor), KEZ_CYCLE(KezBlendMode), KEZ_CYCLE(KezCoordinateUnit),
      KEZ_CYCLE(KezCursor), KEZ_CYCLE(KezHorizontalAlignment), KEZ_CYCLE(KezVerticalAlignment),
      KEZ_CYCLE(KezImageColorDepth), KEZ_CYCLE(KezImageWrapMode), KEZ_CYCLE(KezInteractionType),
      KEZ_CYCLE(KezModifierKey), KEZ_CYCLE(KezMouseButton), KEZ_CYCLE(KezMultisample), KEZ_CYCLE(KezTextCase),
      KEZ_CYCLE_LIST(KezInteger), KEZ_CYCLE_LIST(KezReal), KEZ_CYCLE_LIST(KezColor), KEZ_CYCLE_LIST(KezPoint3d),
      KEZ_CYCLE_LIST(KezText),
  };
  return all;
}

std::vector<std::string> hostileInputs() {
  // Mixes broken JSON, numbers beyond the range of double or 64-bit integers, invalid UTF-8, a
  // lone surrogate, printf directives and members of the wrong kind. The zero character is written
  // as a JSON escape, because the texts are passed as C strings and a raw one would cut them
  // short.
  std::vector<std::string> inputs = {
      "", " ", "not json", "{", "[", "[1,", "\"unterminated", "nul", "tru", "}", "]", "null", "true", "false",
      "0", "-0", "1e400", "-1e400", "NaN", "nan", "-Infinity", "Infinity", "99999999999999999999999999999",
      "-9223372036854775809", "0x10", "\"\\u0000\"", "\"\xff\xfe\xfd\"", "\"\xc3\x28\"", "\"\\ud800\"",
      "\"%n%n%s%s%s\"", "\"%20g, %20g, %20g, %20g, %20g\"", "\"#\"", "\"#ff\"", "\"#ffffffffff\"", "\"#\xff\xff\xff\"",
      "\"left-\"", "\"-\"", "\"aaaaaaaaaaaaaaaaaaaa-bbbbbbbbbbbbbbbbbbbbbb\"", "\"nan, inf, -inf, 1e400\"",
      "{\"x\":[],\"y\":{},\"z\":\"nan\",\"w\":null,\"center\":[[]],\"size\":\"1e400, nan\",\"r\":{},\"g\":[],\"a\":\"x\"}",
      "{\"target\":{},\"translation\":\"a\",\"upDirection\":[\"nan\"]}",
      "{\"target\":[1,1,1],\"translation\":[1,1,1],\"upDirection\":[1,1,1]}",
      "{\"quaternionRotation\":\"x\",\"scale\":[1e400,-1e400,NaN]}", "{\"eulerRotation\":[1e400,NaN,-1e400]}",
      "{\"rotation\":\"nan\",\"translation\":{},\"scale\":\"2\"}",
      "{\"horizontalAlignment\":5,\"verticalAlignment\":[]}", "[[1,2],[3],{},null,\"x\",1e400,NaN]",
      "['single', 'quotes',]", "{'x': 1,}", "[1 2]", "/* comment */ 1", "\"\\/\\b\\f\\n\\r\\t\"",
  };
  inputs.push_back(std::string(100000, '['));                                   // beyond the parser's depth
  inputs.push_back(std::string(20, '[') + "1" + std::string(20, ']'));          // nested, within it
  inputs.push_back("\"" + std::string(1 << 20, 'a') + "\"");                    // a long string
  std::string many = "[";
  // 1e308 fits a double but overflows a float to infinity, so this also reaches the readers that
  // store floats.
  for (int i = 0; i < 20000; ++i) many += "1e308,";
  inputs.push_back(many + "NaN]");  // a long array
  return inputs;
}

TEST(KezTypeReaders, HostileInputsGiveValues) {
  // Taken before the first read. If the count is the same afterwards, each object made on the heap
  // along the way has been released.
  size_t live = KezHeap_getLiveCount();
  for (const std::string &input : hostileInputs())
    for (const auto &read : readers()) read(input.c_str());
  EXPECT_EQ(KezHeap_getLiveCount(), live);
}

// Writing a value as text and reading it back gives an equal value, for every type with equality.
template <class T>
bool roundTrips(T value, T (*fromString)(const char *), char *(*getString)(T), bool (*areEqual)(T, T)) {
  // The text must outlive the reading, so it is freed only after the comparison. Equality is the
  // type's own, not a comparison of bytes.
  char *text = getString(value);
  bool equal = areEqual(fromString(text), value);
  free(text);
  return equal;
}

// T is named explicitly, so a plain literal such as 9 converts to the type under test instead of
// deducing int.
#define KEZ_ROUND_TRIP(T, value) \
  EXPECT_TRUE(roundTrips<T>(value, T##_makeFromString, T##_getString, T##_areEqual)) << #T " " #value

TEST(KezTypeReaders, TextRoundTrips) {
  KEZ_ROUND_TRIP(KezInteger, -1234567890123LL);
  // 0.1 has no exact binary form, so this fails if the writer uses too few digits.
  KEZ_ROUND_TRIP(KezReal, -0.1);
  KEZ_ROUND_TRIP(KezReal, 1e300);
  // Standard JSON has no infinity, so writer and reader have to agree on an extension for it.
  KEZ_ROUND_TRIP(KezReal, -(double)INFINITY);
  KEZ_ROUND_TRIP(KezBoolean, 1);
  KEZ_ROUND_TRIP(KezBoolean, 0);
  KEZ_ROUND_TRIP(KezPoint2d, KezPoint2d_make(-1.25f, 3e-3f));
  KEZ_ROUND_TRIP(KezPoint3d, KezPoint3d_make(7, -8, 1e20f));
  // The extra parentheses are needed: commas inside braces would otherwise split the macro's
  // arguments.
  KEZ_ROUND_TRIP(KezPoint4d, (KezPoint4d{1, 2, 3, -(float)INFINITY}));
  KEZ_ROUND_TRIP(KezRectangle, KezRectangle_make(-1, 2, 0.5f, 9));
  KEZ_ROUND_TRIP(KezColor, KezColor_makeWithRGBA(0.3, 0.6, 0.9, 0.25));
  KEZ_ROUND_TRIP(KezAnchor, 9);
  KEZ_ROUND_TRIP(KezMultisample, KezMultisample_4);
  KEZ_ROUND_TRIP(KezCoordinateUnit, KezCoordinateUnit_Pixels);
  KEZ_ROUND_TRIP(KezHorizontalAlignment, KezHorizontalAlignment_Right);
  KEZ_ROUND_TRIP(KezVerticalAlignment, KezVerticalAlignment_Bottom);
  KEZ_ROUND_TRIP(KezInteractionType, KezInteractionType_DragFinish);
}

TEST(KezTypeReaders, NullTextAndJson) {
  EXPECT_EQ(KezType_parseJson(nullptr), nullptr);
  EXPECT_EQ(KezType_parseJson(""), nullptr);
  EXPECT_EQ(KezInteger_makeFromString(nullptr), 0);
  // The fallback differs by type: integers give 0, a colour is opaque, an anchor is 5 and a list
  // is null.
  EXPECT_EQ(KezColor_makeFromString(nullptr).a, 1);
  EXPECT_EQ(KezAnchor_makeFromString(nullptr), 5);
  EXPECT_EQ(KezList_KezInteger_makeFromString(nullptr), nullptr);
  char *text = KezType_jsonToString(nullptr);
  EXPECT_STREQ(text, "null");
  free(text);
  // A plain cast is undefined for NaN and for values out of range. Here NaN becomes 0 and the rest
  // stop at the nearest limit. -9223372036854775808 is the limit itself and must pass unchanged.
  EXPECT_EQ(KezType_saturateToInt64(NAN), 0);
  EXPECT_EQ(KezType_saturateToInt64(1e30L), INT64_MAX);
  EXPECT_EQ(KezType_saturateToInt64(-9223372036854775808.0L), INT64_MIN);
  EXPECT_EQ(KezType_saturateToInt32(-1e10), INT32_MIN);
}

TEST(KezTypeReaders, ModuleDetailsAreRelaxedJson) {
  const char *details[] = {
      KezInteger__moduleDetails, KezReal__moduleDetails, KezBoolean__moduleDetails, KezPoint2d__moduleDetails,
      KezPoint3d__moduleDetails, KezPoint4d__moduleDetails, KezRectangle__moduleDetails, KezColor__moduleDetails,
      KezTransform__moduleDetails, KezTransform2d__moduleDetails, KezAnchor__moduleDetails,
      KezBlendMode__moduleDetails, KezCoordinateUnit__moduleDetails, KezCursor__moduleDetails,
      KezHorizontalAlignment__moduleDetails, KezVerticalAlignment__moduleDetails, KezImageColorDepth__moduleDetails,
      KezImageWrapMode__moduleDetails, KezInteractionType__moduleDetails, KezModifierKey__moduleDetails,
      KezMouseButton__moduleDetails, KezMultisample__moduleDetails, KezTextCase__moduleDetails,
      KezList_KezInteger__moduleDetails,
  };
  for (const char *text : details) {
    struct json_object *json = json_tokener_parse(text);
    // Stops at the first text that does not parse; nothing has been allocated for it then, so
    // there is nothing to put.
    ASSERT_NE(json, nullptr) << text;
    // These pointers are borrowed from json, so only the root is put, and only after the last use
    // of them. The version is optional, but where present it must be 1.0.0.
    struct json_object *title, *version, *dependencies;
    EXPECT_TRUE(json_object_object_get_ex(json, "title", &title)) << text;
    EXPECT_TRUE(json_object_object_get_ex(json, "dependencies", &dependencies)) << text;
    if (json_object_object_get_ex(json, "version", &version)) {
      EXPECT_STREQ(json_object_get_string(version), "1.0.0");
    }
    json_object_put(json);
  }
  EXPECT_NE(std::string(KezModifierKey__moduleDetails).find("Carbon.framework"), std::string::npos);
  // Searches the raw text, not the parsed object, so a change of spacing in the details would fail
  // here too.
  EXPECT_NE(std::string(KezBlendMode__moduleDetails).find("\"keywords\":[\"blend\",\"mix\"]"), std::string::npos);
}

}  // namespace

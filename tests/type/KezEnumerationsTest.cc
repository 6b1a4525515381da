// The enumeration modules: every value's text round trip, defaults, out-of-range values, and
// the anchor, modifier-key, cursor and colour-depth extras.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KezAnchor.h"
#include "KezBlendMode.h"
#include "KezCoordinateUnit.h"
#include "KezCursor.h"
#include "KezHorizontalAlignment.h"
#include "KezImageColorDepth.h"
#include "KezImageWrapMode.h"
#include "KezInteractionType.h"
#include "KezList_KezAnchor.h"
#include "KezList_KezBlendMode.h"
#include "KezList_KezCoordinateUnit.h"
#include "KezList_KezCursor.h"
#include "KezList_KezHorizontalAlignment.h"
#include "KezList_KezImageColorDepth.h"
#include "KezList_KezImageWrapMode.h"
#include "KezList_KezInteractionType.h"
#include "KezList_KezModifierKey.h"
#include "KezList_KezMouseButton.h"
#include "KezList_KezMultisample.h"
#include "KezList_KezTextCase.h"
#include "KezList_KezVerticalAlignment.h"
#include "KezModifierKey.h"
#include "KezMouseButton.h"
#include "KezMultisample.h"
#include "KezTextCase.h"
#include "KezVerticalAlignment.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

// The GL module's constant names, for the one constant the colour-depth error names here.
extern "C" char *KezGl_stringForConstant(GLenum constant) { return strdup(constant == GL_RED ? "GL_RED" : "?"); }

namespace {

// One enumeration seen through 64-bit numbers.
struct Enumeration {
  // Taken from the type's name by the macro. It labels failures and picks out KezAnchor, whose
  // quoted texts need other expectations.
  std::string name;
  // Returns a copy of the values, as the list they come from is released before the function
  // returns.
  std::function<std::vector<int64_t>()> allowed;
  std::function<int64_t(const char *)> fromString;
  // Both give back ordinary strings, the heap text having been freed by take.
  std::function<std::string(int64_t)> getString, getSummary;
  // Expectations.
  std::vector<int64_t> expectedAllowed;
  // What unreadable text gives. It need not be 0: KezTextCase falls back to 3 and KezModifierKey
  // to 0xFFFF.
  int64_t defaultValue;
  // A number that is not among the allowed values, except for KezAnchor, where it is 5, its own
  // default. The text written for it must read back as the default.
  int64_t outside;
  std::string outsideString, outsideSummary;
};

// Builds one Enumeration from a type name by pasting it into the module's function names. The
// variadic part fills the remaining fields in the order the struct declares them, so the two must
// be changed together. It also lets the braced value list through, whose commas would otherwise
// split it into separate macro arguments. The list is retained before it is walked and released
// after, and its positions run from 1 up to and including the count.
#define KEZ_ENUMERATION(T, ...)                                                                          \
  Enumeration {                                                                                          \
    #T,                                                                                                  \
        [] {                                                                                             \
          KezList_##T list = T##_getAllowedValues();                                                     \
          KezList_##T##_retain(list);                                                                    \
          std::vector<int64_t> values;                                                                   \
          for (uint64_t i = 1; i <= KezListGetCount_##T(list); ++i) values.push_back(KezListGetValue_##T(list, i)); \
          KezList_##T##_release(list);                                                                   \
          return values;                                                                                 \
        },                                                                                               \
        [](const char *s) { return (int64_t)T##_makeFromString(s); },                                   \
        [](int64_t v) { return take(T##_getString((T)v)); },                                             \
        [](int64_t v) { return take(T##_getSummary((T)v)); }, __VA_ARGS__                                \
  }

// Each row gives the allowed values, the default, an outside number, and that number's text and
// summary. The values must stand in the order the module lists them, because whole vectors are
// compared; that is why KezModifierKey starts with 0xFFFF. In the KezMultisample row, for
// instance, 3 is not allowed, is written as "off" and so reads back as 0.
std::vector<Enumeration> enumerations() {
  return {
      KEZ_ENUMERATION(KezMouseButton, {0, 1, 2, 3}, 0, 7, "\"\"", ""),
      KEZ_ENUMERATION(KezMultisample, {0, 2, 4, 8}, 0, 3, "\"off\"", "Off"),
      KEZ_ENUMERATION(KezCoordinateUnit, {0, 1, 2}, 0, 5, "\"points\"", "Points"),
      KEZ_ENUMERATION(KezCursor, {0, 1, 2, 3, 4, 5, 6}, 0, 9, "\"none\"", "No cursor"),
      KEZ_ENUMERATION(KezHorizontalAlignment, {0, 1, 2}, 0, 5, "\"left\"", "Left"),
      KEZ_ENUMERATION(KezVerticalAlignment, {0, 1, 2}, 0, 5, "\"top\"", "Top"),
      KEZ_ENUMERATION(KezImageColorDepth, {0, 1, 2}, 0, 5, "\"\"", "0 bits per channel"),
      KEZ_ENUMERATION(KezImageWrapMode, {0, 1, 2, 3}, 0, 9, "\"\"", ""),
      KEZ_ENUMERATION(KezInteractionType, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 9, "\"none\"", ""),
      KEZ_ENUMERATION(KezModifierKey, {0xFFFF, 16, 8, 4, 2, 0}, 0xFFFF, 6, "\"\"", ""),
      KEZ_ENUMERATION(KezTextCase, {0, 1, 2, 3}, 3, 7, "\"sentence\"", "Uppercase first letter of each sentence"),
      KEZ_ENUMERATION(KezBlendMode,
                      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26},
                      0, 27, "\"\"", ""),
      KEZ_ENUMERATION(KezAnchor, {0, 1, 2, 4, 5, 6, 8, 9, 10}, 5, 5, "\"center-center\"", "Center"),
  };
}

TEST(KezEnumerations, EveryValueRoundTripsAndOthersFallBack) {
  for (const Enumeration &e : enumerations()) {
    // Adds the enumeration's name to each failure inside this pass, since all of them share the
    // same checks.
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.allowed(), e.expectedAllowed);
    for (int64_t v : e.expectedAllowed) EXPECT_EQ(e.fromString(e.getString(v).c_str()), v) << v;
    // NULL, unparsable text and JSON that is no string give the default (an anchor reads
    // numbers and NULL as center-center too).
    for (const char *text : {"", "null", "not json", "12", "[\"left\"]", "\"NoSuchName\"", "\"\xff\xfe\""}) {
      // A quoted text with unknown words reads as 0, left-top, for an anchor and not as its
      // default 5, so these texts would fail here. The unquoted ones still run.
      if (e.name == "KezAnchor" && text[0] == '"') continue;  // anchor texts are split, see below
      EXPECT_EQ(e.fromString(text), e.defaultValue) << text;
    }
    EXPECT_EQ(e.getString(e.outside), e.outsideString);
    EXPECT_EQ(e.getSummary(e.outside), e.outsideSummary);
    // Writing an outside number and reading it back must end at the default, whatever text was
    // written in between.
    EXPECT_EQ(e.fromString(e.getString(e.outside).c_str()), e.defaultValue);
  }
}

TEST(KezEnumerations, NamedCases) {
  // Names are matched with their case: "Upper" is unknown and gives the default 3, while "upper"
  // gives 1.
  EXPECT_EQ(KezTextCase_makeFromString("\"Upper\""), 3);
  EXPECT_EQ(KezTextCase_makeFromString("\"upper\""), 1);
  // "none" is a real value, 0, and differs from an empty or unreadable text, which gives 0xFFFF.
  EXPECT_EQ(KezModifierKey_makeFromString("\"none\""), 0);
  EXPECT_EQ(KezModifierKey_makeFromString("\"\""), 0xFFFF);
  EXPECT_EQ(KezModifierKey_makeFromString("12"), 0xFFFF);
  EXPECT_EQ(KezMultisample_makeFromString("4"), 0);  // a number, not the text "4"
  EXPECT_EQ(KezMultisample_makeFromString("\"4\""), 4);
  EXPECT_EQ(take(KezMultisample_getSummary(KezMultisample_8)), "8x");
  // The reader accepts the singular spelling, but value 7 is written in the plural, so a text that
  // was read need not come back letter for letter.
  EXPECT_EQ(KezBlendMode_makeFromString("\"lighter-component\""), 7);
  EXPECT_EQ(KezBlendMode_makeFromString("\"darker-component\""), 2);
  EXPECT_EQ(take(KezBlendMode_getString((KezBlendMode)7)), "\"lighter-components\"");
  EXPECT_EQ(take(KezBlendMode_getSummary((KezBlendMode)6)), "Screen — 1-(1-b)•(1-f)");
  EXPECT_EQ(take(KezBlendMode_getSummary((KezBlendMode)26)), "Power — b^f");
  EXPECT_EQ(take(KezImageColorDepth_getSummary(KezImageColorDepth_16)), "16 bits per channel");
  EXPECT_EQ(take(KezCursor_getSummary(KezCursor_HandOpen)), "Hand (open)");
  EXPECT_EQ(KezCursor_makeFromString("\"i-beam\""), KezCursor_IBeam);
  EXPECT_EQ(take(KezCoordinateUnit_getSummary(KezCoordinateUnit_Kez)), "Kez Coordinates");
  EXPECT_TRUE(KezCursor_isPopulated(KezCursor_Pointer));
  EXPECT_FALSE(KezCursor_isPopulated(KezCursor_None));
  EXPECT_TRUE(KezMultisample_isLessThan(KezMultisample_2, KezMultisample_8));
  EXPECT_TRUE(KezInteractionType_areEqual(KezInteractionType_Drag, KezInteractionType_Drag));
}

TEST(KezAnchor, ReadsTextsObjectsAndOthers) {
  // An anchor's number is the horizontal value plus four times the vertical one: right-bottom is 2
  // + 4 * 2 = 10, and 3 and 7 never occur. In an object a missing member counts as center, so a
  // lone "bottom" gives 1 + 8 = 9. In a string a missing second half counts as top, so "right"
  // gives 2. "-bottom" and "toolongword-bottom" give 0 and not 8, as the second half does not
  // count there.
  struct Case {
    const char *text;
    KezAnchor expected;
  } cases[] = {
      {"\"right-bottom\"", 10},  {"\"left-top\"", 0},          {"\"center-center\"", 5},
      {"{\"verticalAlignment\":\"bottom\"}", 9},                {"{\"horizontalAlignment\":\"right\"}", 6},
      {"{}", 5},                 {"3", 5},                      {"null", 5},
      {"[\"right-top\"]", 5},    {"\"left\"", 0},               {"\"right\"", 2},
      {"\"centerx-top\"", 1},    {"\"toolongword-bottom\"", 0}, {"\"RIGHT-TOP\"", 0},
      {"\"\"", 0},               {"\"-bottom\"", 0},            {"\"what-ever\"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(KezAnchor_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(take(KezAnchor_getSummary(5)), "Center");
  EXPECT_EQ(take(KezAnchor_getSummary(2)), "Top Right");
  EXPECT_EQ(take(KezAnchor_getSummary(9)), "Bottom Center");
  EXPECT_EQ(take(KezAnchor_getString(6)), "\"right-center\"");
  EXPECT_EQ(KezAnchor_make(KezHorizontalAlignment_Right, KezVerticalAlignment_Bottom), 10);
  EXPECT_EQ(KezAnchor_makeCentered(), 5);
  EXPECT_EQ(KezAnchor_getHorizontal(6), KezHorizontalAlignment_Right);
  EXPECT_EQ(KezAnchor_getVertical(6), KezVerticalAlignment_Center);
  // The offset leads from the anchor back to the center of a unit square with top on the positive
  // side of y. Top right (2) therefore gives -0.5 for both, and bottom left (8) gives 0.5 for
  // both.
  KezPoint2d offset = KezAnchor_getOffset(2);
  EXPECT_EQ(offset.x, -0.5f);
  EXPECT_EQ(offset.y, -0.5f);
  offset = KezAnchor_getOffset(8);
  EXPECT_EQ(offset.x, 0.5f);
  EXPECT_EQ(offset.y, 0.5f);
}

TEST(KezAnchor, Order) {
  // The order is not that of the numbers. The horizontal part is compared first, so left-bottom
  // (8) comes before center-top (1); the vertical part decides only within one column.
  EXPECT_TRUE(KezAnchor_isLessThan(8, 1));
  EXPECT_FALSE(KezAnchor_isLessThan(1, 8));
  EXPECT_TRUE(KezAnchor_isLessThan(0, 8));
  EXPECT_FALSE(KezAnchor_isLessThan(5, 5));
  KezList_KezAnchor list = KezListCreate_KezAnchor();
  KezList_KezAnchor_retain(list);
  // Added out of order, so the sort has work to do. The expected result is 0, 4, 8, 1, 5, 9, 2, 6,
  // 10, column by column.
  for (KezAnchor a : {10, 1, 5, 0, 9, 2, 6, 8, 4}) KezListAppendValue_KezAnchor(list, a);
  KezListSort_KezAnchor(list);
  EXPECT_EQ(take(KezList_KezAnchor_getString(list)),
            "[\"left-top\",\"left-center\",\"left-bottom\",\"center-top\",\"center-center\",\"center-bottom\","
            "\"right-top\",\"right-center\",\"right-bottom\"]");
  KezList_KezAnchor_release(list);
}

TEST(KezModifierKey, MatchesEventFlags) {
  // Single bits of the Mac event flags: 16 is caps lock, 17 shift, 18 control, 19 option and 20
  // command.
  const uint64_t shiftOnly = 1ULL << 17, none = 0, capsLock = 1ULL << 16, commandShift = (1ULL << 20) | (1ULL << 17);
  // A named key matches when its bit is set, even if others are set too, so command with shift
  // still matches Command. None rejects shift but accepts caps lock, which does not count as a
  // modifier here. The number 12 is no key of the enumeration and does not match.
  struct Case {
    uint64_t flags;
    KezModifierKey key;
    bool matches;
  } cases[] = {
      {shiftOnly, KezModifierKey_Shift, true},     {shiftOnly, KezModifierKey_None, false},
      {shiftOnly, KezModifierKey_Any, true},       {shiftOnly, KezModifierKey_Command, false},
      {none, KezModifierKey_None, true},           {capsLock, KezModifierKey_None, true},
      {commandShift, KezModifierKey_Command, true}, {commandShift, KezModifierKey_Option, false},
      {1ULL << 18, KezModifierKey_Control, true},  {1ULL << 19, KezModifierKey_Option, true},
      {shiftOnly, (KezModifierKey)12, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KezModifierKey_doMacEventFlagsMatch(c.flags, c.key), c.matches) << c.flags << " " << c.key;
}

TEST(KezImageColorDepth, GlInternalFormats) {
  // Only the kind of channels matters, not their order: BGRA maps to the RGBA formats, and BGR and
  // YCbCr map to the RGB ones. At 8 bits RGB and RGBA stay unsized, while the luminance formats
  // become sized ones.
  struct Case {
    unsigned int base;
    KezImageColorDepth depth;
    unsigned int expected;
  } cases[] = {
      {GL_BGRA, KezImageColorDepth_32, GL_RGBA32F_ARB},
      {GL_RGBA, KezImageColorDepth_8, GL_RGBA},
      {GL_RGB, KezImageColorDepth_8, GL_RGB},
      {GL_BGR, KezImageColorDepth_16, GL_RGB16F_ARB},
      {GL_YCBCR_422_APPLE, KezImageColorDepth_32, GL_RGB32F_ARB},
      {GL_LUMINANCE, KezImageColorDepth_16, GL_LUMINANCE16F_ARB},
      {GL_LUMINANCE, KezImageColorDepth_8, GL_LUMINANCE8},
      {GL_LUMINANCE_ALPHA, KezImageColorDepth_8, GL_LUMINANCE8_ALPHA8},
      {GL_LUMINANCE_ALPHA, KezImageColorDepth_32, GL_LUMINANCE_ALPHA32F_ARB},
      {GL_RGBA, (KezImageColorDepth)7, GL_RGBA},  // other depths count as 8 bits
  };
  for (const Case &c : cases) EXPECT_EQ(KezImageColorDepth_getGlInternalFormat(c.base, c.depth), c.expected) << c.base;
  // Must exist before the call below, so that it catches the message the call logs.
  KezLogCapture log;
  // An unknown base format is logged and falls back to GL_RGB. The cast keeps both sides of the
  // comparison unsigned.
  EXPECT_EQ(KezImageColorDepth_getGlInternalFormat(GL_RED, KezImageColorDepth_8), (unsigned)GL_RGB);
  // The number is in hexadecimal, and the name in brackets comes from the KezGl_stringForConstant
  // defined at the top.
  EXPECT_TRUE(log.contains("Error: Unknown baseFormat 1903 (GL_RED)"));
}

}  // namespace

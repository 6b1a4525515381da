// Colours: readers, hexadecimal and HTML forms, HSL, averaging and brightness.
#include <gtest/gtest.h>

#include <cmath>

#include "KezColor.h"
#include "KezList_KezColor.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

namespace {

// Exercises the colour functions by building colours from text, RGBA or HSLA and comparing
// channels, exact strings or truth values with worked-out results. The tests share no state, so
// they can run in any order. This helper returns a list that it has already retained, and the test
// that asks for one releases it when done; the hex helper below instead retains and releases its
// text itself and returns a copy.
KezList_KezColor colors(std::initializer_list<KezColor> items) {
  KezList_KezColor list = KezListCreate_KezColor();
  KezList_KezColor_retain(list);
  for (KezColor c : items) KezListAppendValue_KezColor(list, c);
  return list;
}

std::string hex(KezColor c, bool alpha) {
  KezText text = KezColor_getHex(c, alpha);
  KezText_retain(text);
  // Copied before the release, after which the text may be gone.
  std::string s = text;
  KezText_release(text);
  return s;
}

TEST(KezColor, Readers) {
  // The inputs are JSON values, hence the inner quotes. Whatever cannot be read gives opaque
  // black, and a missing channel is 0 for a colour and 1 for alpha. Short hex forms double each
  // digit: the 8 in #f80 becomes 0x88, and 136/255 is 8/15. Five digits fit no form, and colour
  // names are not understood.
  struct Case {
    const char *text;
    float r, g, b, a;
  } cases[] = {
      {"\"#f80\"", 1, 8.f / 15, 0, 1},
      {"\"#ff8000\"", 1, 128.f / 255, 0, 1},
      {"\"#ff800080\"", 1, 128.f / 255, 0, 128.f / 255},
      {"\"#ff80\"", 1, 1, 8.f / 15, 0},
      {"\"#12345\"", 0, 0, 0, 1},
      {"\"#\"", 0, 0, 0, 1},
      {"\"#zzzzzz\"", 0, 0, 0, 1},  // no hex digit counts as 0
      {"\"0.5, 0.25\"", 0.5f, 0.25f, 0, 1},
      {"\"0.1, 0.2, 0.3, 0.4\"", 0.1f, 0.2f, 0.3f, 0.4f},
      {"\"red\"", 0, 0, 0, 1},
      {"[1, 0, 0]", 1, 0, 0, 1},
      {"[0.5, 0.5, 0.5, 0.5]", 0.5f, 0.5f, 0.5f, 0.5f},
      {"[]", 0, 0, 0, 1},
      {"{\"g\": 1}", 0, 1, 0, 1},
      {"{\"a\": \"0.5\"}", 0, 0, 0, 0.5f},
      {"null", 0, 0, 0, 1},
      {"", 0, 0, 0, 1},
      {"7", 0, 0, 0, 1},
      {"garbage", 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    KezColor color = KezColor_makeFromString(c.text);
    // The float comparison allows a few units in the last place, enough for rounding in quotients
    // such as 128/255. The input text labels a failing case.
    EXPECT_FLOAT_EQ(color.r, c.r) << c.text;
    EXPECT_FLOAT_EQ(color.g, c.g) << c.text;
    EXPECT_FLOAT_EQ(color.b, c.b) << c.text;
    EXPECT_FLOAT_EQ(color.a, c.a) << c.text;
  }
}

TEST(KezColor, WritersAndSummaries) {
  // Channels are cut down, not rounded: 0.5 * 255 is 127.5, which gives 7f.
  EXPECT_EQ(hex(KezColor_makeWithRGBA(1, 0.5, 0, 1), false), "#ff7f00");
  EXPECT_EQ(hex(KezColor_makeWithRGBA(1, 0.5, 0, 1), true), "#ff7f00ff");
  // Values out of range are clamped, 2 to ff and -1 to 00, and NaN is written as 00.
  EXPECT_EQ(hex(KezColor_makeWithRGBA(2, -1, NAN, 1), false), "#ff0000");

  // JSON has no number for NaN, so it is written as a string, while whole numbers keep their ".0".
  EXPECT_EQ(take(KezColor_getString(KezColor_makeWithRGBA(1, 0.5, 0, NAN))),
            "{\"r\":1.0,\"g\":0.5,\"b\":0.0,\"a\":\"nan\"}");
  KezColor c = KezColor_makeWithRGBA(0.1, 0.7, 0.3, 0.9);
  // Checks the round trip with areEqual, which forgives tiny differences from printing and
  // parsing.
  EXPECT_TRUE(KezColor_areEqual(KezColor_makeFromString(take(KezColor_getString(c)).c_str()), c));

  EXPECT_EQ(take(KezColor_getShortSummary(KezColor_makeWithRGBA(1, 0.5, 0, 1))),
            "<span style='background-color:#ff7f00;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> 1.00, 0.50, 0.00, 1.00");
  // The whole markup is compared, so a change of spacing or decimals fails here. This table shows
  // three decimals where the short summary shows two.
  EXPECT_EQ(take(KezColor_getSummary(KezColor_makeWithRGBA(1, 0, 0, 1))),
            "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
            "<table cellspacing=6> <tr> <td class='left'><span "
            "style='background-color:#ff0000;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> "
            "<th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>1.000</td> "
            "<td>0.000</td> <td>0.000</td> <td>1.000</td> </tr> <tr> <th>8-bit:</th> <td>255</td> <td>0</td> "
            "<td>0</td> <td>255</td> </tr> <tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;#ff0000</td> </tr> "
            "</table>");
}

TEST(KezColor, Hsl) {
  // Hue is a fraction of a full turn, not degrees: 0 is red, 1/3 green and 2/3 blue.
  KezColor red = KezColor_makeWithHSLA(0, 1, 0.5, 1);
  EXPECT_NEAR(red.r, 1, 1e-6);
  EXPECT_NEAR(red.g, 0, 1e-6);
  EXPECT_NEAR(red.b, 0, 1e-6);
  EXPECT_EQ(red.a, 1);
  // With saturation 0 the hue has no effect and the channels equal the lightness.
  KezColor grey = KezColor_makeWithHSLA(0.5, 0, 0.2, 0.7);
  EXPECT_EQ(grey.r, 0.2f);
  EXPECT_EQ(grey.b, 0.2f);
  EXPECT_EQ(grey.a, 0.7f);
  KezColor blue = KezColor_makeWithHSLA(2.0 / 3, 1, 0.5, 1);
  EXPECT_NEAR(blue.b, 1, 1e-6);
  EXPECT_NEAR(blue.r, 0, 1e-6);

  double h, s, l, a;
  KezColor_getHSLA(KezColor_makeWithRGBA(0, 1, 0, 1), &h, &s, &l, &a);
  EXPECT_NEAR(h, 1.0 / 3, 1e-9);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(l, 0.5);
  EXPECT_EQ(a, 1);
  // A grey has no hue of its own; hue and saturation are both reported as 0.
  KezColor_getHSLA(KezColor_makeWithRGBA(0.4, 0.4, 0.4, 1), &h, &s, &l, &a);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  // Lightness is halfway between the largest and smallest channel, (1 + 0) / 2, and an alpha of 0
  // does not change it.
  EXPECT_FLOAT_EQ(KezColor_getLightness(KezColor_makeWithRGBA(1, 0.5, 0, 0)), 0.5);
}

TEST(KezColor, ListsAndBrightness) {
  // Colours are weighted by alpha: red is (1 * 1 + 0 * 0) / (1 + 0) = 1, and the fully transparent
  // blue adds nothing. Alpha itself is the plain mean, (1 + 0) / 2 = 0.5.
  KezList_KezColor mix = colors({KezColor_makeWithRGBA(1, 0, 0, 1), KezColor_makeWithRGBA(0, 0, 1, 0)});
  KezColor avg = KezColor_average(mix);
  EXPECT_EQ(avg.r, 1);
  EXPECT_EQ(avg.b, 0);
  EXPECT_EQ(avg.a, 0.5f);
  EXPECT_FALSE(KezColor_areAllOpaque(mix));
  KezList_KezColor_release(mix);

  // With a total alpha of 0 there is nothing to weight by; the result is 0 in the channels
  // checked, neither white nor NaN. A null list also averages to alpha 0.
  KezList_KezColor clear = colors({KezColor_makeWithRGBA(1, 1, 1, 0)});
  avg = KezColor_average(clear);
  EXPECT_EQ(avg.r, 0);
  EXPECT_EQ(avg.a, 0);
  KezList_KezColor_release(clear);
  avg = KezColor_average(nullptr);
  EXPECT_EQ(avg.a, 0);

  // A null list does not count as opaque.
  EXPECT_FALSE(KezColor_areAllOpaque(nullptr));
  // An alpha above 1 still counts as opaque, but the NaN appended below does not, and that one
  // entry decides for the whole list.
  KezList_KezColor opaque = colors({KezColor_makeWithRGBA(1, 1, 1, 1), KezColor_makeWithRGBA(0, 0, 0, 2)});
  EXPECT_TRUE(KezColor_areAllOpaque(opaque));
  KezListAppendValue_KezColor(opaque, KezColor_makeWithRGBA(0, 0, 0, NAN));
  EXPECT_FALSE(KezColor_areAllOpaque(opaque));
  KezList_KezColor_release(opaque);

  KezColor halfWhite = KezColor_makeWithRGBA(1, 1, 1, 0.5);
  // Alpha scales the brightness: white at half alpha gives 1 * 0.5.
  EXPECT_NEAR(KezColor_brightness(halfWhite, 0), 0.5, 1e-9);
  EXPECT_EQ(KezColor_brightness(halfWhite, 9), 0.5);
  KezColor c = KezColor_makeWithRGBA(0.2, 0.8, 0.4, 1);
  struct Case {
    int measure;
    // For (0.2, 0.8, 0.4) the first two expected values are (0.8 + 0.2) / 2 = 0.5 and the mean
    // (0.2 + 0.8 + 0.4) / 3; the others are single channel values.
    double expected;
  } cases[] = {{2, 0.5}, {3, 1.4 / 3}, {4, 0.8}, {5, 0.2}, {6, 0.2}, {7, 0.8}, {8, 0.4}};
  for (const Case &m : cases) EXPECT_NEAR(KezColor_brightness(c, m.measure), m.expected, 1e-6) << m.measure;
  EXPECT_NEAR(KezColor_brightness(KezColor_makeWithRGBA(1, 1, 1, 1), 1), 1, 1e-6);
}

TEST(KezColor, EqualityAndOrder) {
  // The reds differ by about 0.000001, which areEqual forgives but isLessThan still orders, so
  // both hold for this pair.
  KezColor a = KezColor_makeWithRGBA(0.5, 0.5, 0.5, 1), b = KezColor_makeWithRGBA(0.500001, 0.5, 0.5, 1);
  EXPECT_TRUE(KezColor_areEqual(a, b));
  EXPECT_FALSE(KezColor_areEqual(a, KezColor_makeWithRGBA(0.5, 0.5, 0.5, 0.9)));
  // NaN equals nothing, not even another NaN, so such a colour is unequal to its own copy.
  EXPECT_FALSE(KezColor_areEqual(KezColor_makeWithRGBA(NAN, 0, 0, 1), KezColor_makeWithRGBA(NAN, 0, 0, 1)));
  // The reds are 0.1 apart, inside a tolerance of 0.11 and outside 0.05.
  EXPECT_TRUE(KezColor_areEqualWithinTolerance(a, KezColor_makeWithRGBA(0.6, 0.5, 0.5, 1), 0.11f));
  EXPECT_FALSE(KezColor_areEqualWithinTolerance(a, KezColor_makeWithRGBA(0.6, 0.5, 0.5, 1), 0.05f));
  EXPECT_TRUE(KezColor_isLessThan(a, b));
  EXPECT_FALSE(KezColor_isLessThan(b, a));
  // When red, green and blue agree, alpha decides the order.
  EXPECT_TRUE(KezColor_isLessThan(KezColor_makeWithRGBA(0, 0, 0, 0.5), KezColor_makeWithRGBA(0, 0, 0, 1)));
}

}  // namespace

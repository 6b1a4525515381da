/*
 * Checks the font value: its defaults, reading and writing as JSON, its HTML summary, and its
 * equality and order. Fonts are plain structs that are copied freely, and only the name is counted
 * on the heap, so a test that reads a named font retains it before use and releases it at the end.
 * The default maker and the reader fill in different values for what is missing, and equality is
 * looser than order; the tests pin down both differences.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KezFont.h"
#include "KezHeap.h"

namespace {

// Copies the heap string and then frees it; a null gives a visible marker instead of undefined
// behavior.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  free(s);
  return r;
}

// The color of the default font and also what the reader uses when "color" is missing.
const KezColor kWhite = {1, 1, 1, 1};

TEST(KezFont, MakersAndReader) {
  KezFont d = KezFont_makeDefault();
  EXPECT_EQ(d.fontName, nullptr);
  EXPECT_EQ(d.pointSize, 18);
  EXPECT_FALSE(d.underline);
  EXPECT_TRUE(KezColor_areEqual(d.color, kWhite));
  EXPECT_EQ(d.alignment, KezHorizontalAlignment_Center);
  EXPECT_EQ(d.characterSpacing, 1);
  EXPECT_EQ(d.lineSpacing, 1);

  // Missing members (and JSON that is no object) differ from the default in size and alignment.
  const char *empties[] = {nullptr, "", "null", "{}", "[1,2]", "\"Helvetica\"", "12", "{\"pointSize\":"};
  for (const char *text : empties) {
    // Not released, because without a name the font holds no reference.
    KezFont f = KezFont_makeFromString(text);
    EXPECT_EQ(f.fontName, nullptr) << (text ? text : "NULL");
    EXPECT_EQ(f.pointSize, 0);
    EXPECT_FALSE(f.underline);
    EXPECT_TRUE(KezColor_areEqual(f.color, kWhite));
    EXPECT_EQ(f.alignment, KezHorizontalAlignment_Left);
    EXPECT_EQ(f.characterSpacing, 1);
    EXPECT_EQ(f.lineSpacing, 1);
  }

  // The size is given as a string on purpose and must still be read as 12.5; the unknown member
  // "other" is ignored.
  KezFont f = KezFont_makeFromString(
      "{\"lineSpacing\":2,\"fontName\":\"Avenir\",\"pointSize\":\"12.5\",\"underline\":true,"
      "\"color\":[1,0,0,1],\"alignment\":\"right\",\"characterSpacing\":0.5,\"other\":1}");
  KezFont_retain(f);
  EXPECT_STREQ(f.fontName, "Avenir");
  // The name read from JSON starts without a reference, so this one is from the retain above.
  EXPECT_EQ(KezHeap_getReferenceCount(f.fontName), 1);
  EXPECT_EQ(f.pointSize, 12.5);
  EXPECT_TRUE(f.underline);
  EXPECT_TRUE(KezColor_areEqual(f.color, KezColor{1, 0, 0, 1}));
  EXPECT_EQ(f.alignment, KezHorizontalAlignment_Right);
  EXPECT_EQ(f.characterSpacing, 0.5);
  EXPECT_EQ(f.lineSpacing, 2);

  // Round trip, name included.
  std::string s = take(KezFont_getString(f));
  KezFont back = KezFont_makeFromString(s.c_str());
  KezFont_retain(back);
  // Equality tolerates small differences, so the two order checks below add that neither font
  // sorts before the other.
  EXPECT_TRUE(KezFont_areEqual(back, f)) << s;
  EXPECT_FALSE(KezFont_isLessThan(back, f));
  EXPECT_FALSE(KezFont_isLessThan(f, back));
  KezFont_release(back);
  KezFont_release(f);

  std::string nullName = take(KezFont_getString(KezFont_makeDefault()));
  // rfind with position 0 looks only at the start, so this tests for a prefix.
  EXPECT_EQ(nullName.rfind("{\"fontName\":null,\"pointSize\":18", 0), 0u) << nullName;
}

TEST(KezFont, Summary) {
  KezText name = KezText_make("N");
  KezRetain(name);
  KezFont f = KezFont_make(name, 28, true, kWhite, KezHorizontalAlignment_Center, 1, 1.5);
  // Taken from the color module, so the expected summaries below do not repeat its markup.
  std::string white = take(KezColor_getShortSummary(kWhite));
  EXPECT_NE(white.find("1.00, 1.00, 1.00, 1.00"), std::string::npos) << white;
  EXPECT_EQ(take(KezFont_getSummary(f)), "N 28pt<ul><li>color " + white +
                                             "</li><li>underlined</li><li>Center-aligned</li>"
                                             "<li>character spacing: 1</li><li>line spacing: 1.5</li></ul>");
  KezFont plain = KezFont_make(nullptr, 12.25, false, kWhite, KezHorizontalAlignment_Left, 2, 1);
  // The underline entry is left out altogether when the font is not underlined.
  EXPECT_EQ(take(KezFont_getSummary(plain)), "No font 12.25pt<ul><li>color " + white +
                                                 "</li><li>Left-aligned</li>"
                                                 "<li>character spacing: 2</li><li>line spacing: 1</li></ul>");
  KezRelease(name);
}

TEST(KezFont, EqualityAndOrder) {
  KezFont a = KezFont_make("A", 12, false, kWhite, KezHorizontalAlignment_Left, 1, 1);
  KezFont nearlyA = a;
  // A difference this small is within the tolerance of equality, but order compares exactly and
  // still sees it.
  nearlyA.pointSize += 1e-6;
  EXPECT_TRUE(KezFont_areEqual(a, nearlyA));
  EXPECT_TRUE(KezFont_isLessThan(a, nearlyA));
  EXPECT_FALSE(KezFont_isLessThan(nearlyA, a));

  KezFont b = a;
  b.fontName = "B";
  KezFont unnamed = a;
  unnamed.fontName = nullptr;
  KezFont underlined = a;
  underlined.underline = true;
  KezFont red = a;
  red.color = KezColor{1, 0, 0, 1};
  KezFont centred = a;
  centred.alignment = KezHorizontalAlignment_Center;
  struct Case {
    // A named font sorts before one without a name, a plain one before an underlined one, red
    // before white, and left before center.
    KezFont less, greater;
  } ordered[] = {{a, b}, {b, unnamed}, {a, underlined}, {red, a}, {a, centred}};
  for (auto &c : ordered) {
    EXPECT_TRUE(KezFont_isLessThan(c.less, c.greater));
    EXPECT_FALSE(KezFont_isLessThan(c.greater, c.less));
    EXPECT_FALSE(KezFont_areEqual(c.less, c.greater));
  }
  // The first differing field decides, even when a later field points the other way.
  KezFont bigB = b;
  bigB.pointSize = 1;
  // The name decides although the sizes, 12 and 1, would give the opposite order.
  EXPECT_TRUE(KezFont_isLessThan(a, bigB));
}

}  // namespace

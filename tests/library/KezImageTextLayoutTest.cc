// Text layout records without GL: lines, wrapping, UTF-16 indices, spacing, transforms, refusals;
// the layout queries over hand-built records; the cache's key order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KezApp.h"
#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImageText.h"
#include "KezImageTextCache.h"
#include "KezImageTextInternal.h"
#include "KezPlatformText.h"
#include "KezImageTextTestSupport.h"

namespace {

/// Shaped advances are whole 64ths of a pixel.
constexpr double kAdvanceTolerance = 1.0 / 64;

class TextLayout : public testing::Test {
 protected:
  void SetUp() override {
    name_ = KezText_make(kTestFontName);
    KezRetain(name_);
    ASSERT_TRUE(metrics_.valid()) << "the test font is missing";
  }
  void TearDown() override { KezRelease(name_); }

  KezFont font(double pointSize, KezHorizontalAlignment alignment = KezHorizontalAlignment_Left) {
    return testFont(name_, pointSize, alignment);
  }
  /// The record of a layout with a wrap width (scene units), released by the fixture's caller.
  KezImageTextData layout(const char *text, KezFont f, double wrap, double b = 1, double v = 1, double rotation = 0,
                          bool trailing = false) {
    KezImageTextData record = KezImageTextData_make();
    KezImageTextLayout l;
    if (!KezImageText_createLines(text, f, b, v, rotation, wrap, trailing, record, l)) {
      releaseRecord(record);
      return nullptr;
    }
    return record;
  }

  KezText name_ = nullptr;
  TestFontMetrics metrics_;
};

TEST_F(TextLayout, FacesFollowNamesAndFallBack) {
  EXPECT_NE(KezPlatformText_getFacePath(KezPlatformText_findFace("DejaVuSans")).find("DejaVuSans.ttf"),
            std::string::npos);
  EXPECT_NE(KezPlatformText_getFacePath(KezPlatformText_findFace("DejaVu Sans Mono")).find("DejaVuSansMono"),
            std::string::npos);
  // No name and a name that matches nothing both give a usable face.
  for (const char *name : {(const char *)nullptr, "", "No Such Font 9f3a"}) {
    EXPECT_TRUE(KezPlatformText_findFace(name)) << (name ? name : "NULL");
    KezText t = KezText_make(name);
    KezFont f = testFont(name ? t : nullptr, 12);
    KezImageTextData record = KezImage_getTextImageData("Hello", false, 1, 1, 0, f);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lineCount, 1u);
    EXPECT_GT(record->lineInkWidths[0], 0);
    releaseRecord(record);
    KezRetain(t);
    KezRelease(t);
  }
}

TEST_F(TextLayout, OneLineRecord) {
  const double px = 18 * 2;
  KezImageTextData r = KezImage_getTextImageData("ab", false, 2, 1, 0, font(18, KezHorizontalAlignment_Right));
  ASSERT_TRUE(r);
  EXPECT_EQ(KezHeap_getReferenceCount(r), 0);
  EXPECT_EQ(r->lineCount, 1u);
  EXPECT_EQ(r->charCount, 2u);
  EXPECT_EQ(r->lineCharCounts[0], 2u);
  EXPECT_EQ(r->alignment, 2);
  EXPECT_NEAR(r->lineHeight, metrics_.lineHeight(px), 1e-6);
  // Advances are the font's own (no kerning pair between a and b in this face).
  EXPECT_NEAR(r->charAdvances[0], metrics_.advance('a', px), kAdvanceTolerance);
  EXPECT_NEAR(r->charAdvances[1], metrics_.advance('b', px), kAdvanceTolerance);
  // Ink lies within the advances.
  EXPECT_GT(r->lineInkWidths[0], 0);
  EXPECT_LE(r->lineInkLefts[0] + r->lineInkWidths[0], r->charAdvances[0] + r->charAdvances[1] + 1e-6);
  // Unrotated: corners (0,0) (w,0) (w,h) (0,h) of U; the image is ceil + 2.
  const float w = r->layoutBounds.size.x, h = r->layoutBounds.size.y;
  EXPECT_NEAR(h, r->lineHeight, 1e-4);
  const float expected[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r->placedCorners[i].x, expected[i][0], 1e-4) << i;
    EXPECT_NEAR(r->placedCorners[i].y, expected[i][1], 1e-4) << i;
  }
  EXPECT_EQ(r->imageWidth, std::ceil(r->placedBounds.size.x) + 2);
  EXPECT_EQ(r->imageHeight, std::ceil(r->placedBounds.size.y) + 2);
  // The first line's box runs from −ascent to lineHeight − ascent.
  EXPECT_NEAR(r->lineRects[0].center.y, r->lineHeight / 2 - metrics_.ascent(px), 1e-3);
  releaseRecord(r);
}

TEST_F(TextLayout, TrailingNewlineAddsAnEmptyLine) {
  KezFont f = font(20);
  f.lineSpacing = 1.5;
  KezImageTextData one = KezImage_getTextImageData("ab", false, 1, 1, 0, f);
  KezImageTextData two = KezImage_getTextImageData("ab\n", false, 1, 1, 0, f);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->lineCount, 1u);
  ASSERT_EQ(two->lineCount, 2u);
  EXPECT_EQ(two->lineCharCounts[0], 3u);
  EXPECT_EQ(two->lineCharCounts[1], 0u);
  EXPECT_EQ(two->lineInkWidths[1], 0);
  EXPECT_EQ(two->charAdvances[2], 0);  // the newline
  EXPECT_NEAR(two->layoutBounds.size.y - one->layoutBounds.size.y, one->lineHeight * 1.5, 1e-3);
  releaseRecord(one);
  releaseRecord(two);
}

TEST_F(TextLayout, Utf16IndicesOfSurrogatesAndCombiningMarks) {
  // a, U+1F600 (two units), e + combining acute (two units), b.
  const char *text = "a\xF0\x9F\x98\x80" "e\xCC\x81" "b";
  KezImageTextData r = KezImage_getTextImageData(text, false, 1, 1, 0, font(16));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->charCount, 6u);
  EXPECT_EQ(r->lineCharCounts[0], 6u);
  EXPECT_GT(r->charAdvances[1], 0);    // the pair's first unit carries its advance
  EXPECT_EQ(r->charAdvances[2], 0);    // the low surrogate is inside the character
  EXPECT_NEAR(r->charAdvances[3], metrics_.advance('e', 16), kAdvanceTolerance);  // the mark does not widen it
  EXPECT_EQ(r->charAdvances[4], 0);
  EXPECT_NEAR(r->charAdvances[5], metrics_.advance('b', 16), kAdvanceTolerance);
  // Carets: before the mark's base and after the whole sequence.
  const KezPoint2d p0 = KezImageTextData_getPositionForCharIndex(r, 0, nullptr);
  const KezPoint2d p3 = KezImageTextData_getPositionForCharIndex(r, 3, nullptr);
  const KezPoint2d p5 = KezImageTextData_getPositionForCharIndex(r, 5, nullptr);
  EXPECT_NEAR(p3.x - p0.x, r->charAdvances[0] + r->charAdvances[1], 1e-3);
  EXPECT_NEAR(p5.x - p3.x, metrics_.advance('e', 16), kAdvanceTolerance);
  releaseRecord(r);
}

TEST_F(TextLayout, WrappingAtTheWrapWidth) {
  const double W = KezGraphicsWindowDefaultWidth;
  const double px = 20;
  // The width of "one two" in scene units at b = 1, a little more.
  double oneTwo = 0;
  for (char c : std::string("one two")) oneTwo += metrics_.advance((char32_t)c, px);
  const double fits = (oneTwo + 0.5) * 2 / W;
  struct Case {
    const char *text;
    double wrap;
    std::vector<unsigned> counts;
  } cases[] = {
      {"one two three", INFINITY, {13}},
      {"one two three", fits, {8, 5}},  // the space hangs at the end of the first line
      {"ab cd", 0, {1, 2, 1, 1}},       // one pixel wide: every character alone
      {"ab cd", -3, {1, 2, 1, 1}},
      {"ab cd", NAN, {1, 2, 1, 1}},
      {"ab\ncd", INFINITY, {3, 2}},   // a newline always breaks
      {"ab\r\ncd", INFINITY, {4, 2}},
  };
  for (const Case &c : cases) {
    KezImageTextData r = layout(c.text, font(px), c.wrap);
    ASSERT_TRUE(r) << c.text;
    std::vector<unsigned> counts(r->lineCharCounts, r->lineCharCounts + r->lineCount);
    EXPECT_EQ(counts, c.counts) << c.text << " at " << c.wrap;
    releaseRecord(r);
  }
  // A wrap width of 1 scene unit at b = 2 wraps at W pixels: the same line at b = 1 wraps at W/2.
  std::string longText;
  while (true) {
    longText += "word ";
    double w = 0;
    for (char ch : longText) w += metrics_.advance((char32_t)ch, px * 2);
    if (w > W * 0.75 && w < W * 0.95) break;
    ASSERT_LT(longText.size(), 1000u);
  }
  KezImageTextData atTwo = layout(longText.c_str(), font(px), 1, 2);
  KezImageTextData atOne = layout(longText.c_str(), font(px * 2), 1, 1);
  ASSERT_TRUE(atTwo && atOne);
  EXPECT_EQ(atTwo->lineCount, 1u);
  EXPECT_GT(atOne->lineCount, 1u);
  releaseRecord(atTwo);
  releaseRecord(atOne);
}

TEST_F(TextLayout, CharacterSpacingAddsKern) {
  KezFont normal = font(18), wide = font(18);
  wide.characterSpacing = 2;  // kern (2 − 1) × 18 × 2 = 36 pixels
  KezImageTextData a = KezImage_getTextImageData("xyz", false, 2, 1, 0, normal);
  KezImageTextData b = KezImage_getTextImageData("xyz", false, 2, 1, 0, wide);
  ASSERT_TRUE(a && b);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(b->charAdvances[i] - a->charAdvances[i], 36, 1e-3) << i;
  EXPECT_NEAR(b->lineInkWidths[0] - a->lineInkWidths[0], 72, 0.01);
  releaseRecord(a);
  releaseRecord(b);
}

TEST_F(TextLayout, TrailingWhiteSpaceCountsOnlyWhenAsked) {
  const double px = 24;
  KezImageTextData without = KezImage_getTextImageData("ab  ", false, 1, 1, 0, font(px));
  KezImageTextData with = KezImage_getTextImageData("ab  ", true, 1, 1, 0, font(px));
  ASSERT_TRUE(without && with);
  EXPECT_NEAR(with->lineRects[0].size.x - without->lineRects[0].size.x, 2 * metrics_.advance(' ', px), 2 * kAdvanceTolerance);
  EXPECT_EQ(with->lineInkWidths[0], without->lineInkWidths[0]);
  releaseRecord(without);
  releaseRecord(with);
}

TEST_F(TextLayout, TransformOfRotationAndVerticalScale) {
  KezImageTextData flat = KezImage_getTextImageData("Rotate me", false, 1, 1, 0, font(30));
  KezImageTextData turned = KezImage_getTextImageData("Rotate me", false, 1, 1, M_PI / 2, font(30));
  KezImageTextData tall = KezImage_getTextImageData("Rotate me", false, 1, 2, 0, font(30));
  ASSERT_TRUE(flat && turned && tall);
  // A quarter turn swaps the sides (each still rounded up, plus 2).
  EXPECT_NEAR(turned->imageWidth, flat->imageHeight, 1);
  EXPECT_NEAR(turned->imageHeight, flat->imageWidth, 1);
  EXPECT_NEAR(turned->placedBounds.size.x, flat->layoutBounds.size.y, 1e-3);
  // T maps (w, 0) to (0, −w): the first corner (min x, min y) sits at the bottom of the box.
  EXPECT_NEAR(turned->placedCorners[0].y, flat->layoutBounds.size.x, 1e-3);
  EXPECT_NEAR(turned->placedCorners[1].y, 0, 1e-3);
  // The vertical scale stretches heights only; line rectangles follow.
  EXPECT_NEAR(tall->placedBounds.size.y, 2 * flat->placedBounds.size.y, 1e-3);
  EXPECT_NEAR(tall->placedBounds.size.x, flat->placedBounds.size.x, 1e-3);
  EXPECT_NEAR(tall->lineRects[0].size.y, 2 * flat->lineRects[0].size.y, 1e-3);
  releaseRecord(flat);
  releaseRecord(turned);
  releaseRecord(tall);
}

TEST_F(TextLayout, BoundsEncloseEveryLine) {
  // A line whose ink starts left of the origin (the j's descender reaches back) after a wider
  // line: the bounds must still reach the wide line's right edge.
  KezImageTextData r = KezImage_getTextImageData("WWWWWW\nj", false, 1, 1, 0, font(40));
  ASSERT_TRUE(r);
  const float left = r->layoutBounds.center.x - r->layoutBounds.size.x / 2;
  const float right = r->layoutBounds.center.x + r->layoutBounds.size.x / 2;
  for (unsigned i = 0; i < r->lineCount; ++i) {
    EXPECT_LE(left, r->lineInkLefts[i] + 1e-4) << i;
    EXPECT_GE(right, r->lineInkLefts[i] + r->lineInkWidths[i] - 1e-4) << i;
  }
  releaseRecord(r);
}

TEST_F(TextLayout, RefusedInputs) {
  KezLogCapture log;
  struct Case {
    const char *text;
    double pointSize;
    bool logged;
  } cases[] = {
      {"", 12, false},
      {nullptr, 12, false},
      {"\xC3\x28", 12, false},  // not UTF-8: length 0
      {"a", 0, true},
      {"a", NAN, true},
      {"a", 1e9, true},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(KezImage_getTextImageData(c.text, false, 1, 1, 0, font(c.pointSize)))
        << (c.text ? c.text : "NULL") << " " << c.pointSize;
  }
  EXPECT_TRUE(log.contains("Error:"));
  // Rectangles of refused texts are zero, without GL.
  KezRectangle r = KezImage_getTextRectangle("", font(12), true, 1, 1, 0, INFINITY);
  EXPECT_EQ(r.size.x, 0);
  EXPECT_EQ(r.size.y, 0);
}

TEST_F(TextLayout, SceneUnitMeasures) {
  const double W = KezGraphicsWindowDefaultWidth;
  EXPECT_DOUBLE_EQ(KezImageText_getVerticalScale(2048, 2), 2048 / 2.0 / W);
  EXPECT_NEAR(KezImageText_getLineHeight(font(18), 1024, 2), 2 * metrics_.lineHeight(36) / (2 * W), 1e-9);
}

// ---- Queries over hand-built records

struct Record {
  KezImageTextData r;
  Record(std::vector<unsigned> counts, std::vector<double> advances, double width, double height, double lineHeight,
         int alignment = 0, std::vector<float> lineWidths = {}) {
    r = KezImageTextData_make();
    KezRetain(r);
    r->imageWidth = width;
    r->imageHeight = height;
    r->lineHeight = lineHeight;
    r->lineCount = (unsigned)counts.size();
    r->lineCharCounts = (unsigned *)calloc(counts.size(), sizeof(unsigned));
    r->lineRects = (KezRectangle *)calloc(counts.size(), sizeof(KezRectangle));
    r->lineInkWidths = (double *)calloc(counts.size(), sizeof(double));
    r->lineInkLefts = (double *)calloc(counts.size(), sizeof(double));
    for (size_t i = 0; i < counts.size(); ++i) {
      r->lineCharCounts[i] = counts[i];
      r->lineRects[i].size.x = i < lineWidths.size() ? lineWidths[i] : (float)width - 2;
      r->lineRects[i].size.y = (float)lineHeight;
    }
    r->charCount = (unsigned)advances.size();
    r->charAdvances = (double *)calloc(advances.size() + 1, sizeof(double));
    for (size_t i = 0; i < advances.size(); ++i) r->charAdvances[i] = advances[i];
    r->alignment = alignment;
    r->anchor = 5;
  }
  ~Record() { KezRelease(r); }
};

TEST(TextQueries, PositionsOfLinesAndCarets) {
  Record one({3}, {5, 6, 7}, 40, 20, 16);
  KezPoint2d p = KezImageTextData_getPositionForLineIndex(one.r, 0);
  EXPECT_FLOAT_EQ(p.x, -20);
  EXPECT_FLOAT_EQ(p.y, -10);
  p = KezImageTextData_getPositionForCharIndex(one.r, 2, nullptr);
  EXPECT_FLOAT_EQ(p.x, -20 + 5 + 6);
  EXPECT_FLOAT_EQ(p.y, -10);
  const KezPoint2d p7 = KezImageTextData_getPositionForCharIndex(one.r, 7, nullptr);
  const KezPoint2d p3 = KezImageTextData_getPositionForCharIndex(one.r, 3, nullptr);
  EXPECT_FLOAT_EQ(p7.x, p3.x);

  // Three lines: y = lineHeight × (lineCount − 1 − i) − imageHeight/2; x by alignment.
  const std::vector<float> widths = {30, 20, 10};
  struct Case {
    int alignment;
    float x[3];
  } cases[] = {{0, {-50, -50, -50}}, {1, {-15, -10, -5}}, {2, {20, 30, 40}}, {7, {20, 30, 40}}};
  for (const Case &c : cases) {
    Record three({2, 2, 2}, {1, 1, 1, 1, 1, 1}, 100, 60, 18, c.alignment, widths);
    for (unsigned i = 0; i < 3; ++i) {
      KezPoint2d q = KezImageTextData_getPositionForLineIndex(three.r, i);
      EXPECT_FLOAT_EQ(q.x, c.x[i]) << c.alignment << " " << i;
      EXPECT_FLOAT_EQ(q.y, 18.f * (2 - i) - 30) << i;
    }
  }
}

TEST(TextQueries, LinesOfIndices) {
  Record r({3, 4, 2}, std::vector<double>(9, 1), 50, 50, 10);
  struct Case {
    unsigned index, line, start;
  } cases[] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 3}, {6, 1, 3}, {7, 2, 7}, {9, 2, 7}, {100, 2, 7}};
  for (const Case &c : cases) {
    unsigned start = 99;
    EXPECT_EQ(KezImageTextData_getLineWithCharIndex(r.r, c.index, &start), c.line) << c.index;
    EXPECT_EQ(start, c.start) << c.index;
  }
  EXPECT_EQ(KezImageTextData_getCharIndexForLine(r.r, 0), 0u);
  EXPECT_EQ(KezImageTextData_getCharIndexForLine(r.r, 2), 7u);
  EXPECT_EQ(KezImageTextData_getCharIndexForLine(r.r, 9), 9u);
}

TEST(TextQueries, HighlightRectangles) {
  // Line 0 holds 0..3, line 1 holds 4..6; the zero-width unit is index 2.
  Record r({4, 3}, {2, 3, 0, 4, 5, 6, 7}, 40, 30, 10, 0);
  unsigned count = 99;
  KezRectangle *rects = KezImageTextData_getRectsForHighlight(r.r, 1, 0, &count);
  EXPECT_EQ(count, 0u);
  free(rects);

  rects = KezImageTextData_getRectsForHighlight(r.r, 2, 1, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_FLOAT_EQ(rects[0].size.x, 0.01f);
  free(rects);

  // From the middle of line 0 to the middle of line 1.
  rects = KezImageTextData_getRectsForHighlight(r.r, 1, 4, &count);
  ASSERT_EQ(count, 2u);
  const KezPoint2d start = KezImageTextData_getPositionForCharIndex(r.r, 1, nullptr);
  const KezPoint2d line1 = KezImageTextData_getPositionForLineIndex(r.r, 1);
  EXPECT_FLOAT_EQ(rects[0].center.x - rects[0].size.x / 2, start.x);
  EXPECT_FLOAT_EQ(rects[0].size.x, 3 + 0 + 4);
  EXPECT_FLOAT_EQ(rects[0].center.y, start.y + 5);
  EXPECT_FLOAT_EQ(rects[1].center.x - rects[1].size.x / 2, line1.x);
  EXPECT_FLOAT_EQ(rects[1].size.x, 5);
  EXPECT_FLOAT_EQ(rects[1].center.y, line1.y + 5);
  free(rects);

  // A length that wraps the unsigned end selects nothing.
  rects = KezImageTextData_getRectsForHighlight(r.r, 5, 0xFFFFFFFFu, &count);
  EXPECT_EQ(count, 0u);
  free(rects);
}

TEST(TextQueries, RowRectangleSitsOnItsOwnRow) {
  Record r({3, 3}, {2, 3, 4, 5, 6, 7}, 40, 30, 10, 0, {9, 18});
  int toEnd = 0;
  const KezRectangle row = KezImageTextData_layoutRowAtIndex(r.r, 4, &toEnd);
  EXPECT_EQ(toEnd, 2);
  const KezPoint2d caret = KezImageTextData_getPositionForCharIndex(r.r, 4, nullptr);
  const KezPoint2d line = KezImageTextData_getPositionForLineIndex(r.r, 1);
  EXPECT_FLOAT_EQ(row.center.y, caret.y + 5);
  EXPECT_FLOAT_EQ(row.center.x - row.size.x / 2, caret.x);
  EXPECT_FLOAT_EQ(row.center.x + row.size.x / 2, line.x + 18);
  EXPECT_FLOAT_EQ(row.size.y, 10);
}

TEST(TextQueries, NearestCharacter) {
  // The last (only) line holds 0..2, advances 10 each; line at x −20, y −10, width 30.
  Record last({3}, {10, 10, 10}, 40, 20, 20, 0, {30});
  struct Case {
    float x, y;
    unsigned expected;
  } lastCases[] = {{-25, 0, 0}, {-16, 0, 0}, {-14, 0, 1}, {-4, 0, 2}, {6, 0, 3}, {100, 0, 3}, {-20 + 26, -50, 3}};
  for (const Case &c : lastCases)
    EXPECT_EQ(KezImageTextData_getNearestCharToPoint(last.r, KezPoint2d_make(c.x, c.y)), c.expected)
        << c.x << "," << c.y;

  // Two lines: the first holds "a", "b", " " (0..2), the second 3..4. Far right of the first line
  // gives its last index, 2.
  Record two({3, 2}, {10, 10, 5, 10, 10}, 40, 40, 20, 0, {25, 20});
  const KezPoint2d first = KezImageTextData_getPositionForLineIndex(two.r, 0);
  EXPECT_EQ(KezImageTextData_getNearestCharToPoint(two.r, KezPoint2d_make(100, first.y + 5)), 2u);
  EXPECT_EQ(KezImageTextData_getNearestCharToPoint(two.r, KezPoint2d_make(100, first.y - 5)), 5u);

  // Anchors: centre leaves the point; left-top shifts it by (−imageWidth/2, +imageHeight/2).
  last.r->anchor = 0;
  EXPECT_EQ(KezImageTextData_getNearestCharToPoint(last.r, KezPoint2d_make(20 + 6, -10)), 3u);
  EXPECT_EQ(KezImageTextData_getNearestCharToPoint(last.r, KezPoint2d_make(20 - 16, -10)), 0u);
}

TEST(TextQueries, ConversionToSceneUnits) {
  const double W = KezGraphicsWindowDefaultWidth;
  Record r({2}, {8, 12}, 40, 20, 16);
  r.r->layoutBounds = KezRectangle_make(10, -4, 20, 16);
  r.r->lineRects[0] = KezRectangle_make(10, -4, 20, 16);
  r.r->placedCorners[2] = KezPoint2d_make(20, 16);
  r.r->lineInkWidths[0] = 19;
  const double a = 2048, b = 2, k = 2 / (b * W);
  KezImageTextData_convertToKezCoordinates(r.r, a, b);
  EXPECT_NEAR(r.r->imageWidth, 40 * k, 1e-12);
  EXPECT_NEAR(r.r->imageHeight, 20 * k, 1e-12);
  EXPECT_NEAR(r.r->lineHeight, 16 * k, 1e-12);
  EXPECT_NEAR(r.r->layoutBounds.size.x, 20 * k, 1e-7);
  EXPECT_NEAR(r.r->lineRects[0].center.y, -4 * k, 1e-7);
  EXPECT_NEAR(r.r->charAdvances[1], 12 * k, 1e-7);
  // Left in pixels.
  EXPECT_EQ(r.r->placedCorners[2].x, 20);
  EXPECT_EQ(r.r->lineInkWidths[0], 19);
  // Twice converts twice.
  KezImageTextData_convertToKezCoordinates(r.r, a, b);
  EXPECT_NEAR(r.r->imageWidth, 40 * k * k, 1e-12);
}

// ---- Cache keys

TEST(TextCacheKeys, FontClassOrder) {
  KezFont f = KezFont_makeDefault();
  const KezFontClass one = KezFontClass_make(f, 1, 1, 0, INFINITY), two = KezFontClass_make(f, 2, 1, 0, INFINITY);
  EXPECT_TRUE(KezFontClass_isLessThan(one, two) != KezFontClass_isLessThan(two, one));
  const KezFontClass nanA = KezFontClass_make(f, 1, 1, NAN, 1), nanB = KezFontClass_make(f, 1, 1, NAN, 1);
  EXPECT_FALSE(KezFontClass_isLessThan(nanA, nanB));
  EXPECT_FALSE(KezFontClass_isLessThan(nanB, nanA));
  // NaN follows every number, so the order stays transitive.
  const KezFontClass r1 = KezFontClass_make(f, 1, 1, 1, 1), r2 = KezFontClass_make(f, 1, 1, 2, 1);
  EXPECT_TRUE(KezFontClass_isLessThan(r1, r2));
  EXPECT_TRUE(KezFontClass_isLessThan(r2, nanA));
  EXPECT_TRUE(KezFontClass_isLessThan(r1, nanA));
  // Each of the four values and the font tell classes apart.
  const KezFontClass base = KezFontClass_make(f, 1, 1, 0, 1);
  KezFont bigger = f;
  bigger.pointSize += 1;
  for (const KezFontClass &other :
       {KezFontClass_make(f, 1, 2, 0, 1), KezFontClass_make(f, 1, 1, 0.5f, 1), KezFontClass_make(f, 1, 1, 0, 2),
        KezFontClass_make(bigger, 1, 1, 0, 1)})
    EXPECT_TRUE(KezFontClass_isLessThan(base, other) || KezFontClass_isLessThan(other, base));
}

}  // namespace

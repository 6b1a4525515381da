// Text images on the headless GL context, read back; the text-image cache; scene text objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "KezApp.h"
#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImageText.h"
#include "KezImageTextCache.h"
#include "KezLayer.h"
#include "KezSceneRenderer.h"
#include "KezSceneText.h"
#include "KezImageTextTestSupport.h"

namespace {

class SurfacelessEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new SurfacelessEnvironment);

class TextImage : public testing::Test {
 protected:
  void SetUp() override {
    name_ = KezText_make(kTestFontName);
    KezRetain(name_);
  }
  void TearDown() override {
    KezImageTextCache_evictAll();
    KezRelease(name_);
  }
  KezFont font(double pointSize) { return testFont(name_, pointSize); }

  /// Rows (bottom first) of BGRA pixels.
  static std::vector<uint8_t> pixels(KezImage image) {
    return KezGlTest_readTextureInBlock(image->glTextureTarget, image->glTextureName, (int)image->pixelsWide,
                                        (int)image->pixelsHigh);
  }
  /// The image rows (0 = bottom) holding ink, and each row's inked width.
  static std::vector<int> inkPerRow(KezImage image) {
    std::vector<uint8_t> p = pixels(image);
    std::vector<int> rows(image->pixelsHigh, 0);
    for (unsigned long y = 0; y < image->pixelsHigh; ++y)
      for (unsigned long x = 0; x < image->pixelsWide; ++x)
        if (p[(y * image->pixelsWide + x) * 4 + 3] > 64) ++rows[y];
    return rows;
  }

  KezText name_ = nullptr;
};

TEST_F(TextImage, ImageOfTheLayoutWithTheFirstLineOnTopAndGlyphsUpright) {
  KezPoint2d corners[4];
  KezImage image = KezImage_makeText("T\n", font(40), 1, 1, 0, INFINITY, corners);
  ASSERT_TRUE(image);
  EXPECT_EQ(KezHeap_getReferenceCount(image), 1);  // the cache's reference only
  KezImageTextData r = KezImage_getTextImageData("T\n", false, 1, 1, 0, font(40));
  ASSERT_TRUE(r);
  EXPECT_EQ(image->pixelsWide, (unsigned long)r->imageWidth);
  EXPECT_EQ(image->pixelsHigh, (unsigned long)r->imageHeight);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(corners[i].x, r->placedCorners[i].x);
    EXPECT_FLOAT_EQ(corners[i].y, r->placedCorners[i].y);
  }
  releaseRecord(r);

  std::vector<int> rows = inkPerRow(image);
  int top = -1, bottom = -1;
  for (int y = 0; y < (int)rows.size(); ++y)
    if (rows[y]) {
      if (bottom < 0) bottom = y;
      top = y;
    }
  ASSERT_GE(bottom, 0) << "no ink";
  // The empty second line is at the bottom: all ink in the upper half.
  EXPECT_GT(bottom, (int)rows.size() / 2);
  // The T's bar is at its top.
  EXPECT_GT(rows[top - 1], 3 * rows[bottom + 1]);
  // Premultiplied: no colour without alpha.
  std::vector<uint8_t> p = pixels(image);
  for (size_t i = 0; i < p.size(); i += 4)
    ASSERT_LE(std::max({p[i], p[i + 1], p[i + 2]}), p[i + 3]) << "pixel " << i / 4;
}

/// The inked columns [first, last] of the image's rows [fromRow, toRow) (0 = bottom); {-1, -1}
/// without ink.
std::pair<int, int> inkColumns(const std::vector<uint8_t> &p, KezImage image, int fromRow, int toRow) {
  int first = -1, last = -1;
  for (int y = std::max(0, fromRow); y < std::min((int)image->pixelsHigh, toRow); ++y)
    for (int x = 0; x < (int)image->pixelsWide; ++x)
      if (p[((size_t)y * image->pixelsWide + x) * 4 + 3] > 64) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  return {first, last};
}

// Each line is drawn where its alignment puts it: left at the layout's left edge, centre and
// right by the line's ink width and left against the layout's width; 3 (justified) as left.
TEST_F(TextImage, LinesAreDrawnWhereTheirAlignmentPutsThem) {
  const char *text = "WWWWWW\nii";
  for (int alignment : {0, 1, 2, 3}) {
    KezFont f = font(40);
    f.alignment = (KezHorizontalAlignment)alignment;
    KezImage image = KezImage_makeText(text, f, 1, 1, 0, INFINITY, nullptr);
    ASSERT_TRUE(image) << alignment;
    KezImageTextData r = KezImage_getTextImageData(text, false, 1, 1, 0, f);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->lineCount, 2u);
    const std::vector<uint8_t> p = pixels(image);
    const int half = (int)image->pixelsHigh / 2;
    const double left = r->layoutBounds.center.x - r->layoutBounds.size.x / 2;
    for (int line = 0; line < 2; ++line) {
      double offset = 0;
      if (alignment == 1) offset = (r->layoutBounds.size.x - r->lineInkWidths[line] - r->lineInkLefts[line]) / 2;
      if (alignment == 2) offset = r->layoutBounds.size.x - r->lineInkWidths[line] - r->lineInkLefts[line];
      // One pixel of margin, then the line's own ink left edge.
      const double expectedLeft = 1 - left + offset + r->lineInkLefts[line];
      const double expectedRight = expectedLeft + r->lineInkWidths[line];
      // The first line is the upper half of the image (rows count from the bottom).
      auto [first, last] = line == 0 ? inkColumns(p, image, half, (int)image->pixelsHigh) : inkColumns(p, image, 0, half);
      ASSERT_GE(first, 0) << "alignment " << alignment << " line " << line;
      EXPECT_NEAR(first, expectedLeft, 2) << "alignment " << alignment << " line " << line;
      EXPECT_NEAR(last + 1, expectedRight, 2) << "alignment " << alignment << " line " << line;
    }
    releaseRecord(r);
  }
  // The short line really moves: right of the left-aligned one, and centred between.
  int lefts[4];
  for (int alignment : {0, 1, 2, 3}) {
    KezFont f = font(40);
    f.alignment = (KezHorizontalAlignment)alignment;
    KezImage image = KezImage_makeText(text, f, 1, 1, 0, INFINITY, nullptr);
    ASSERT_TRUE(image);
    lefts[alignment] = inkColumns(pixels(image), image, 0, (int)image->pixelsHigh / 2).first;
  }
  EXPECT_GT(lefts[1], lefts[0] + 50);
  EXPECT_GT(lefts[2], lefts[1] + 50);
  EXPECT_EQ(lefts[3], lefts[0]);
}

// An underlined text has a line of ink under its baseline, across the text, where the same text
// without underline has none.
TEST_F(TextImage, UnderlineDrawsALineUnderTheText) {
  KezFont plainFont = font(40), underlinedFont = font(40);
  underlinedFont.underline = true;
  KezImage plain = KezImage_makeText("ooooo", plainFont, 1, 1, 0, INFINITY, nullptr);
  KezImage underlined = KezImage_makeText("ooooo", underlinedFont, 1, 1, 0, INFINITY, nullptr);
  ASSERT_TRUE(plain && underlined);
  ASSERT_NE(plain, underlined);
  ASSERT_EQ(plain->pixelsWide, underlined->pixelsWide);
  ASSERT_EQ(plain->pixelsHigh, underlined->pixelsHigh);
  const std::vector<int> plainRows = inkPerRow(plain), underlinedRows = inkPerRow(underlined);
  int plainBottom = -1;  // the lowest row (0 = bottom) of the letters' ink: about the baseline
  for (int y = 0; y < (int)plainRows.size() && plainBottom < 0; ++y)
    if (plainRows[y]) plainBottom = y;
  ASSERT_GE(plainBottom, 0);
  const auto [textLeft, textRight] = inkColumns(pixels(plain), plain, 0, (int)plain->pixelsHigh);
  const int textWidth = textRight - textLeft + 1;
  // Rows under the letters that the underline fills across most of the text's width.
  int underlineRows = 0;
  for (int y = 0; y < plainBottom; ++y)
    if (underlinedRows[y] >= textWidth * 8 / 10) ++underlineRows;
  EXPECT_GE(underlineRows, 1);
  // Above the underline the letters are the same.
  int differentRows = 0;
  for (int y = plainBottom + 2; y < (int)plainRows.size(); ++y)
    if (std::abs(plainRows[y] - underlinedRows[y]) > 2) ++differentRows;
  EXPECT_EQ(differentRows, 0);
}

TEST_F(TextImage, ColourIsPremultiplied) {
  KezFont f = font(48);
  f.color = KezColor{1, 0, 0, 0.5f};
  KezImage image = KezImage_makeText("I", f, 1, 1, 0, INFINITY, nullptr);
  ASSERT_TRUE(image);
  std::vector<uint8_t> p = pixels(image);
  int maxAlpha = 0;
  for (size_t i = 0; i < p.size(); i += 4) {
    EXPECT_EQ(p[i], 0);      // blue
    EXPECT_EQ(p[i + 1], 0);  // green
    EXPECT_NEAR(p[i + 2], p[i + 3], 1);
    maxAlpha = std::max(maxAlpha, (int)p[i + 3]);
  }
  EXPECT_NEAR(maxAlpha, 128, 2);
}

TEST_F(TextImage, RefusedInputsLeaveTheCornersAlone) {
  struct Case {
    const char *text;
    double pointSize;
    float verticalScale;
  } cases[] = {{nullptr, 12, 1}, {"", 12, 1}, {"a", 0.000001, 1}, {"a", 12, 0.000001}, {"a", 12, NAN}};
  for (const Case &c : cases) {
    KezPoint2d corners[4];
    for (auto &corner : corners) corner = KezPoint2d_make(-7, -7);
    EXPECT_FALSE(KezImage_makeText(c.text, font(c.pointSize), 1, c.verticalScale, 0, INFINITY, corners));
    for (auto &corner : corners) EXPECT_EQ(corner.x, -7);
  }
  // Larger than any texture may be.
  KezLogCapture log;
  EXPECT_FALSE(KezImage_makeText("WWWWWWWWWWWWWW", font(2000), 1, 1, 0, INFINITY, nullptr));
  EXPECT_TRUE(log.contains("Error:"));
  EXPECT_EQ(KezImageTextCache_getEntryCount(), 0u);
}

TEST_F(TextImage, CacheEntriesPerTextAndFontClass) {
  const size_t before = KezImageTextCache_getEntryCount();
  KezImage a = KezImage_makeText("cached", font(20), 1, 1, 0, INFINITY, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(KezImage_makeText("cached", font(20), 1, 1, 0, INFINITY, nullptr), a);
  EXPECT_EQ(KezImageTextCache_getEntryCount(), before + 1);
  // Each of the backing scale factor, vertical scale, rotation and wrap width makes its own entry.
  KezImage b2 = KezImage_makeText("cached", font(20), 2, 1, 0, INFINITY, nullptr);
  ASSERT_TRUE(b2);
  EXPECT_NE(b2, a);
  EXPECT_NEAR((double)b2->pixelsWide, 2.0 * a->pixelsWide, 4);  // twice the pixels, less one margin
  EXPECT_TRUE(KezImage_makeText("cached", font(20), 1, 2, 0, INFINITY, nullptr));
  EXPECT_TRUE(KezImage_makeText("cached", font(20), 1, 1, 0.5f, INFINITY, nullptr));
  EXPECT_TRUE(KezImage_makeText("cached", font(20), 1, 1, 0, 0.2f, nullptr));
  EXPECT_EQ(KezImageTextCache_getEntryCount(), before + 5);
}

TEST_F(TextImage, EntriesAgeAfterMoreThanOneSecond) {
  const KezFontClass fontClass = KezFontClass_make(font(20), 1, 1, 0, INFINITY);
  KezImage image = KezImage_makeText("aging", font(20), 1, 1, 0, INFINITY, nullptr);
  ASSERT_TRUE(image);
  double lastUse = 0;
  ASSERT_TRUE(KezImageTextCache_getLastUse("aging", fontClass, &lastUse));

  // A hit refreshes the last use.
  while (KezLogGetTime() <= lastUse) {
  }
  ASSERT_EQ(KezImage_makeText("aging", font(20), 1, 1, 0, INFINITY, nullptr), image);
  double refreshed = 0;
  ASSERT_TRUE(KezImageTextCache_getLastUse("aging", fontClass, &refreshed));
  EXPECT_GT(refreshed, lastUse);

  KezRetain(image);
  KezImageTextCache_cleanupAt(refreshed + 1.0);
  EXPECT_TRUE(KezImageTextCache_getLastUse("aging", fontClass, nullptr)) << "exactly one second stays";
  KezImageTextCache_cleanupAt(refreshed + 1.0001);
  EXPECT_FALSE(KezImageTextCache_getLastUse("aging", fontClass, nullptr));
  // The caller's reference keeps the image; the next call draws a new one.
  EXPECT_EQ(KezHeap_getReferenceCount(image), 1);
  EXPECT_TRUE(KezImage_makeText("aging", font(20), 1, 1, 0, INFINITY, nullptr));
  EXPECT_TRUE(KezImageTextCache_getLastUse("aging", fontClass, nullptr));
  KezRelease(image);
}

TEST_F(TextImage, TheSecondInsertAdoptsTheFirstImage) {
  KezPoint2d winnerCorners[4];
  KezImage winner = KezImage_makeText("race", font(20), 1, 1, 0, INFINITY, winnerCorners);
  ASSERT_TRUE(winner);
  auto *bytes = (uint8_t *)calloc(4, 4);
  KezImage loser = KezImage_makeFromBuffer(bytes, GL_RGBA, 2, 2, KezImageColorDepth_8, [](void *p) { free(p); });
  ASSERT_TRUE(loser);
  const KezPoint2d loserCorners[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
  KezPoint2d out[4];
  EXPECT_EQ(KezImageTextCache_insert("race", KezFontClass_make(font(20), 1, 1, 0, INFINITY), loser, loserCorners, out),
            winner);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].x, winnerCorners[i].x);
  EXPECT_FALSE(KezHeap_isRegistered(loser));
}

TEST_F(TextImage, ThreadsShareOneImagePerKey) {
  std::vector<std::thread> threads;
  std::vector<KezImage> images(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        KezImage image = KezImage_makeText(i % 2 ? "shared" : "other", font(16), 1, 1, 0, INFINITY, nullptr);
        if (i == 19) images[t] = image;
      }
    });
  for (auto &thread : threads) thread.join();
  for (KezImage image : images) EXPECT_EQ(image, images[0]);
  EXPECT_EQ(KezImageTextCache_getEntryCount(), 2u);
}

TEST_F(TextImage, Rectangles) {
  KezPoint2d corners[4];
  ASSERT_TRUE(KezImage_makeText("Box", font(30), 1, 1, 0.3f, INFINITY, corners));
  const KezRectangle r = KezImage_getTextRectangle("Box", font(30), false, 1, 1, 0.3, INFINITY);
  float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (auto &c : corners) {
    minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
  }
  EXPECT_EQ(r.center.x, 0);
  EXPECT_FLOAT_EQ(r.size.x, maxX - minX);
  EXPECT_FLOAT_EQ(r.size.y, maxY - minY);
  // Trailing white space counts only with the flag.
  const KezRectangle clear = KezImage_getTextRectangle("ab  ", font(30), false, 1, 1, 0, INFINITY);
  const KezRectangle set = KezImage_getTextRectangle("ab  ", font(30), true, 1, 1, 0, INFINITY);
  EXPECT_GT(set.size.x, clear.size.x + 10);
  EXPECT_EQ(set.size.y, clear.size.y);
}

TEST_F(TextImage, TextSizeInSceneUnits) {
  const double W = KezGraphicsWindowDefaultWidth;
  const KezRectangle r = KezImage_getTextRectangle("Size", font(24), false, 2, 1, 0, INFINITY);
  const KezPoint2d size = KezImageText_getTextSize("Size", font(24), 1600, 2);
  EXPECT_NEAR(size.x, 2 * r.size.x / (2 * W), 1e-6);
  EXPECT_NEAR(size.y, 2 * r.size.y / (2 * W), 1e-6);
  // A text without ink still has a height.
  const KezPoint2d space = KezImageText_getTextSize(" ", font(24), 1600, 2);
  EXPECT_TRUE(std::isfinite(space.y));
  EXPECT_GT(space.y, 0);
}

// ---- Scene text

TEST_F(TextImage, AnchoredQuads) {
  for (KezAnchor anchor = 0; anchor < 16; ++anchor) {
    KezSceneObject object = KezSceneText_make(name_, font(12), true, anchor, 0.5);
    ASSERT_TRUE(object);
    KezSceneObject_retain(object);
    EXPECT_EQ(KezSceneObject_getTextWrapWidth(object), 0.5f);
    unsigned count = 0, elementCount = 0;
    float *positions = nullptr, *uv = nullptr;
    unsigned *elements = nullptr;
    KezMesh_getCPUBuffers(KezSceneObject_getMesh(object), &count, &positions, nullptr, &uv, nullptr, &elementCount,
                          &elements);
    ASSERT_EQ(count, 4u);
    ASSERT_EQ(elementCount, 6u);
    const unsigned order[6] = {2, 0, 1, 1, 3, 2};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(elements[i], order[i]);
    const int64_t h = anchor & 3, v = (anchor >> 2) & 3;
    const float minX = h == 0 ? 0 : h == 2 ? -1 : -0.5f, minY = v == 0 ? -1 : v == 2 ? 0 : -0.5f;
    EXPECT_FLOAT_EQ(positions[0], minX) << anchor;
    EXPECT_FLOAT_EQ(positions[3 * 3], minX + 1) << anchor;
    EXPECT_FLOAT_EQ(positions[1], minY) << anchor;
    EXPECT_FLOAT_EQ(positions[3 * 3 + 1], minY + 1) << anchor;
    EXPECT_EQ(uv[3 * 2], 1);
    const KezAnchor expected = (h == 0 ? 0 : h == 2 ? 2 : 1) + (v == 0 ? 0 : v == 2 ? 8 : 4);
    EXPECT_EQ(KezSceneText_getAnchor(object), expected) << anchor;
    KezSceneObject_release(object);
  }
  KezSceneObject bare = KezSceneObject_makeText(name_, font(12), false, 0);
  KezSceneObject_retain(bare);
  EXPECT_EQ(KezSceneText_getAnchor(bare), 5);
  KezSceneObject_release(bare);
}

TEST_F(TextImage, AnchorOffsets) {
  KezText text = KezText_make("Anchor");
  KezRetain(text);
  const int a = 1024;
  for (KezAnchor anchor : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
    KezSceneObject object = KezSceneText_make(text, font(20), false, anchor, INFINITY);
    KezSceneObject_retain(object);
    const KezPoint2d flat = KezSceneText_getAnchorOffset(object, a, 1, 1, 0, INFINITY);
    EXPECT_NEAR(flat.x, 0, 1e-6) << anchor;
    EXPECT_NEAR(flat.y, 0, 1e-6) << anchor;
    KezSceneObject_release(object);
  }
  // A quarter turn at the left-top anchor moves the text up by its unrotated width.
  KezImageTextData r = KezImage_getTextImageData(text, false, 1, 1, 0, font(20));
  ASSERT_TRUE(r);
  const double w = r->layoutBounds.size.x;
  releaseRecord(r);
  KezSceneObject leftTop = KezSceneText_make(text, font(20), false, 0, INFINITY);
  KezSceneObject_retain(leftTop);
  const KezPoint2d turned = KezSceneText_getAnchorOffset(leftTop, a, 1, 1, (float)M_PI / 2, INFINITY);
  EXPECT_NEAR(turned.x, 0, 1e-4);
  EXPECT_NEAR(turned.y, 2 * w / a, 1e-4);
  // The offset follows the wrapped layout when there is a wrap width.
  const KezPoint2d wrapped = KezSceneText_getAnchorOffset(leftTop, a, 1, 1, (float)M_PI / 2, 0.02f);
  EXPECT_LT(wrapped.y, turned.y - 1e-3);
  // An empty text has nothing to move.
  KezSceneObject_setText(leftTop, nullptr);
  const KezPoint2d empty = KezSceneText_getAnchorOffset(leftTop, a, 1, 1, (float)M_PI / 2, INFINITY);
  EXPECT_EQ(empty.x, 0);
  EXPECT_EQ(empty.y, 0);
  KezSceneObject_release(leftTop);
  KezRelease(text);
}

TEST_F(TextImage, SceneRendererDrawsTextObjectsAtTheirAnchor) {
  // A left-top anchored "T" at the origin: its ink lies right of and below the viewport's centre,
  // upright, at the text image's own pixel size.
  KezText text = KezText_make("T");
  KezRetain(text);
  KezSceneObject object = KezSceneText_make(text, font(40), false, 0, INFINITY);
  KezSceneObject_retain(object);
  KezSceneRenderer renderer = KezSceneRenderer_make(1);
  KezRetain(renderer);
  KezSceneRenderer_setRootSceneObject(renderer, object);
  const int width = 256, height = 128;
  KezSceneRenderer_regenerateProjectionMatrix(renderer, width, height);
  KezImage image = nullptr;
  KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, KezMultisample_Off, nullptr, false);
  ASSERT_TRUE(image);
  KezRetain(image);
  std::vector<uint8_t> p = pixels(image);
  int minX = width, maxX = -1, minY = height, maxY = -1;
  std::vector<int> rows(height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (p[(y * width + x) * 4 + 3] > 128) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        ++rows[y];
      }
  ASSERT_GE(maxX, 0) << "nothing drawn";
  EXPECT_GE(minX, width / 2 - 1);
  EXPECT_LE(maxY, height / 2 + 1);
  EXPECT_GT(rows[maxY - 1], 3 * rows[minY + 1]) << "the bar of the T is at its top";
  KezImageTextData r = KezImage_getTextImageData(text, false, 1, 1, 0, font(40));
  ASSERT_TRUE(r);
  EXPECT_NEAR(maxX - minX + 1, r->lineInkWidths[0], 3);
  releaseRecord(r);
  KezRelease(image);
  KezRelease(renderer);
  KezSceneObject_release(object);
  KezRelease(text);
}

TEST_F(TextImage, TeardownReleasesEntriesAndEndsTheCache) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KezImage image = KezImage_makeText("last", font(20), 1, 1, 0, INFINITY, nullptr);
        KezRetain(image);
        KezImageTextCache_fini();
        const bool released = KezHeap_getReferenceCount(image) == 1 && KezImageTextCache_getEntryCount() == 0;
        const bool refused = !KezImage_makeText("after", font(20), 1, 1, 0, INFINITY, nullptr);
        KezImageTextCache_fini();  // a second teardown (and the one at exit) does nothing
        exit(image && released && refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The layer type measures text objects through the layout: in default-window units without a
// viewport, else in the viewport's (the default window's when the text scales with the scene),
// moved onto the object's anchor and through its transform.
TEST_F(TextImage, TextObjectsBoundingRectangles) {
  struct Case {
    const char *name;
    bool scaleWithScene;
    KezAnchor anchor;
    KezInteger viewportWidth;
    float backingScaleFactor;
    int measuredOn;       // the width the layout's pixels are divided by (halved)
    float anchorX, anchorY;  // the anchor's offset, in sizes
  };
  const int w = KezGraphicsWindowDefaultWidth;
  const Case cases[] = {
      {"no viewport", false, KezAnchor_makeCentered(), 0, 1, w, 0, 0},
      {"own viewport, left top", false, KezAnchor_make(KezHorizontalAlignment_Left, KezVerticalAlignment_Top), 500,
       1, 500, 0.5f, -0.5f},
      {"scales with the scene, right bottom", true,
       KezAnchor_make(KezHorizontalAlignment_Right, KezVerticalAlignment_Bottom), 500, 2, 2 * w, -0.5f, 0.5f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KezSceneObject text = KezSceneText_make(KezText_make("Measure"), font(24), c.scaleWithScene, c.anchor, INFINITY);
    KezRetain(text);
    KezSceneObject_setTransform(text, KezTransform_makeEuler(KezPoint3d_make(0.3f, -0.2f, 0),
                                                             KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1)));
    const KezRectangle px = KezImage_getTextRectangle("Measure", font(24), false, c.backingScaleFactor, 1, 0, INFINITY);
    ASSERT_GT(px.size.x, 0);
    const KezRectangle r = KezLayer_getBoundingRectangleWithSceneObject(text, c.viewportWidth, 400, c.backingScaleFactor);
    const float sx = px.size.x * 2 / c.measuredOn, sy = px.size.y * 2 / c.measuredOn;
    EXPECT_NEAR(r.size.x, sx, 1e-5);
    EXPECT_NEAR(r.size.y, sy, 1e-5);
    EXPECT_NEAR(r.center.x, 0.3f + c.anchorX * sx, 1e-5);
    EXPECT_NEAR(r.center.y, -0.2f + c.anchorY * sy, 1e-5);
    KezRelease(text);
  }
}

}  // namespace

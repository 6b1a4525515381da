// Blur weights, output sizes and blurred pixels against the weight formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KezImageBlur.h"
#include "KezImageTestSupport.h"

namespace {

/// A w x h transparent image with one opaque white pixel at (x, y).
KezImage dot(int w, int h, int x, int y) {
  // The buffer starts all zero, so only the four bytes at offset (y * w + x) * 4 become 255: white
  // with full alpha. In a 9 x 9 image the dot at (4, 4) starts at byte 160.
  std::vector<uint8_t> pixels((size_t)w * h * 4, 0);
  for (int i = 0; i < 4; ++i) pixels[((size_t)y * w + x) * 4 + i] = 255;
  return imageFromBgra(pixels, w, h);
}

/// An opaque image of one colour.
KezImage uniform(int w, int h, std::vector<uint8_t> bgra) {
  // bgra must hold exactly the four bytes of one pixel, as it is appended w * h times and sets the
  // buffer's length.
  std::vector<uint8_t> pixels;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), bgra.begin(), bgra.end());
  return imageFromBgra(pixels, w, h);
}

// Holds one blur object per test, with a retain that TearDown gives back, and a list of images
// that must outlive the test body.
class Blur : public testing::Test {
 protected:
  void SetUp() override {
    blur_ = KezImageBlur_make();
    ASSERT_NE(blur_, nullptr);
    KezRetain(blur_);
  }
  void TearDown() override { KezRelease(blur_); }
  /// Retains a result for the test's end.
  KezImage keep(KezImage image) {
    // A null result is passed through unrecorded, so that the caller's own ASSERT_NE can report
    // it.
    if (image) {
      KezImage_retain(image);
      kept_.push_back(image);
    }
    return image;
  }
  // The destructor runs after TearDown, so the kept images are released after the blur object.
  // Every entry stands for one retain, so an image kept twice is also released twice.
  ~Blur() override {
    for (KezImage i : kept_) KezImage_release(i);
  }
  KezImageBlur blur_ = nullptr;
  std::vector<KezImage> kept_;
};

}  // namespace

TEST(BlurWeights, Shapes) {
  struct Case {
    KezBlurShape shape;
    double radius;
    size_t count;
    std::vector<float> first;
    double tolerance;
  };
  // An empty list of first weights means that only the count is checked; a tolerance of 0 demands
  // exact values. Index 0 is the centre tap and the rest cover one side. Linear with radius 2
  // falls by 1/3.8 per tap: 1, 0.7368, 0.4737, 0.2105. Box with radius 2.5 has full weight out to
  // tap 2 and 0.5 at tap 3 for the fraction.
  const Case cases[] = {
      {KezBlurShape_Gaussian, 1, 4, {0.5953f, 0.1961f, 0.0062f, 0.000015f}, 5e-5},
      {KezBlurShape_Gaussian, 2, 6, {}, 0},
      {KezBlurShape_Gaussian, 10, 21, {}, 0},
      {KezBlurShape_Gaussian, 1695, 26, {}, 0},
      {KezBlurShape_Gaussian, 1696, 1, {1}, 0},  // the centre alone: a copy
      {KezBlurShape_Linear, 2, 4, {1, 0.7368421f, 0.4736842f, 0.2105263f}, 1e-6},
      {KezBlurShape_Box, 2.5, 4, {1, 1, 1, 0.5f}, 0},
      {KezBlurShape_Box, 2, 3, {1, 1, 1}, 0},
      {KezBlurShape_Disc, 2.5, 4, {1, 1, 1, 0.5f}, 0},
      {(KezBlurShape)9, 2.5, 4, {1, 1, 1, 0.5f}, 0},  // any other shape: the box weights
  };
  for (const Case &c : cases) {
    std::vector<float> weights = KezImageBlur_calculateWeightValues(c.shape, c.radius);
    ASSERT_EQ(weights.size(), c.count) << c.shape << " r=" << c.radius;
    for (size_t i = 0; i < c.first.size(); ++i)
      EXPECT_NEAR(weights[i], c.first[i], c.tolerance) << c.shape << " r=" << c.radius << " i=" << i;
  }
  // A huge finite radius must end in a capped number of weights, not in an allocation that grows
  // with the radius.
  EXPECT_EQ(KezImageBlur_calculateWeightValues(KezBlurShape_Linear, 1e300).size(), 16384u);

  // The weights also come as an image one row high with a pixel per weight: 4 wide for the 4
  // weights of radius 1.
  KezImage image = KezImageBlur_calculateWeights(KezBlurShape_Gaussian, 1);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  EXPECT_EQ(image->pixelsWide, 4u);
  EXPECT_EQ(image->pixelsHigh, 1u);
  EXPECT_EQ(KezImage_getColorDepth(image), KezImageColorDepth_32);
  KezImage_release(image);
}

// The comparisons are of pointers: with nothing to blur, the source itself comes back and not an
// equal copy. That covers a tiny, a negative and a non-finite radius, while a null source gives
// null.
TEST_F(Blur, NothingToDo) {
  KezImage image = keep(dot(4, 4, 1, 1));
  EXPECT_EQ(KezImageBlur_blur(blur_, nullptr, nullptr, KezBlurShape_Gaussian, false, 3, 1), nullptr);
  EXPECT_EQ(KezImageBlur_blur(blur_, image, nullptr, KezBlurShape_Gaussian, false, 0.00009, 1), image);
  EXPECT_EQ(KezImageBlur_blurDirectionally(blur_, image, nullptr, KezBlurShape_Box, false, false, -1, 1, 0), image);
  // Capturing starts here, so the message can only come from the two calls with a non-finite
  // radius.
  KezLogCapture log;
  EXPECT_EQ(KezImageBlur_blur(blur_, image, nullptr, KezBlurShape_Box, true, NAN, 1), image);
  EXPECT_EQ(KezImage_blur(image, INFINITY), image);
  EXPECT_TRUE(log.contains("Error: Blur radius"));
}

TEST_F(Blur, ExpandedBoundsGrowByTheReach) {
  KezImage image = keep(uniform(100, 50, {0, 0, 255, 255}));
  struct Case {
    KezBlurShape shape;
    double radius;
    float scale;
    unsigned long width, height;
  };
  // The radius is multiplied by the image's scale factor: 3 at scale 2 must reach as far as 6
  // pixels. The reach on each side is the weight count less the centre, so box 2.5 with its 4
  // weights adds 3 + 3 and turns 100 x 50 into 106 x 56.
  size_t gaussian6 = KezImageBlur_calculateWeightValues(KezBlurShape_Gaussian, 6).size();
  const Case cases[] = {
      {KezBlurShape_Box, 2.5, 1, 106, 56},
      {KezBlurShape_Disc, 2.5, 1, 106, 56},
      {KezBlurShape_Gaussian, 3, 2, 100 + 2 * (gaussian6 - 1), 50 + 2 * (gaussian6 - 1)},
  };
  for (const Case &c : cases) {
    // The cases share one source image, so each sets the scale factor before its blur.
    image->scaleFactor = c.scale;
    KezImage blurred = keep(KezImageBlur_blur(blur_, image, nullptr, c.shape, true, c.radius, 1));
    ASSERT_NE(blurred, nullptr);
    EXPECT_EQ(blurred->pixelsWide, c.width) << c.shape;
    EXPECT_EQ(blurred->pixelsHigh, c.height) << c.shape;
    EXPECT_EQ(blurred->glInternalFormat, (GLuint)GL_RGBA);
    std::vector<uint8_t> pixels = pixelsOf(blurred);
    int w = (int)c.width, h = (int)c.height;
    // The corner is the reach away from the source's corner in both directions: nearly clear.
    EXPECT_LE(KezGlTest_pixel(pixels, w, 0, 0)[3], 2) << c.shape;
    EXPECT_EQ(KezGlTest_pixel(pixels, w, w / 2, h / 2), (std::vector<int>{0, 0, 255, 255})) << c.shape;
  }
}

TEST_F(Blur, GaussianSpreadsAPixelByTheProductOfWeights) {
  KezImage image = keep(dot(9, 9, 4, 4));
  KezImage_setWrapMode(image, KezImageWrapMode_Repeat);
  KezImage blurred = keep(KezImageBlur_blur(blur_, image, nullptr, KezBlurShape_Gaussian, false, 1, 1));
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(blurred->pixelsWide, 9u);
  EXPECT_EQ(KezImage_getWrapMode(blurred), KezImageWrapMode_Repeat);
  std::vector<float> w = KezImageBlur_calculateWeightValues(KezBlurShape_Gaussian, 1);
  // The weights cover one side only, so all but the centre count twice in the normalising sum.
  double sum = w[0];
  for (size_t i = 1; i < w.size(); ++i) sum += 2 * w[i];
  std::vector<uint8_t> pixels = pixelsOf(blurred);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      int dx = std::abs(x - 4), dy = std::abs(y - 4);
      // Each axis contributes its weight over the sum, hence the division by the sum squared. For
      // radius 1 the sum is about 1, so the centre gets 255 * 0.5953 * 0.5953, about 90. The test
      // for less than 4 also keeps the index within the 4 weights.
      double expected = (dx < 4 && dy < 4) ? 255. * w[dx] * w[dy] / (sum * sum) : 0;
      std::vector<int> p = KezGlTest_pixel(pixels, 9, x, y);
      EXPECT_NEAR(p[3], expected, 2) << x << "," << y;
      // Red equals alpha because the spread white is premultiplied.
      EXPECT_NEAR(p[2], expected, 2) << x << "," << y;
    }
}

TEST_F(Blur, DirectionalBlurSmearsAlongTheDirection) {
  KezImage image = keep(dot(9, 3, 4, 1));
  struct Case {
    bool symmetric;
    double angle;
    std::vector<int> row;  // alpha along row 1
  };
  // Box with radius 2 has weights 1, 1, 1. One-sided, that is three taps of 255 / 3 = 85, from x =
  // 4 towards the angle; symmetric, it is five taps of 255 / 5 = 51, from x = 2 to 6. An angle of
  // 180 mirrors the one-sided smear.
  const Case cases[] = {
      {false, 0, {0, 0, 0, 0, 85, 85, 85, 0, 0}},
      {true, 0, {0, 0, 51, 51, 51, 51, 51, 0, 0}},
      {false, 180, {0, 0, 85, 85, 85, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    KezImage blurred = keep(
        KezImageBlur_blurDirectionally(blur_, image, nullptr, KezBlurShape_Box, c.symmetric, false, 2, 1, c.angle));
    ASSERT_NE(blurred, nullptr);
    std::vector<uint8_t> pixels = pixelsOf(blurred);
    for (int x = 0; x < 9; ++x) {
      EXPECT_NEAR(KezGlTest_pixel(pixels, 9, x, 1)[3], c.row[x], 1) << "symmetric " << c.symmetric << " x=" << x;
      // The row beside the smear must stay fully clear: nothing may leak across the direction.
      EXPECT_EQ(KezGlTest_pixel(pixels, 9, x, 0)[3], 0) << x;
    }
  }
}

TEST_F(Blur, MasksAndUniformImages) {
  KezImage image = keep(dot(9, 9, 4, 4));
  KezImage black = keep(uniform(9, 9, {0, 0, 0, 255}));
  // Lightness 0 everywhere: no blur at all.
  KezImage masked = keep(KezImageBlur_blur(blur_, image, black, KezBlurShape_Box, false, 2, 1));
  ASSERT_NE(masked, nullptr);
  EXPECT_TRUE(bytesNear(pixelsOf(masked), pixelsOf(image), 1));

  // Every shape and blur keeps a uniform image uniform (weights are normalised).
  KezImage flat = keep(uniform(12, 8, {40, 80, 160, 255}));
  KezPoint2d center = {0, 0};
  std::vector<KezImage> results = {
      keep(KezImageBlur_blur(blur_, flat, nullptr, KezBlurShape_Disc, false, 2, 1)),
      keep(KezImageBlur_blur(blur_, flat, nullptr, KezBlurShape_Linear, false, 2, 0.5)),
      keep(KezImageBlur_blurRadially(blur_, flat, nullptr, KezBlurShape_Gaussian, KezRadialBlurMode_Zoom, 2, center, 3,
                                     1, false)),
      keep(KezImageBlur_blurRadially(blur_, flat, nullptr, KezBlurShape_Box, KezRadialBlurMode_Rotate, 0, center, 2, 1,
                                     false)),
  };
  for (KezImage r : results) {
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(bytesNear(pixelsOf(r), pixelsOf(flat), 2));
  }
}

TEST_F(Blur, ZoomTapsStayOnTheLineThroughTheCentre) {
  // 16x9 with the centre on row 4: a pixel on that row spreads along it and nowhere far from it.
  KezImage image = keep(dot(16, 9, 12, 4));
  // The centre is given relative to the middle of the image, so {0, 0} puts it on row 4 of 9.
  KezPoint2d center = {0, 0};
  KezImage blurred = keep(KezImageBlur_blurRadially(blur_, image, nullptr, KezBlurShape_Box, KezRadialBlurMode_Zoom, 2,
                                                    center, 8, 1, false));
  ASSERT_NE(blurred, nullptr);
  std::vector<uint8_t> pixels = pixelsOf(blurred);
  int spread = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      int a = KezGlTest_pixel(pixels, 16, x, y)[3];
      // Rows 3 and 5 are left unchecked, which allows some spill into the direct neighbours of the
      // line.
      if (y < 3 || y > 5) {
        EXPECT_LE(a, 1) << x << "," << y;
      }
      if (y == 4 && a > 0 && x != 12) ++spread;
    }
  // Without this an unblurred copy would pass, as its other rows are clear too.
  EXPECT_GT(spread, 2);
}

TEST_F(Blur, DiscBlurReachesTheDiscOnly) {
  // Radius 2 at full quality: taps out to 2 pixels each way, weighted 1 inside the disc, 0 outside
  // and smoothly over half a pixel on each side of its edge.
  KezImage image = keep(dot(13, 13, 6, 6));
  KezImage blurred = keep(KezImageBlur_blur(blur_, image, nullptr, KezBlurShape_Disc, false, 2, 1));
  ASSERT_NE(blurred, nullptr);
  // A smooth step from 1 at distance 1.5 to 0 at 2.5. Distance 2 gives t = 0.5 and weight 0.5; a
  // tap at (2, 1), distance 2.236, gives about 0.17; the corner (2, 2) gives 0.
  auto weight = [](double dist) {
    double t = std::min(std::max((dist - 1.5) / 1.0, 0.), 1.);
    return 1 - t * t * (3 - 2 * t);
  };
  // The sum over the 5 x 5 taps is 9 + 4 * 0.5 + 8 * 0.172, about 12.4, so the centre pixel is
  // expected at 255 / 12.4, about 20.6.
  double mixSum = 0;
  for (int y = -2; y <= 2; ++y)
    for (int x = -2; x <= 2; ++x) mixSum += weight(std::hypot(x, y));
  std::vector<uint8_t> pixels = pixelsOf(blurred);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 13; ++x) {
      int dx = x - 6, dy = y - 6;
      double expected = std::abs(dx) <= 2 && std::abs(dy) <= 2 ? 255 * weight(std::hypot(dx, dy)) / mixSum : 0;
      EXPECT_NEAR(KezGlTest_pixel(pixels, 13, x, y)[3], expected, 1.5) << x << "," << y;
    }
}

// Colour mapping through a gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KezImageColorMapper.h"
#include "KezImageRenderedCopies.h"
#include "KezList_KezColor.h"
#include "KezImageTestSupport.h"

namespace {

// Runs colour mapping at two levels: the byte strip built from the gradient colours, then whole
// images mapped and read back. An image test builds a source from bytes or floats, retains it,
// maps it through a list made by colorList and compares the pixels of the result. colorList
// returns a list that already holds one retain, which the calling test has to release. Bytes are
// premultiplied and ordered blue, green, red, alpha, while a KezColor is written as straight red,
// green, blue, alpha.
KezList_KezColor colorList(const std::vector<KezColor> &colors) {
  KezList_KezColor list = KezListCreate_KezColor();
  for (const KezColor &c : colors) KezListAppendValue_KezColor(list, c);
  KezRetain(list);
  return list;
}

}  // namespace

TEST(MapColors, StripBytesArePremultipliedAndTruncated) {
  struct Case {
    KezColor color;
    std::vector<unsigned char> bgra;
  };
  const Case cases[] = {
      {{0.999f, 0, 0, 1}, {0, 0, 254, 255}},
      {{1, 0.5f, 0.25f, 0.5f}, {31, 63, 127, 127}},
      {{2, -1, NAN, 1}, {0, 0, 255, 255}},  // out of range: clamped, never wrapped
      {{1, 1, 1, 0}, {0, 0, 0, 0}},
  };
  // A byte is the clamped channel times alpha times 255 with the fraction dropped. Red 0.999 gives
  // 254.7 and so 254, and green 0.5 at alpha 0.5 gives 63.75 and so 63, where rounding would give
  // 255 and 64. NaN counts as 0.
  for (const Case &c : cases)
    EXPECT_EQ(KezImageMapColors_stripBytes({c.color}), c.bgra) << c.color.r << "," << c.color.g << "," << c.color.a;
}

TEST(MapColors, NothingToMapGivesTheImage) {
  KezImage image = imageFromBgra({0, 0, 0, 255}, 1, 1);
  KezImage_retain(image);
  KezList_KezColor empty = colorList({});
  EXPECT_EQ(KezImage_mapColors(nullptr, empty, 1), nullptr);
  // With no colours the result is the source pointer itself, not a copy, so the one release at the
  // end covers it.
  EXPECT_EQ(KezImage_mapColors(image, nullptr, 1), image);
  EXPECT_EQ(KezImage_mapColors(image, empty, 1), image);
  KezRelease(empty);
  KezImage_release(image);
}

TEST(MapColors, LuminancePicksAlongTheRamp) {
  const std::vector<uint8_t> greys = {0, 64, 128, 191, 255};
  std::vector<uint8_t> pixels;
  for (uint8_t g : greys) pixels.insert(pixels.end(), {g, g, g, 255});
  KezImage image = imageFromBgra(pixels, greys.size(), 1);
  KezImage_retain(image);

  // Black then white: the identity on greys.
  KezList_KezColor blackWhite = colorList({{0, 0, 0, 1}, {1, 1, 1, 1}});
  KezImage mapped = KezImage_mapColors(image, blackWhite, 1);
  ASSERT_NE(mapped, nullptr);
  KezImage_retain(mapped);
  EXPECT_TRUE(bytesNear(pixelsOf(mapped), pixels, 2));
  KezImage_release(mapped);

  // Red, green, blue spread evenly: luminance L lands at L x (n - 1) between neighbours.
  const std::vector<KezColor> ramp = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  KezList_KezColor list = colorList(ramp);
  mapped = KezImage_mapColors(image, list, 1);
  ASSERT_NE(mapped, nullptr);
  KezImage_retain(mapped);
  EXPECT_EQ(mapped->pixelsWide, greys.size());
  std::vector<uint8_t> out = pixelsOf(mapped);
  for (size_t i = 0; i < greys.size(); ++i) {
    // With three colours t runs from 0 to 2. Grey 64 gives about 0.5, midway between red and
    // green, and grey 191 gives about 1.5, midway between green and blue.
    double t = greys[i] / 255. * 2;
    // White gives t = 2, and ramp[a + 1] would then read past the end. Capping a at 1 leaves f =
    // 1, which still picks pure blue.
    size_t a = std::min<size_t>((size_t)t, 1);
    double f = t - (double)a;
    double r = ramp[a].r * (1 - f) + ramp[a + 1].r * f, g = ramp[a].g * (1 - f) + ramp[a + 1].g * f,
           b = ramp[a].b * (1 - f) + ramp[a + 1].b * f;
    std::vector<int> p = KezGlTest_pixel(out, (int)greys.size(), (int)i, 0);
    EXPECT_NEAR(p[0], b * 255, 3) << i;
    EXPECT_NEAR(p[1], g * 255, 3) << i;
    EXPECT_NEAR(p[2], r * 255, 3) << i;
    EXPECT_EQ(p[3], 255) << i;
  }
  KezImage_release(mapped);
  KezRelease(list);
  KezRelease(blackWhite);
  KezImage_release(image);
}

TEST(MapColors, OneColourMakesASilhouetteAndClearPixelsStayClear) {
  // Premultiplied: half-transparent orange, and a fully transparent pixel.
  KezImage image = imageFromBgra({0, 64, 128, 128, 0, 0, 0, 0}, 2, 1);
  KezImage_retain(image);
  // Both halves of the test use this list, so it is released last.
  KezList_KezColor blue = colorList({{0, 0, 1, 1}});
  KezImage mapped = KezImage_mapColors(image, blue, 1);
  ASSERT_NE(mapped, nullptr);
  KezImage_retain(mapped);
  // With a single colour the orange's luminance no longer matters. Opaque blue is scaled by the
  // source alpha, 255 x 128 / 255 = 128.
  EXPECT_TRUE(bytesNear(pixelsOf(mapped), {128, 0, 0, 128, 0, 0, 0, 0}, 1));
  KezImage_release(mapped);
  KezImage_release(image);

  // At 32 bits per channel a transparent pixel must not turn into NaN.
  auto *floats = (float *)malloc(8 * sizeof(float));
  // The first pixel is clear, so dividing its colour by its alpha would be 0 / 0. The second is
  // premultiplied: 0.25 at alpha 0.5 stands for a straight grey of 0.5.
  const float values[8] = {0, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.5f};
  std::copy(values, values + 8, floats);
  // The callback frees the buffer with free, so the buffer has to come from malloc.
  KezImage deep = KezImage_makeFromBuffer(floats, GL_RGBA, 2, 1, KezImageColorDepth_32, [](void *p) { free(p); });
  ASSERT_NE(deep, nullptr);
  KezImage_retain(deep);
  mapped = KezImage_mapColors(deep, blue, 0.5);
  ASSERT_NE(mapped, nullptr);
  KezImage_retain(mapped);
  EXPECT_EQ(KezImage_getColorDepth(mapped), KezImageColorDepth_32);
  std::vector<float> out = floatPixelsOf(mapped);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0.f) << i;
  for (float v : out) EXPECT_FALSE(std::isnan(v));
  KezImage_release(mapped);
  KezImage_release(deep);
  KezRelease(blue);
}

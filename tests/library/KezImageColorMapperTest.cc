// Colour mapping through a gradient and resizing in the four sizing modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KezImageColorMapper.h"
#include "KezImageRenderedCopies.h"
#include "KezImageResize.h"
#include "KezList_KezColor.h"
#include "KezImageTestSupport.h"

namespace {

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
  for (const Case &c : cases)
    EXPECT_EQ(KezImageMapColors_stripBytes({c.color}), c.bgra) << c.color.r << "," << c.color.g << "," << c.color.a;
}

TEST(MapColors, NothingToMapGivesTheImage) {
  KezImage image = imageFromBgra({0, 0, 0, 255}, 1, 1);
  KezImage_retain(image);
  KezList_KezColor empty = colorList({});
  EXPECT_EQ(KezImage_mapColors(nullptr, empty, 1), nullptr);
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
    double t = greys[i] / 255. * 2;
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
  KezList_KezColor blue = colorList({{0, 0, 1, 1}});
  KezImage mapped = KezImage_mapColors(image, blue, 1);
  ASSERT_NE(mapped, nullptr);
  KezImage_retain(mapped);
  EXPECT_TRUE(bytesNear(pixelsOf(mapped), {128, 0, 0, 128, 0, 0, 0, 0}, 1));
  KezImage_release(mapped);
  KezImage_release(image);

  // At 32 bits per channel a transparent pixel must not turn into NaN.
  auto *floats = (float *)malloc(8 * sizeof(float));
  const float values[8] = {0, 0, 0, 0, 0.25f, 0.25f, 0.25f, 0.5f};
  std::copy(values, values + 8, floats);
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

TEST(Resize, SizingArithmetic) {
  struct Case {
    KezSizingMode mode;
    unsigned long W, H;
    KezInteger width, height;
    KezInteger outWidth, outHeight;
    KezPoint2d scale, offset;
  };
  const Case cases[] = {
      {KezSizingMode_Fit, 100, 50, 200, 200, 200, 200, {1, 2}, {0, 0.25f}},
      {KezSizingMode_Fit, 50, 100, 200, 200, 200, 200, {2, 1}, {0.25f, 0}},
      {KezSizingMode_Fill, 100, 50, 200, 200, 200, 200, {0.5f, 1}, {-0.5f, 0}},
      {KezSizingMode_Stretch, 100, 50, 200, 300, 200, 300, {1, 1}, {0, 0}},
      {(KezSizingMode)7, 100, 50, 200, 300, 200, 300, {1, 1}, {0, 0}},
      {KezSizingMode_Proportional, 400, 200, 100, 100, 100, 50, {1, 1}, {0, 0}},
      {KezSizingMode_Proportional, 400, 200, 1000, 1000, 400, 200, {1, 1}, {0, 0}},
      {KezSizingMode_Proportional, 400, 200, 0, 100, 1, 1, {1, 1}, {0, 0}},
      {KezSizingMode_Proportional, 400, 200, -5, 100, 1, 1, {1, 1}, {0, 0}},
  };
  for (const Case &c : cases) {
    KezInteger w = c.width, h = c.height;
    KezPoint2d scale, offset;
    KezImageResize_calculate(c.mode, c.W, c.H, &w, &h, &scale, &offset);
    EXPECT_EQ(w, c.outWidth) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_EQ(h, c.outHeight) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(scale.x, c.scale.x) << c.mode;
    EXPECT_FLOAT_EQ(scale.y, c.scale.y) << c.mode;
    EXPECT_FLOAT_EQ(offset.x, c.offset.x) << c.mode;
    EXPECT_FLOAT_EQ(offset.y, c.offset.y) << c.mode;
  }
}

TEST(Resize, FitBordersFillCropsAndRectanglesAreRead) {
  KezImageResize resize = KezImageResize_make();
  ASSERT_NE(resize, nullptr);
  KezRetain(resize);
  // Columns green, red, blue, green, opaque.
  std::vector<uint8_t> columns;
  for (int y = 0; y < 2; ++y)
    columns.insert(columns.end(), {0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255});
  KezImage image = imageFromBgra(columns, 4, 2);
  KezImage_retain(image);

  KezImage fit = KezImageResize_resize(image, resize, KezSizingMode_Fit, 8, 8);
  ASSERT_NE(fit, nullptr);
  KezImage_retain(fit);
  EXPECT_EQ(fit->glInternalFormat, (GLuint)GL_RGBA);
  std::vector<uint8_t> pixels = pixelsOf(fit);
  for (int y = 0; y < 8; ++y) {
    bool inside = y >= 2 && y <= 5;
    EXPECT_EQ(KezGlTest_pixel(pixels, 8, 0, y)[3], inside ? 255 : 0) << y;
    EXPECT_EQ(KezGlTest_pixel(pixels, 8, 7, y)[3], inside ? 255 : 0) << y;
  }
  KezImage_release(fit);

  KezImage fill = KezImageResize_resize(image, resize, KezSizingMode_Fill, 2, 2);
  ASSERT_NE(fill, nullptr);
  KezImage_retain(fill);
  pixels = pixelsOf(fill);
  EXPECT_EQ(KezGlTest_pixel(pixels, 2, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(KezGlTest_pixel(pixels, 2, 1, 1), (std::vector<int>{255, 0, 0, 255}));
  KezImage_release(fill);

  KezImage proportional = KezImageResize_resize(image, resize, KezSizingMode_Proportional, 2, 2);
  ASSERT_NE(proportional, nullptr);
  KezImage_retain(proportional);
  EXPECT_EQ(proportional->pixelsWide, 2u);
  EXPECT_EQ(proportional->pixelsHigh, 1u);
  KezImage_release(proportional);

  KezImage rectangle = KezImage_makeGlTextureRectangleCopy(image);
  ASSERT_NE(rectangle, nullptr);
  KezImage_retain(rectangle);
  KezImage stretched = KezImageResize_resize(rectangle, resize, KezSizingMode_Stretch, 4, 2);
  ASSERT_NE(stretched, nullptr);
  KezImage_retain(stretched);
  EXPECT_EQ(stretched->glTextureTarget, (GLuint)GL_TEXTURE_2D);
  EXPECT_TRUE(bytesNear(pixelsOf(stretched), columns, 1));
  KezImage_release(stretched);
  KezImage_release(rectangle);

  EXPECT_EQ(KezImageResize_resize(nullptr, resize, KezSizingMode_Fit, 8, 8), nullptr);
  for (auto [w, h] : {std::pair<KezInteger, KezInteger>{-8, 8}, {8, 0}, {70000, 2}}) {
    KezLogCapture log;
    EXPECT_EQ(KezImageResize_resize(image, resize, KezSizingMode_Stretch, w, h), nullptr) << w << "x" << h;
    EXPECT_TRUE(log.contains("Error:")) << w << "x" << h;
  }
  image->glTextureTarget = GL_TEXTURE_3D;
  {
    KezLogCapture log;
    EXPECT_EQ(KezImageResize_resize(image, resize, KezSizingMode_Fit, 8, 8), nullptr);
    EXPECT_TRUE(log.contains("Error: Unknown texture target GL_TEXTURE_3D."));
  }
  image->glTextureTarget = GL_TEXTURE_2D;
  KezImage_release(image);
  KezRelease(resize);
}

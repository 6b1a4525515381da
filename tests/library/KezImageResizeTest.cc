// Resizing in the four sizing modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "KezImageRenderedCopies.h"
#include "KezImageResize.h"
#include "KezImageTestSupport.h"

// Checks first the arithmetic that turns a sizing mode, a source size and a requested size into an
// output size, scale and offset, then real images resized and read back. The calculation
// overwrites the width and height it is given, so each case passes copies. One resizer serves all
// modes of the image test, with both two-dimensional and rectangle sources, before the refused
// inputs are tried.
TEST(Resize, SizingArithmetic) {
  struct Case {
    KezSizingMode mode;
    unsigned long W, H;
    KezInteger width, height;
    KezInteger outWidth, outHeight;
    KezPoint2d scale, offset;
  };
  // Scale is the output's extent over the drawn image's, and offset is (1 - 1 / scale) / 2. Fit
  // draws 100x50 as 200x100 in 200x200, so y has scale 2 and a border of 0.25 at each end. Fill
  // draws it as 400x200, so x has scale 0.5 and offset -0.5, half an output width cut from each
  // side.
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
  // An unknown mode acts as Stretch. Proportional shrinks the output instead of adding borders:
  // 400x200 within 100x100 becomes 100x50. It does not enlarge, and a zero or negative width gives
  // 1x1.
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
    // The 4x2 image is drawn as 8x4, leaving (8 - 4) / 2 = 2 clear rows below and above, so rows 2
    // to 5 are opaque.
    bool inside = y >= 2 && y <= 5;
    EXPECT_EQ(KezGlTest_pixel(pixels, 8, 0, y)[3], inside ? 255 : 0) << y;
    EXPECT_EQ(KezGlTest_pixel(pixels, 8, 7, y)[3], inside ? 255 : 0) << y;
  }
  KezImage_release(fit);

  KezImage fill = KezImageResize_resize(image, resize, KezSizingMode_Fill, 2, 2);
  ASSERT_NE(fill, nullptr);
  KezImage_retain(fill);
  pixels = pixelsOf(fill);
  // Filling 2x2 from 4x2 needs no scaling and cuts one column from each side, which leaves the red
  // and blue columns.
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
  // The size is unchanged, so the bytes can be compared directly with the source's.
  EXPECT_TRUE(bytesNear(pixelsOf(stretched), columns, 1));
  KezImage_release(stretched);
  KezImage_release(rectangle);

  EXPECT_EQ(KezImageResize_resize(nullptr, resize, KezSizingMode_Fit, 8, 8), nullptr);
  // Stretch keeps the requested size as it is, so these values reach the size check, whereas
  // Proportional turns a width of 0 or -5 into 1x1.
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
  // The true target is restored before the image is released.
  image->glTextureTarget = GL_TEXTURE_2D;
  KezImage_release(image);
  KezRelease(resize);
}

// The image renderer and the rendered copies of images, read back from the headless context.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KezGlPool.h"
#include "KezImageRenderedCopies.h"
#include "KezImageRenderer.h"
#include "KezShader.h"
#include "KezImageTestSupport.h"

namespace {

// Renders small images from shaders and copies of images, then compares their size, format, scale
// and colours with expected values. A test retains its shader or source image, renders, retains
// the result it wants to inspect and releases what it holds at the end. Tests of the lower-level
// draw call deal in raw texture names, which go back to the texture pool under the same target,
// format and size they were obtained with. The callback list is shared by all tests: the
// registration function defined here appends to it, so a test that counts registrations must clear
// it first.
std::vector<void (*)(void)> &finiCallbacks() {
  static std::vector<void (*)(void)> callbacks;
  return callbacks;
}

KezColor rgba(float r, float g, float b, float a) { return KezColor{r, g, b, a}; }

// A 2x2 image: bottom row red, green; top row blue, white (all opaque).
const std::vector<uint8_t> kQuadrants = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};

// Reverses the order of the rows and leaves the pixels within a row alone, at four bytes a pixel.
// For a 2x2 image, bytes 0 to 7 move to 8 to 15 and the other way round. The input must hold width
// x height x 4 bytes.
std::vector<uint8_t> flippedRows(const std::vector<uint8_t> &pixels, int width, int height) {
  std::vector<uint8_t> out(pixels.size());
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels.begin() + (size_t)y * width * 4, width * 4, out.begin() + (size_t)(height - 1 - y) * width * 4);
  return out;
}

/// A shader whose fragment stage does not compile.
KezShader brokenShader() {
  // The fragment source uses the undeclared name nope, so the GLSL compiler rejects it. No retain
  // is taken here; the caller takes its own.
  KezShader shader = KezShader_make("broken");
  KezShader_addSource(shader, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = nope; }");
  return shader;
}

}  // namespace

// The renderer registers its finalisation through the executable's own registration function.
extern "C" void kezAddCompositionFiniCallback(void *, void (*callback)(void)) { finiCallbacks().push_back(callback); }

TEST(ImageRenderer, ZeroSizeGivesNothing) {
  KezShader shader = KezShader_makeUnlitColorShader(rgba(1, 0, 0, 1));
  KezShader_retain(shader);
  KezLogCapture log;
  EXPECT_EQ(KezImageRenderer_render(shader, 0, 4, KezImageColorDepth_8), nullptr);
  EXPECT_EQ(KezImageRenderer_render(shader, 4, 0, KezImageColorDepth_8), nullptr);
  // The lower-level call returns a texture name, so its empty result is 0 instead of null.
  EXPECT_EQ(KezImageRenderer_draw_internal(shader, 0, 0, KezImageColorDepth_8, false, false, 0, nullptr), 0u);
  // An empty size is a quiet no-op, unlike an oversized one, which must log an error.
  EXPECT_TRUE(log.lines().empty());
  KezShader_release(shader);
}

TEST(ImageRenderer, SizesBeyondThePoolsOrTheGlLimitAreRefused) {
  KezShader shader = KezShader_makeUnlitColorShader(rgba(1, 0, 0, 1));
  KezShader_retain(shader);
  // Cut to 16 bits, 65536 would turn into 0 and 70000 into a plausible 4464, so they must be
  // refused before any narrowing. 20000 does fit in 16 bits, so its refusal depends on the texture
  // limit of the GL context.
  for (unsigned side : {65536u, 70000u, 20000u}) {
    // A fresh capture for each size keeps the message of an earlier size from satisfying the
    // check.
    KezLogCapture log;
    EXPECT_EQ(KezImageRenderer_render(shader, side, 2, KezImageColorDepth_8), nullptr) << side;
    // Here the large side is the height and the target is a rectangle texture, so both dimensions
    // are checked.
    EXPECT_EQ(KezImageRenderer_draw_internal(shader, 2, side, KezImageColorDepth_8, true, true, 0, nullptr), 0u);
    EXPECT_TRUE(log.contains("Error: Can't render an image of")) << side;
  }
  KezShader_release(shader);
}

TEST(ImageRenderer, OpaqueShadersDrawRgbAndTranslucentOnesClearFirst) {
  struct Case {
    KezColor color;
    GLuint internalFormat;
    std::vector<int> bgra;
  };
  // An opaque colour needs no alpha channel, so the texture is GL_RGB and alpha reads back as 255.
  // Half-transparent red is stored as 0.5 x 255 = 127.5, which the tolerance of 1 accepts as 127
  // or 128.
  const Case cases[] = {
      {rgba(1, 0, 0, 1), GL_RGB, {0, 0, 255, 255}},
      {rgba(1, 0, 0, 0.5f), GL_RGBA, {0, 0, 128, 128}},  // premultiplied, nothing of the white below
  };
  for (const Case &c : cases) {
    // Leave a nearly white texture of the same size and format in the pool first.
    KezShader white = KezShader_makeUnlitColorShader(rgba(1, 1, 1, 0.99f));
    KezShader_retain(white);
    KezImage before = KezImageRenderer_render(white, 3, 2, KezImageColorDepth_8);
    KezImage_retain(before);
    // The release makes the white texture available for reuse by the next render. Its alpha of
    // 0.99 makes it GL_RGBA, matching the translucent case. Without a clear, blending
    // half-transparent red over it would leave about 126 in green and blue instead of 0.
    KezImage_release(before);
    KezShader_release(white);

    KezShader shader = KezShader_makeUnlitColorShader(c.color);
    KezShader_retain(shader);
    KezImage image = KezImageRenderer_draw(nullptr, shader, 3, 2, KezImageColorDepth_8);
    ASSERT_NE(image, nullptr);
    KezImage_retain(image);
    EXPECT_EQ(image->glInternalFormat, c.internalFormat);
    EXPECT_EQ(image->glTextureTarget, (GLuint)GL_TEXTURE_2D);
    EXPECT_EQ(image->pixelsWide, 3u);
    EXPECT_EQ(image->pixelsHigh, 2u);
    // A plain colour shader has no image to take a scale from, so the scale is 1.
    EXPECT_EQ(image->scaleFactor, 1.f);
    std::vector<uint8_t> pixels = pixelsOf(image);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        std::vector<int> p = KezGlTest_pixel(pixels, 3, x, y);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], c.bgra[i], 1) << x << "," << y << " channel " << i;
      }
    KezImage_release(image);
    KezShader_release(shader);
  }
}

TEST(ImageRenderer, ColourDepthsChooseFloatFormats) {
  KezShader shader = KezShader_makeUnlitColorShader(rgba(0.25f, 0.5f, 1, 0.5f));
  KezShader_retain(shader);
  const std::pair<KezImageColorDepth, GLuint> cases[] = {{KezImageColorDepth_16, GL_RGBA16F},
                                                         {KezImageColorDepth_32, GL_RGBA32F}};
  for (auto [depth, format] : cases) {
    KezImage image = KezImageRenderer_render(shader, 2, 2, depth);
    ASSERT_NE(image, nullptr);
    KezImage_retain(image);
    EXPECT_EQ(image->glInternalFormat, format);
    std::vector<float> values = floatPixelsOf(image);
    // Floats are read back red first, unlike the bytes, and premultiplied: 0.25 x 0.5 = 0.125, 0.5
    // x 0.5 = 0.25 and 1 x 0.5 = 0.5.
    EXPECT_NEAR(values[0], 0.125f, 1e-3);
    EXPECT_NEAR(values[1], 0.25f, 1e-3);
    EXPECT_NEAR(values[2], 0.5f, 1e-3);
    EXPECT_NEAR(values[3], 0.5f, 1e-3);
    KezImage_release(image);
  }
  KezShader_release(shader);
}

TEST(ImageRenderer, ScaleFactorComesFromTheFirstImageUniform) {
  KezImage source = imageFromBgra(kQuadrants, 2, 2);
  KezImage_retain(source);
  // A value other than 1 is needed here, because 1 is also what a shader without an image gives.
  source->scaleFactor = 2;
  KezShader shader = KezShader_makeUnlitAlphaPassthruImageShader(source, false);
  KezShader_retain(shader);
  KezImage image = KezImageRenderer_render(shader, 2, 2, KezImageColorDepth_8);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  EXPECT_EQ(image->scaleFactor, 2.f);
  // The output has the source's pixel size, so pixels correspond one to one. The scale factor is
  // carried along and does not change the size.
  EXPECT_TRUE(bytesNear(pixelsOf(image), kQuadrants, 1));
  KezImage_release(image);
  KezShader_release(shader);
  KezImage_release(source);
}

TEST(ImageRenderer, IntoTheCallersTextureOrARectangle) {
  KezShader shader = KezShader_makeUnlitColorShader(rgba(0, 1, 0, 1));
  KezShader_retain(shader);
  GLuint own = 0;
  // GL calls need a current context, so the texture is obtained inside the block and its name
  // carried out through own.
  KezGlContext_perform([&](KezGlContextObj context) {
    own = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 2, 2, GL_BGRA, nullptr);
  });
  ASSERT_NE(own, 0u);
  // Given a texture, the call draws into it and returns the same name. The test still owns it and
  // hands it back to the pool below.
  EXPECT_EQ(KezImageRenderer_draw_internal(shader, 2, 2, KezImageColorDepth_8, false, false, own, nullptr), own);
  EXPECT_EQ(KezGlTest_pixel(KezGlTest_readTextureInBlock(GL_TEXTURE_2D, own, 2, 2), 2, 1, 1),
            (std::vector<int>{0, 255, 0, 255}));

  GLuint format = 0;
  // With 0 for the texture, the renderer obtains one itself and reports its internal format
  // through the last argument. The caller needs that format to return the texture to the pool.
  GLuint rectangle = KezImageRenderer_draw_internal(shader, 3, 1, KezImageColorDepth_8, false, true, 0, &format);
  ASSERT_NE(rectangle, 0u);
  EXPECT_EQ(format, (GLuint)GL_RGB);
  EXPECT_EQ(KezGlTest_pixel(KezGlTest_readTextureInBlock(GL_TEXTURE_RECTANGLE, rectangle, 3, 1), 3, 2, 0),
            (std::vector<int>{0, 255, 0, 255}));
  // The format has to be the reported GL_RGB. The test's own texture below was obtained as
  // GL_RGBA, although the same opaque shader drew into it.
  KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, GL_RGB, 3, 1, rectangle);
  KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 2, 2, own);
  KezShader_release(shader);
}

TEST(ImageRenderer, AFailedShaderLeavesTheCallersTextureAndTheFramebufferAlone) {
  KezShader green = KezShader_makeUnlitColorShader(rgba(0, 1, 0, 1));
  KezShader_retain(green);
  GLuint own = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    own = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 2, 2, GL_BGRA, nullptr);
  });
  // Gives the texture known green contents. The last pixel check means something only if this draw
  // worked, hence the assertion.
  ASSERT_EQ(KezImageRenderer_draw_internal(green, 2, 2, KezImageColorDepth_8, false, false, own, nullptr), own);

  KezShader broken = brokenShader();
  KezShader_retain(broken);
  {
    KezLogCapture log;
    // The result is 0 and not own, so a caller can tell failure from success even when it supplied
    // the texture.
    EXPECT_EQ(KezImageRenderer_draw_internal(broken, 2, 2, KezImageColorDepth_8, false, false, own, nullptr), 0u);
    EXPECT_EQ(KezImageRenderer_render(broken, 2, 2, KezImageColorDepth_8), nullptr);
    EXPECT_EQ(KezImageRenderer_draw_internal(broken, 2, 2, KezImageColorDepth_8, true, true, 0, nullptr), 0u);
  }
  // GL does not report -1 as a framebuffer name, so a query that never ran cannot pass for the
  // default framebuffer, 0.
  GLint framebuffer = -1;
  KezGlContext_perform([&](KezGlContextObj) { glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer); });
  EXPECT_EQ(framebuffer, 0);
  // Still green, so the failed draws neither cleared the texture nor drew over it.
  EXPECT_EQ(KezGlTest_pixel(KezGlTest_readTextureInBlock(GL_TEXTURE_2D, own, 2, 2), 2, 0, 0),
            (std::vector<int>{0, 255, 0, 255}));
  KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 2, 2, own);
  KezShader_release(broken);
  KezShader_release(green);
}

TEST(ImageRenderer, FiniIsRegisteredAndARenderAfterItStillWorks) {
  KezShader shader = KezShader_makeUnlitColorShader(rgba(0, 0, 1, 1));
  KezShader_retain(shader);
  // Earlier tests may already have made the renderer register its callback. Finalising first and
  // clearing the list afterwards means that the single entry counted below comes from the render
  // that follows.
  KezImageRenderer_fini();
  finiCallbacks().clear();
  KezImage image = KezImageRenderer_render(shader, 1, 1, KezImageColorDepth_8);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(image), 1, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  // Asserted, not just expected, because the next check indexes the list.
  ASSERT_EQ(finiCallbacks().size(), 1u);
  EXPECT_EQ(finiCallbacks()[0], &KezImageRenderer_fini);
  KezImage_release(image);
  KezShader_release(shader);
}

TEST(ImageRenderedCopies, CopiesFlipResizeAndKeepTheSource) {
  KezImage source = imageFromBgra(kQuadrants, 2, 2);
  KezImage_retain(source);
  // A width and height of 0 keep the source's size.
  KezImage copy = KezImage_makeCopy(source, false, 0, 0, false);
  KezImage flipped = KezImage_makeCopy(source, true, 0, 0, false);
  KezImage larger = KezImage_makeCopy(source, false, 4, 6, false);
  ASSERT_TRUE(copy && flipped && larger);
  KezImage_retain(copy);
  KezImage_retain(flipped);
  KezImage_retain(larger);
  EXPECT_TRUE(bytesNear(pixelsOf(copy), kQuadrants, 1));
  EXPECT_TRUE(bytesNear(pixelsOf(flipped), flippedRows(kQuadrants, 2, 2), 1));
  EXPECT_EQ(larger->pixelsWide, 4u);
  EXPECT_EQ(larger->pixelsHigh, 6u);
  // Only corners are compared, since pixels nearer the middle of an enlarged image may be blends
  // of neighbours. Row 0 is the bottom, so this corner is red and the opposite one is white.
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(larger), 4, 0, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(larger), 4, 3, 5), (std::vector<int>{255, 255, 255, 255}));

  // Through a rectangle texture and back.
  KezImage rectangle = KezImage_makeGlTextureRectangleCopy(source);
  ASSERT_NE(rectangle, nullptr);
  KezImage_retain(rectangle);
  EXPECT_EQ(rectangle->glTextureTarget, (GLuint)GL_TEXTURE_RECTANGLE);
  EXPECT_TRUE(bytesNear(pixelsOf(rectangle), kQuadrants, 1));
  // Rectangle textures are sampled by pixel coordinates and not from 0 to 1, so flipping one is a
  // case of its own.
  KezImage back = KezImage_makeCopy(rectangle, true, 0, 0, false);
  ASSERT_NE(back, nullptr);
  KezImage_retain(back);
  EXPECT_EQ(back->glTextureTarget, (GLuint)GL_TEXTURE_2D);
  EXPECT_TRUE(bytesNear(pixelsOf(back), flippedRows(kQuadrants, 2, 2), 1));

  for (KezImage i : {copy, flipped, larger, rectangle, back}) KezImage_release(i);
  KezImage_release(source);
}

TEST(ImageRenderedCopies, ForcedAlphaAndUnknownTargets) {
  KezImage opaque = KezImage_makeColorImage(rgba(1, 1, 0, 1), 2, 2);
  ASSERT_NE(opaque, nullptr);
  KezImage_retain(opaque);
  EXPECT_EQ(opaque->glInternalFormat, (GLuint)GL_RGB);
  // The last argument asks for an alpha channel. An opaque source would otherwise need only
  // GL_RGB, as the check above shows.
  KezImage forced = KezImage_makeCopy(opaque, false, 0, 0, true);
  ASSERT_NE(forced, nullptr);
  KezImage_retain(forced);
  EXPECT_EQ(forced->glInternalFormat, (GLuint)GL_RGBA);
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(forced), 2, 1, 1), (std::vector<int>{0, 255, 255, 255}));
  KezImage_release(forced);

  // Only the field changes; the GL texture behind it is still two-dimensional.
  opaque->glTextureTarget = GL_TEXTURE_3D;
  {
    KezLogCapture log;
    EXPECT_EQ(KezImage_makeCopy(opaque, false, 0, 0, false), nullptr);
    EXPECT_TRUE(log.contains("Error: Unknown glTextureTarget GL_TEXTURE_3D"));
  }
  // Put back before the release, so that the image is released with the target its texture really
  // has.
  opaque->glTextureTarget = GL_TEXTURE_2D;
  KezImage_release(opaque);
  EXPECT_EQ(KezImage_makeCopy(nullptr, false, 0, 0, false), nullptr);
  EXPECT_EQ(KezImage_makeGlTextureRectangleCopy(nullptr), nullptr);
}

TEST(ImageRenderedCopies, ColourImagesFromJson) {
  struct json_object *js = json_tokener_parse(
      "{\"pixelsWide\": 4, \"pixelsHigh\": 2, \"scaleFactor\": 2, \"color\": [1, 0, 0, 1]}");
  // Passing 0 for both dimensions leaves the size to the JSON.
  KezImage image = KezImage_makeFromJsonWithDimensions(js, 0, 0);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  EXPECT_EQ(image->pixelsWide, 4u);
  EXPECT_EQ(image->pixelsHigh, 2u);
  // The JSON's scaleFactor of 2 does not reach a colour image, whose scale stays 1.
  EXPECT_EQ(image->scaleFactor, 1.f);
  EXPECT_EQ(KezGlTest_pixel(pixelsOf(image), 4, 3, 1), (std::vector<int>{0, 0, 255, 255}));
  KezImage_release(image);
  json_object_put(js);

  js = json_tokener_parse("{\"pixelsWide\": 4, \"pixelsHigh\": 0, \"color\": [1, 0, 0, 1]}");
  // One zero side is enough to give no image, even with a valid colour.
  EXPECT_EQ(KezImage_makeFromJsonWithDimensions(js, 0, 0), nullptr);
  json_object_put(js);
}

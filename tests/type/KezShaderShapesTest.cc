// More built-in shaders drawn over a frame: checkerboard, gradients, shapes and lighting,
// against values computed from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KezList_KezColor.h"
#include "KezShader.h"
#include "KezShaderTestSupport.h"

namespace {

// Ties a shader's reference to a scope, so that an early return from a failed ASSERT still
// releases it.
struct Held {
  KezShader shader;
  explicit Held(KezShader s) : shader(s) { KezShader_retain(s); }
  ~Held() { KezShader_release(shader); }
};

KezColor rgba(float r, float g, float b, float a) { return KezColor{r, g, b, a}; }

// The same curve as GLSL's smoothstep, in double precision. The edges must differ, as their
// distance is the divisor. For example, 0.25 between 0 and 1 gives 0.0625 · 2.5 = 0.15625.
double smoothstep(double e0, double e1, double x) {
  double t = std::clamp((x - e0) / (e1 - e0), 0., 1.);
  return t * t * (3 - 2 * t);
}

// The black-to-white strip's value at gradient position x (eased, then linearly filtered).
double gradientValue(double x) {
  double eased = std::floor(x) + smoothstep(0, 1, x - std::floor(x));
  eased = std::clamp(eased, 0., 1.);
  // The strip has 17 texels and so 16 intervals. Capping k at 15 keeps k + 1 on the strip: at the
  // far end t = 16 gives k = 15 and f = 1, which is the last texel alone.
  double t = eased * 16;
  int k = std::min((int)std::floor(t), 15);
  double f = t - k;
  // Texels are truncated, not rounded: the middle one is 0.5 · 255 = 127.5 and is stored as 127.
  auto texel = [](int i) { return i >= 16 ? 255. : std::trunc(i * 0.0625 * 255); };
  return (1 - f) * texel(k) + f * texel(k + 1);
}

// The list is returned without being retained; each caller retains it before use and releases it
// at the end.
KezList_KezColor blackToWhite() {
  KezList_KezColor colors = KezListCreate_KezColor();
  KezListAppendValue_KezColor(colors, rgba(0, 0, 0, 1));
  KezListAppendValue_KezColor(colors, rgba(1, 1, 1, 1));
  return colors;
}

}  // namespace

TEST(GpuShaderShapes, CheckerboardFollowsItsFormula) {
  const int size = 16;
  auto pixels = gpuTypesDraw(KezShader_makeDefaultShader(), KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
  ASSERT_FALSE(pixels.empty());
  // The width of one pixel measured in pattern periods: 8 periods over 16 pixels make 0.5.
  double filterWidth = 1. / size * 8;
  for (int y : {1, 6, 11})
    for (int x : {0, 3, 9, 14}) {
      double u = (x + 0.5) / size, v = (y + 0.5) / size;
      // The two square colours both vary with position; the second is the first darkened by 0.25
      // in each channel.
      double c0[3] = {1 - u, v, 1}, c1[3] = {0.75 - u, v - 0.25, 0.75};
      double cu = u * 8 - std::floor(u * 8), cv = v * 8 - std::floor(v * 8);
      // A softened square wave along one axis. For x = 0, u · 8 = 0.25, halfway down the edge that
      // starts at 0, so px is 0 + (1 − 0.5) = 0.5.
      double px = smoothstep(0.5, filterWidth + 0.5, cu) + (1 - smoothstep(0, filterWidth, cu));
      double py = smoothstep(0.5, filterWidth + 0.5, cv) + (1 - smoothstep(0, filterWidth, cv));
      // Reaches 1 where both waves agree and 0 where they are opposite, which is what alternates
      // the squares.
      double m = px * py + (1 - px) * (1 - py);
      std::vector<int> p = KezGlTest_pixel(pixels, size, x, y);
      for (int ch = 0; ch < 3; ++ch) {
        // The mix can fall below zero: at y = 1, v is 0.09375, so green runs from 0.09375 to
        // −0.15625 and its midpoint −0.03125 is clamped to 0.
        double expected = std::clamp(c0[ch] + (c1[ch] - c0[ch]) * m, 0., 1.) * 255;
        // Expected channels run R, G, B but pixels are stored B, G, R, hence 2 − ch.
        EXPECT_NEAR(p[2 - ch], expected, 2) << x << "," << y << " channel " << ch;
      }
      EXPECT_EQ(p[3], 255);
    }
}

TEST(GpuShaderShapes, LinearGradientRunsFromStartToEnd) {
  KezList_KezColor colors = blackToWhite();
  KezList_KezColor_retain(colors);
  Held s(KezShader_makeLinearGradientShader());
  // The end points −1 and 1 are the left and right edges of the quad, so a pixel's gradient
  // position is simply its centre divided by the width.
  KezShader_setLinearGradientShaderValues(s.shader, colors, KezPoint2d{-1, 0}, KezPoint2d{1, 0}, 1, 0);
  const int size = 16;
  auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, 4);
  ASSERT_FALSE(pixels.empty());
  for (int x = 0; x < size; ++x) {
    std::vector<int> p = KezGlTest_pixel(pixels, size, x, 2);
    EXPECT_NEAR(p[2], gradientValue((x + 0.5) / size), 2) << x;
    EXPECT_EQ(p[3], 255);
  }
  KezList_KezColor_release(colors);
}

TEST(GpuShaderShapes, RadialGradientGrowsFromTheCentre) {
  KezList_KezColor colors = blackToWhite();
  KezList_KezColor_retain(colors);
  Held s(KezShader_makeRadialGradientShader());
  KezShader_setRadialGradientShaderValues(s.shader, colors, KezPoint2d{0, 0}, 2, 16, 16, 0);
  const int size = 16;
  auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
  ASSERT_FALSE(pixels.empty());
  // These pixels run right from the centre along one row. Even at x = 15 the distance is only
  // about 0.47, so the values come from the darker half of the gradient.
  for (int x : {8, 10, 13, 15}) {
    double u = (x + 0.5) / size, v = (8 + 0.5) / size;
    double distance = std::hypot(u - 0.5, v - 0.5);  // radius 2 in scene units is 1 in texture units
    // One channel is enough, as a black-to-white gradient is grey.
    EXPECT_NEAR(KezGlTest_pixel(pixels, size, x, 8)[1], gradientValue(distance), 2) << x;
  }
  KezList_KezColor_release(colors);
}

TEST(GpuShaderShapes, RoundedRectangleAndCheckmark) {
  const int size = 32;
  {
    Held s(KezShader_makeUnlitRoundedRectangleShader(rgba(0, 1, 0, 1), 1, 0, 1));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
    // A quarter to three quarters of 32 pixels is 8 to 23, so (17, 19) is inside while (2, 2) and
    // (28, 16) are outside.
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 17, 19), (std::vector<int>{0, 255, 0, 255}));  // inside 0.25..0.75
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 2, 2), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 28, 16), (std::vector<int>{0, 0, 0, 0}));
  }
  {
    Held s(KezShader_makeUnlitCheckmarkShader(rgba(1, 0, 0, 1), rgba(0, 0, 1, 1), 0.01f));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 11, 9), (std::vector<int>{0, 0, 255, 255}));  // inside the tick
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 29, 3), (std::vector<int>{0, 0, 0, 0}));
  }
  {
    Held s(KezShader_makeUnlitRoundedRectangleTrackShader(rgba(0, 0, 1, 1), rgba(1, 0, 0, 1), 1, 0, 1, true, 0.5));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
    // Progress 0.5 ends at pixel 16. Pixel 10 shows the second colour, red, as the filled part,
    // and pixel 21 shows the first colour, blue, as the track.
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 10, 16), (std::vector<int>{0, 0, 255, 255}));  // before the progress
    EXPECT_EQ(KezGlTest_pixel(pixels, size, 21, 16), (std::vector<int>{255, 0, 0, 255}));  // after it
  }
}

TEST(GpuShaderShapes, LitColourAddsAmbientAndPointLights) {
  // The black specular colour removes highlights, leaving only the red surface colour times the
  // light.
  Held s(KezShader_makeLitColorShader(rgba(1, 0, 0, 1), rgba(0, 0, 0, 1), 0.5));
  KezShader_setUniform_KezColor(s.shader, "ambientColor", rgba(1, 1, 1, 1));
  KezShader_setUniform_KezReal(s.shader, "ambientBrightness", 0.25);
  const int size = 16;
  auto ambientOnly = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
  // White ambient light at 0.25 gives 0.25 · 255 = 63.75, rounded to 64.
  EXPECT_NEAR(KezGlTest_pixel(ambientOnly, size, 12, 8)[2], 64, 1);

  // Ambient light goes back to 0 so that the second frame holds the point light alone.
  KezShader_setUniform_KezReal(s.shader, "ambientBrightness", 0);
  KezShader_setUniform_KezInteger(s.shader, "pointLightCount", 1);
  KezShader_setUniform_KezColor(s.shader, "pointLights[0].color", rgba(1, 1, 1, 1));
  KezShader_setUniform_KezReal(s.shader, "pointLights[0].brightness", 1);
  KezShader_setUniform_KezPoint3d(s.shader, "pointLights[0].position", KezPoint3d_make(0, 0, 1));
  KezShader_setUniform_KezReal(s.shader, "pointLights[0].range", 10);
  KezShader_setUniform_KezReal(s.shader, "pointLights[0].sharpness", 1);
  auto lit = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), size, size);
  double x = (12.5 / size) * 2 - 1, y = (8.5 / size) * 2 - 1;
  // The surface faces +z and the light is 1 above its centre, so the cosine is 1 over the distance
  // to the light. Here x = 0.5625 and y = 0.0625 give about 0.87, or a red value near 222.
  double lambert = 1 / std::sqrt(x * x + y * y + 1);
  std::vector<int> p = KezGlTest_pixel(lit, size, 12, 8);
  EXPECT_NEAR(p[2], lambert * 255, 2);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[3], 255);
}

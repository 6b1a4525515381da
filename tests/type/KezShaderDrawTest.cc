// Built-in shaders drawn over a small frame, checked against the colours their definitions give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezGradientNoiseCommon.h"
#include "KezImage.h"
#include "KezShader.h"
#include "KezShaderTestSupport.h"

namespace {

// Takes one reference when built and gives it back when the scope ends, so the shader is released
// even if a failed ASSERT returns early from the test.
struct Held {
  KezShader shader;
  explicit Held(KezShader s) : shader(s) { KezShader_retain(s); }
  ~Held() { KezShader_release(shader); }
};

KezColor rgba(float r, float g, float b, float a) { return KezColor{r, g, b, a}; }

// Expected values come in B, G, R, A order and must number at least four. The ASSERT on an empty
// frame leaves only this helper, before the pixel lookup; the calling test goes on. The default
// tolerance of 1 allows for rounding to 8 bits.
void expectPixel(const std::vector<uint8_t> &pixels, int width, int x, int y, std::vector<int> bgra, int tolerance = 1) {
  ASSERT_FALSE(pixels.empty());
  std::vector<int> p = KezGlTest_pixel(pixels, width, x, y);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], bgra[i], tolerance) << "pixel (" << x << ", " << y << ") channel " << i;
}

// A 4 × 4 image whose pixel (x, y) is B = 60x, G = 60y, R = 200, A = 255.
KezImage gradientImage() {
  // 4 × 4 pixels of 4 bytes make 64. The buffer passes to the image, whose callback frees it, so
  // it must come from malloc and not be freed here.
  auto *pixels = (uint8_t *)malloc(64);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t *p = pixels + (y * 4 + x) * 4;
      // The factor 60 keeps the largest value, 60 · 3 = 180, within a byte and gives each column
      // its own blue and each row its own green, so a wrong column, row or flip shows in the
      // colour.
      p[0] = (uint8_t)(60 * x), p[1] = (uint8_t)(60 * y), p[2] = 200, p[3] = 255;
    }
  return KezImage_makeFromBuffer(pixels, GL_BGRA, 4, 4, KezImageColorDepth_8, [](void *p) { free(p); });
}

// A rectangle texture with the same pixels as gradientImage (delete it with glDeleteTextures).
GLuint makeRectangleTexture() {
  // Filled in by the block below through the reference capture, so the return relies on
  // KezGlContext_perform having finished the block.
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj) {
    uint8_t pixels[64];
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t *p = pixels + (y * 4 + x) * 4;
        p[0] = (uint8_t)(60 * x), p[1] = (uint8_t)(60 * y), p[2] = 200, p[3] = 255;
      }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    // The source format is GL_BGRA, so byte 0 of each pixel lands in the blue channel although the
    // texture itself is stored as RGBA.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // Nearest filtering returns a texel's exact value, with no blending between neighbours that
    // would blur the expected colours.
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  return texture;
}

}  // namespace

TEST(GpuShaderDraw, UnlitColourFillsTheFramePremultiplied) {
  // Colour is multiplied by alpha before it is written: red 1 · 0.5 gives 128, green 0.5 · 0.5
  // gives 64, and alpha stays at 128.
  Held s(KezShader_makeUnlitColorShader(rgba(1, 0.5f, 0, 0.5f)));
  auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 8, 8);
  expectPixel(pixels, 8, 0, 0, {0, 64, 128, 128});
  // Together with (0, 0) this is the opposite corner, so the quad has to reach across the whole
  // frame.
  expectPixel(pixels, 8, 7, 7, {0, 64, 128, 128});
}

TEST(GpuShaderDraw, UnlitColourPointsBecomeSquares) {
  Held s(KezShader_makeUnlitColorShader(rgba(0, 1, 0, 1)));
  float *positions;
  // Only positions are requested; the null arguments stand for the vertex and element data a lone
  // point does without.
  KezMesh_allocateCPUBuffers(1, &positions, nullptr, nullptr, nullptr, 0, nullptr);
  // The origin is the centre of the frame, which in 16 pixels falls on the border between pixels 7
  // and 8.
  positions[0] = positions[1] = positions[2] = 0;
  KezMesh point = KezMesh_makeFromCPUBuffers(1, positions, nullptr, nullptr, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_retain(point);
  // Half size 0.25 of the frame's half width: a square over the middle 4 of 16 pixels.
  auto pixels = gpuTypesDraw(s.shader, KezMesh_Points, point, 16, 16, 1, 0.25f);
  // The square covers pixels 6 to 9 in both directions, so (8, 8) and the corner pixel (6, 9) are
  // green while (2, 2) and (13, 8) stay clear.
  expectPixel(pixels, 16, 8, 8, {0, 255, 0, 255});
  expectPixel(pixels, 16, 6, 9, {0, 255, 0, 255});
  expectPixel(pixels, 16, 2, 2, {0, 0, 0, 0});
  expectPixel(pixels, 16, 13, 8, {0, 0, 0, 0});
  KezMesh_release(point);
}

TEST(GpuShaderDraw, ImageShadersSampleTheTexture) {
  KezImage image = gradientImage();
  ASSERT_NE(image, nullptr);
  // The test's own reference keeps the image alive between the blocks, since each block's shader
  // is released at its closing brace.
  KezImage_retain(image);
  {
    Held s(KezShader_makeUnlitImageShader(image, 0.5));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    // Pixel (1, 2) is {60, 120, 200, 255}; an opacity of 0.5 halves the colour channels along with
    // alpha, giving {30, 60, 100, 128}.
    expectPixel(pixels, 4, 1, 2, {30, 60, 100, 128});
  }
  {
    Held s(KezShader_makeUnlitAlphaPassthruImageShader(image, false));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    expectPixel(pixels, 4, 3, 1, {180, 60, 200, 255});
  }
  {
    Held s(KezShader_makeUnlitAlphaPassthruImageShader(image, true));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    // Flipping turns row 1 into row 3 − 1 = 2, so green becomes 60 · 2 = 120 while blue, which
    // depends on the column, stays at 180.
    expectPixel(pixels, 4, 3, 1, {180, 120, 200, 255});  // rows flipped
  }
  KezImage_release(image);
}

TEST(GpuShaderDraw, RectangleShaderSamplesInPixels) {
  GLuint texture = makeRectangleTexture();
  // The callback is empty because the texture remains the test's property: it is deleted by hand
  // at the end, after the shaders and the image have been released.
  KezImage image = KezImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, 4, 4, [](KezImage) {}, nullptr);
  KezImage_retain(image);
  {
    // Rectangle textures are addressed in pixels, here 0 to 4, not 0 to 1. Coordinates left in the
    // 0 to 1 range would read only the first texel.
    Held s(KezShader_makeGlTextureRectangleShader(image, 1));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    expectPixel(pixels, 4, 2, 3, {120, 180, 200, 255});
  }
  {
    Held s(KezShader_makeGlTextureRectangleAlphaPassthruShader(image, true));
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    // With the flip, row 3 reads row 0, whose green is 0.
    expectPixel(pixels, 4, 2, 3, {120, 0, 200, 255});
  }
  KezImage_release(image);
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &texture); });
}

TEST(GpuShaderDraw, CircleIsOpaqueAtTheCentreAndClearAtTheCorner) {
  Held s(KezShader_makeUnlitCircleShader(rgba(1, 1, 1, 1), 1));
  auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 16, 16);
  // The centre of pixel (8, 8) lies half a pixel from the middle of the frame, well inside the
  // circle, while pixel (0, 0) lies in the corner that the circle leaves out.
  expectPixel(pixels, 16, 8, 8, {255, 255, 255, 255});
  expectPixel(pixels, 16, 0, 0, {0, 0, 0, 0});
}

TEST(GpuShaderDraw, EveryBuiltInProgramBuilds) {
  KezImage image = gradientImage();
  KezImage_retain(image);
  KezColor white = rgba(1, 1, 1, 1);
  // The order matters: the check after the builds picks the unlit colour shader by its index, 7.
  // Insert new shaders after it or change that index too.
  KezShader shaders[] = {
      KezShader_makeDefaultShader(),
      KezShader_makeLitColorShader(white, white, 0.5),
      KezShader_makeLitImageShader(image, 1, white, 0.5),
      KezShader_makeUnlitImageShader(image, 1),
      KezShader_makeUnlitAlphaPassthruImageShader(image, true),
      KezShader_makeGlTextureRectangleShader(image, 1),
      KezShader_makeGlTextureRectangleAlphaPassthruShader(image, false),
      KezShader_makeUnlitColorShader(white),
      KezShader_makeUnlitCircleShader(white, 0.5),
      KezShader_makeUnlitCheckmarkShader(white, white, 0.1f),
      KezShader_makeUnlitRoundedRectangleShader(white, 0.5, 0.5, 1),
      KezShader_makeUnlitRoundedRectangleTrackShader(white, white, 0.5, 0.5, 1, true, 0.5),
      KezShader_makeLitImageDetailsShader(image, 1, image, image),
      KezShader_makeLinearGradientShader(),
      KezShader_makeRadialGradientShader(),
      KezShader_makeFrostedGlassShader(),
  };
  for (KezShader shader : shaders) KezShader_retain(shader);
  KezGlContext_perform([&](KezGlContextObj context) {
    for (KezShader shader : shaders)
      for (int mode : {KezMesh_IndividualTriangles, KezMesh_IndividualLines, KezMesh_Points}) {
        // This choice has to agree with the program that KezShader_upload builds for the same
        // mode, or the skip below would test the wrong one.
        KezShaderProgram &program =
            mode == KezMesh_IndividualTriangles ? shader->triangleProgram : mode == KezMesh_Points ? shader->pointProgram : shader->lineProgram;
        // A null vertex source means the shader has no program for this mode, so there is nothing
        // to build.
        if (!program.vertexSource) continue;
        // Fresh for each build, so a failure message lists only that program's problems. The check
        // is an EXPECT, which lets one run report every program that fails.
        KezShaderIssues issues;
        bool built = KezShader_upload(shader, mode, context, &issues);
        std::string problems;
        for (auto &issue : issues.getIssues()) problems += issue.message + "\n";
        EXPECT_TRUE(built) << shader->name << " mode " << mode << ":\n" << problems;
      }
  });
  // Must come after the uploads: a shader with nothing built yet answers true to this question.
  EXPECT_FALSE(KezShader_isTransformFeedback(shaders[7]));
  for (KezShader shader : shaders) KezShader_release(shader);
  KezImage_release(image);
}

// The 4D noise include computes the same values as the CPU noise.
TEST(GpuShaderDraw, Noise4DMatchesTheCpu) {
  Held s(KezShader_make("Noise"));
  // The fragment shader squeezes the noise from −1..1 into 0..1 with · 0.5 + 0.5; the comparison
  // undoes this with · 2 − 1. The point p is computed here and again on the CPU, so both
  // expressions must change together.
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\n\n#include \"noise4D.glsl\" varying vec2 fragmentTextureCoordinate; void main() { vec4 p "
                      "= vec4(fragmentTextureCoordinate * 7. - 3., fragmentTextureCoordinate.x * 2.5, 0.37); gl_FragColor = "
                      "vec4(snoise4D3D(p) * 0.5 + 0.5, 1.); }");
  KezGlContext_perform([&](KezGlContextObj context) {
    const int size = 16;
    // A float texture is needed for the tolerance of 1e-3. In 8 bits, rounding alone could be off
    // by 1/510, which the · 2 in the comparison doubles to about 0.004.
    GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA32F, size, size, GL_RGBA, nullptr);
    KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, texture);
    glViewport(0, 0, size, size);
    // Blending could mix the noise with what the texture held before, and culling could drop the
    // quad, so both are off for the draw and switched on again after the pixels are read.
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    KezGlProgram program;
    // Activation comes before the matrices because glUniform calls act on the program in use.
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With the other two matrices at identity, the scale of 2 takes edges at ±0.5 to ±1 in clip
    // space. The quad has to fill the frame for the u and v computed below to match the shader's
    // coordinates.
    const float model[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, identity);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, identity);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, model);
    GLint position = glGetAttribLocation(program.programName, "position");
    GLint textureCoordinate = glGetAttribLocation(program.programName, "textureCoordinate");
    KezMesh quad = KezMesh_makeQuad();
    GLuint combined = 0, elements = 0;
    unsigned long textureOffset = 0;
    KezMesh_getGPUBuffers(quad, nullptr, &combined, nullptr, &textureOffset, nullptr, nullptr, &elements);
    GLuint vertexArray;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, combined);
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(textureCoordinate);
    // Positions and texture coordinates share one buffer, so the pointer argument is a byte offset
    // to where the texture coordinates begin. A stride of 0 means tightly packed.
    glVertexAttribPointer(textureCoordinate, 2, GL_FLOAT, GL_FALSE, 0, (const void *)textureOffset);
    // The element buffer binding is stored in the bound vertex array, so this has to follow
    // glBindVertexArray.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    std::vector<float> values(size * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_FLOAT, values.data());
    glEnable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    double worst = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // The half pixel gives the centre, where the shader is evaluated: for x = 0, u = 0.03125
        // and p.x = 0.03125 · 7 − 3 = −2.78125.
        float u = (x + 0.5f) / size, v = (y + 0.5f) / size;
        KezPoint4d p{u * 7.f - 3.f, v * 7.f - 3.f, u * 2.5f, 0.37f};
        KezPoint3d cpu = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(p);
        const float *gpu = &values[(y * size + x) * 4];
        // Keeps the largest error over all pixels and the three components, so that one check
        // covers the frame.
        worst = std::max({worst, (double)std::fabs(gpu[0] * 2 - 1 - cpu.x), (double)std::fabs(gpu[1] * 2 - 1 - cpu.y),
                          (double)std::fabs(gpu[2] * 2 - 1 - cpu.z)});
      }
    EXPECT_LT(worst, 1e-3);
    // Goes back to the pool with the same target, format and size it was taken with.
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA32F, size, size, texture);
  });
}

// Image macros sample 2D and rectangle images alike; a change of texture kind builds the program
// again for the other sampler type.
TEST(GpuShaderDraw, ImageMacrosSampleBothTextureKinds) {
  KezImage flat = gradientImage();
  GLuint texture = makeRectangleTexture();
  KezImage rectangle = KezImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, 4, 4, [](KezImage) {}, nullptr);
  KezImage_retain(flat);
  KezImage_retain(rectangle);
  Held s(KezShader_make("Macros"));
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\n\n#include \"KezGlslImageMacros.glsl\" varying vec2 fragmentTextureCoordinate; "
                      "//uniform KezImage tex;\nvoid main() { gl_FragColor = IMG_NORM_PIXEL(tex, fragmentTextureCoordinate) "
                      "* 0.5 + IMG_PIXEL(tex, vec2(0.5, 0.5)) * 0.5; }");
  // Going from flat to rectangle and back to flat makes the program change its sampler type in
  // both directions.
  for (KezImage image : {flat, rectangle, flat}) {
    SCOPED_TRACE(image == flat ? "2D" : "rectangle");
    KezShader_setUniform_KezImage(s.shader, "tex", image);
    // Pixel (3, 1) gives {90, 30, 100} when halved and pixel (0, 0) gives {0, 0, 100}; their sum
    // is {90, 30, 200}. The position (0.5, 0.5) is the centre of the first pixel.
    auto pixels = gpuTypesDraw(s.shader, KezMesh_IndividualTriangles, KezMesh_makeQuad(), 4, 4);
    // Half of pixel (3, 1) plus half of pixel (0, 0).
    expectPixel(pixels, 4, 3, 1, {90, 30, 200, 255});
  }
  // Clearing the uniform drops the shader's image reference now. The shader itself lives until the
  // end of the test, after the texture has been deleted.
  KezShader_setUniform_KezImage(s.shader, "tex", nullptr);
  KezImage_release(flat);
  KezImage_release(rectangle);
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &texture); });
}

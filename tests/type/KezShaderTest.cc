// Shaders: uniforms, opacity, sources, macro expansion, building and activation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezShader.h"
#include "KezShaderTestSupport.h"

namespace {

// Finds an entry by name, or returns null if there is none; the read helpers below don't check for
// that. The result points into the shader's own entries, so look it up again after changing
// uniforms.
const KezUniformEntry *uniform(KezShader shader, const char *name) {
  for (unsigned i = 0; i < shader->uniformCount; ++i)
    if (!strcmp(shader->uniforms[i].name, name)) return &shader->uniforms[i];
  return nullptr;
}

// Copies 16 bytes whatever the entry's type, so the value must have room for four floats, and i
// must be 0 to 3. memcpy avoids reading the raw bytes through a pointer of another type.
float floatAt(const KezUniformEntry *entry, int i) {
  float f[4];
  memcpy(f, entry->value, sizeof f);
  return f[i];
}

// Only meaningful for entries stored as a real. Gradient colour counts are among them, but the
// frosted glass iteration count is an integer and is read separately.
double realOf(const KezUniformEntry *entry) {
  double d;
  memcpy(&d, entry->value, sizeof d);
  return d;
}

// Holds one reference for as long as the scope lasts. The tests read fields directly from the
// shader, so it has to stay alive until their last check.
struct Held {
  KezShader shader;
  explicit Held(KezShader s) : shader(s) { KezShader_retain(s); }
  ~Held() { KezShader_release(shader); }
};

KezColor rgba(float r, float g, float b, float a) { return KezColor{r, g, b, a}; }

}  // namespace

TEST(GpuShader, SettersKeepOneEntryAndReleaseReplacedImages) {
  Held s(KezShader_make("Test"));
  KezShader_setUniform_KezReal(s.shader, "alpha", 0.5);
  // Setting the same name again overwrites the entry in place, so the count stays at 1.
  KezShader_setUniform_KezReal(s.shader, "alpha", 0.25);
  EXPECT_EQ(s.shader->uniformCount, 1u);
  EXPECT_DOUBLE_EQ(realOf(uniform(s.shader, "alpha")), 0.25);

  KezImage image = gpuTypesImage(GL_RGBA, 2, 2);
  KezImage_retain(image);
  KezShader_setUniform_KezImage(s.shader, "texture", image);
  // One reference belongs to the test and one to the uniform.
  EXPECT_EQ(KezHeap_getReferenceCount(image), 2);
  // Reusing the name with another type replaces the entry and must give up the image it held,
  // which takes the count back to 1.
  KezShader_setUniform_KezReal(s.shader, "texture", 1);
  EXPECT_STREQ(uniform(s.shader, "texture")->type, "KezReal");
  EXPECT_EQ(KezHeap_getReferenceCount(image), 1);
  KezImage_release(image);

  KezShader_setUniform_KezColor(s.shader, "color", rgba(0.5f, 0.5f, 0.5f, 0.5f));
  const KezUniformEntry *color = uniform(s.shader, "color");
  // Colours are stored premultiplied: 0.5 · 0.5 = 0.25, with alpha itself left at 0.5.
  EXPECT_FLOAT_EQ(floatAt(color, 0), 0.25f);
  EXPECT_FLOAT_EQ(floatAt(color, 3), 0.5f);
}

TEST(GpuShader, Opacity) {
  // The name decides as well as the value: 0.999 makes the shader transparent under "alpha" but
  // not under "opacity". A NaN alpha counts as opaque.
  struct Case {
    const char *name;
    double value;
    bool opaque;
  } cases[] = {{"alpha", 0.999, false}, {"opacity", 0.999, true}, {"alpha", 1, true}, {"alpha", NAN, true}};
  for (const Case &c : cases) {
    Held s(KezShader_make("Test"));
    KezShader_setUniform_KezReal(s.shader, c.name, c.value);
    EXPECT_EQ(KezShader_isOpaque(s.shader), c.opaque) << c.name << " " << c.value;
  }
  Held nan(KezShader_make("Test"));
  // In contrast to the real uniform "alpha", a NaN in a colour's alpha makes the shader not
  // opaque.
  KezShader_setUniform_KezColor(nan.shader, "color", rgba(1, 1, 1, NAN));
  EXPECT_FALSE(KezShader_isOpaque(nan.shader));
  Held nullImage(KezShader_make("Test"));
  KezShader_setUniform_KezImage(nullImage.shader, "texture", nullptr);
  EXPECT_TRUE(KezShader_isOpaque(nullImage.shader));
  // The explicit flag wins even where the uniforms alone would leave the shader opaque.
  KezShader_setTransparent(nullImage.shader, true);
  EXPECT_FALSE(KezShader_isOpaque(nullImage.shader));
  EXPECT_TRUE(KezShader_isOpaque(nullptr));
}

TEST(GpuShader, SourcesAndProgramChoice) {
  Held s(KezShader_make("Test"));
  // An empty vertex source counts as none. The default is then chosen by the fragment source: one
  // that mentions fragmentVertexColor gets the variant that passes vertex colours on.
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, "", nullptr, "varying vec4 fragmentVertexColor;");
  EXPECT_STREQ(s.shader->triangleProgram.vertexSource, KezShader_defaultVertexSourceWithColors);
  // Mode 7 ends up in the point program, and with no sources at all the plain default vertex
  // source is used.
  KezShader_addSource(s.shader, 7, nullptr, nullptr, nullptr);
  EXPECT_STREQ(s.shader->pointProgram.vertexSource, KezShader_defaultVertexSource);
  EXPECT_TRUE(KezShader_isTransformFeedback(s.shader));  // nothing built yet
  EXPECT_EQ(KezShader_getExpectedOutputPrimitiveCount(s.shader, KezMesh_LineStrip), 1u);
}

TEST(GpuShader, FirstImageAndSamplerCoordinates) {
  Held s(KezShader_make("Test"));
  KezImage image = gpuTypesImage(GL_RGBA, 400, 300);
  KezImage_retain(image);
  KezShader_setUniform_KezImage(s.shader, "a", nullptr);
  KezShader_setUniform_KezImage(s.shader, "b", image);
  // The search passes over "a", which exists but holds a null image.
  EXPECT_EQ(KezShader_getFirstImage(s.shader), image);
  EXPECT_EQ(KezShader_getUniform_KezImage(s.shader, "a"), nullptr);
  // Kez coordinates run from −1 to 1 across the width and by the aspect ratio vertically: 300 /
  // 400 = 0.75. The point (1, 0.75) is therefore a corner of the image and maps to (1, 1).
  KezPoint2d p = KezShader_samplerCoordinatesFromKezCoordinates(KezPoint2d{1, 0.75f}, image);
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 1);
  KezImage_release(image);
}

TEST(GpuShader, JsonSummaryAndDefault) {
  KezShader d = KezShader_makeDefaultShader();
  // The default shader is one shared instance, so comparing pointers is enough to recognise it.
  EXPECT_EQ(d, KezShader_makeDefaultShader());
  EXPECT_STREQ(d->name, "Default Shader (Checkerboard)");
  EXPECT_FALSE(KezShader_isPopulated(d));
  // An empty object means the default shader, while null means no shader. An address that isn't a
  // known shader's also gives null.
  EXPECT_EQ(KezShader_makeFromString("{}"), d);
  EXPECT_EQ(KezShader_makeFromString("null"), nullptr);
  EXPECT_EQ(KezShader_makeFromString("{\"pointer\":4096}"), nullptr);
  char *summary = KezShader_getSummary(nullptr);
  EXPECT_STREQ(summary, "No shader");
  // The summary is allocated for the caller, who frees it, even for a null shader.
  free(summary);
  Held s(KezShader_make("Mine"));
  char *text = KezShader_getString(s.shader);
  // The text refers to the living shader instead of describing it, so reading it back gives the
  // same pointer and not a copy.
  EXPECT_EQ(KezShader_makeFromString(text), s.shader);
  free(text);
}

TEST(GpuShader, MacroExpansion) {
  Held s(KezShader_make("Test"));
  KezImage rectangle = gpuTypesRectangleImage(640, 480);
  // The uniform's reference keeps the image alive here, as the test takes none of its own.
  KezShader_setUniform_KezImage(s.shader, "rect", rectangle);
  // An image with no uniform set, such as "tex", is declared as sampler2D, while "rect" becomes
  // sampler2DRect because a rectangle image is set. The extra size, area and flip uniforms appear
  // only where coordinates need converting: pixel positions on a 2D image, or normalised ones on a
  // rectangle.
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"//uniform KezImage tex\nIMG_PIXEL(tex, pos)",
       "uniform vec4 _tex_imgRect; uniform vec2 _tex_imgSize; uniform int _tex_flip; uniform sampler2D tex\n"
       "VVSAMPLER_2DBYPIXEL(tex, _tex_imgRect, _tex_imgSize, _tex_flip, pos)"},
      {"//uniform KezImage rect\nIMG_THIS_PIXEL(rect)", "uniform sampler2DRect rect\ntexture2DRect(rect, isf_FragNormCoord)"},
      {"//uniform KezImage rect\nIMG_NORM_PIXEL(rect, p)",
       "uniform vec4 _rect_imgRect; uniform vec2 _rect_imgSize; uniform int _rect_flip; uniform sampler2DRect rect\n"
       "VVSAMPLER_2DRECTBYNORM(rect, _rect_imgRect, _rect_imgSize, _rect_flip, p)"},
      {"IMG_SIZE(tex) LIST_LENGTH(colors)", "_tex_imgSize _colors_length"},
  };
  for (const Case &c : cases) EXPECT_EQ(KezShader_replaceImageMacros(s.shader, c.in, 2, nullptr), c.out);
  KezShaderIssues issues;
  // On a syntax error the text comes back unchanged and the problem is reported in the issues.
  EXPECT_EQ(KezShader_replaceImageMacros(s.shader, "IMG_PIXEL tex", 2, &issues), "IMG_PIXEL tex");
  ASSERT_EQ(issues.getIssues().size(), 1u);
  EXPECT_EQ(issues.getIssues()[0].message, "Syntax error in IMG_PIXEL: expected '('.");
  KezShaderIssues unknown;
  // The macro must know the sampler type to choose the lookup function, so an image that was never
  // declared is an issue.
  KezShader_replaceImageMacros(s.shader, "IMG_THIS_PIXEL(missing)", 2, &unknown);
  ASSERT_EQ(unknown.getIssues().size(), 1u);
  EXPECT_EQ(unknown.getIssues()[0].message, "Unknown image \"missing\".");
  KezShaderIssues open;
  EXPECT_EQ(KezShader_replaceImageMacros(s.shader, "IMG_PIXEL(tex", 2, &open), "IMG_PIXEL(tex");
  EXPECT_FALSE(open.isEmpty());
  // A null issues pointer is accepted; the unclosed macro is still left as it was.
  EXPECT_EQ(KezShader_replaceImageMacros(s.shader, "IMG_SIZE(tex", 2, nullptr), "IMG_SIZE(tex");
}

TEST(GpuShader, ActivationFailuresLeaveTheLockFree) {
  Held s(KezShader_make("Triangles Only"));
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr, "void main() { gl_FragColor = vec4(1.); }");
  KezGlContext_perform([&](KezGlContextObj context) {
    KezLogCapture log;
    KezGlProgram program;
    // The shader has sources for triangles only, so activating it for points has to fail and log
    // which mode is lacking.
    EXPECT_FALSE(KezShader_activate(s.shader, KezMesh_Points, context, &program));
    EXPECT_TRUE(log.contains("Error: 'Triangles Only' doesn't have a program for inputPrimitiveMode 'points'."));
    // The lock is kept as an untyped pointer to a binary semaphore. Being able to take it proves
    // that the failed activation gave it back; it is released straight away so that later calls on
    // the shader don't wait for it.
    auto *lock = (std::binary_semaphore *)s.shader->lock;
    ASSERT_TRUE(lock->try_acquire());
    lock->release();
  });

  Held broken(KezShader_make("Broken"));
  // The undeclared name makes the fragment shader fail to compile.
  KezShader_addSource(broken.shader, KezMesh_IndividualTriangles, nullptr, nullptr, "#version 120\nvoid main() { nope; }");
  KezGlContext_perform([&](KezGlContextObj context) {
    KezShaderIssues issues;
    EXPECT_FALSE(KezShader_upload(broken.shader, KezMesh_IndividualTriangles, context, &issues));
    EXPECT_FALSE(issues.isEmpty());
    KezShaderIssues again;
    // The failure is remembered, so a second upload still returns false but adds no issues.
    EXPECT_FALSE(KezShader_upload(broken.shader, KezMesh_IndividualTriangles, context, &again));
    EXPECT_TRUE(again.isEmpty());  // not compiled a second time
  });
}

TEST(GpuShader, ActivationSetsBuiltInUniforms) {
  Held s(KezShader_make("Counters"));
  // Each uniform feeds into the output colour. The linker may remove unused ones, and then their
  // locations would be −1 and could not be queried.
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nuniform int FRAMEINDEX; uniform float TIMEDELTA; uniform bool flag; uniform sampler2D "
                      "perlinTexture; void main() { gl_FragColor = vec4(float(FRAMEINDEX), TIMEDELTA, flag ? 1. : 0., "
                      "texture2D(perlinTexture, vec2(0.5)).a); }");
  // The low 32 bits of this value are all zero, so cutting it down to a GLint without a test for
  // non-zero would turn true into false.
  KezShader_setUniform_KezBoolean(s.shader, "flag", 1ull << 32);
  KezGlContext_perform([&](KezGlContextObj context) {
    for (int frame = 0; frame < 2; ++frame) {
      KezGlProgram program;
      ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
      // Starting at −1 means a query that writes nothing can't pass for the expected 0 or 1.
      GLint index = -1, flag = -1, unit = -1;
      glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "FRAMEINDEX"), &index);
      glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "flag"), &flag);
      glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "perlinTexture"), &unit);
      // The index starts at 0 and goes up by one with each activation.
      EXPECT_EQ(index, frame);
      EXPECT_EQ(flag, 1);  // a boolean word above 32 bits is still true
      EXPECT_EQ(unit, 0);
      // Gives the lock back, without which the next round's activation could not take it.
      KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    }
  });
}

TEST(GpuShader, RectangleImageRebuildsTheProgram) {
  Held s(KezShader_make("Macros"));
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nvarying vec2 fragmentTextureCoordinate;\n#define isf_FragNormCoord "
                      "fragmentTextureCoordinate\n//uniform KezImage tex;\nvoid main() { gl_FragColor = IMG_THIS_PIXEL(tex); }");
  KezImage flat = gpuTypesImage(GL_RGBA, 2, 2);
  KezImage rect = gpuTypesRectangleImage(2, 2);
  KezImage_retain(flat);
  KezImage_retain(rect);
  // With a null image the macros are expanded for a 2D sampler, which gives the first build
  // something to differ from.
  KezShader_setUniform_KezImage(s.shader, "tex", nullptr);
  KezGlContext_perform([&](KezGlContextObj context) {
    KezShader_upload(s.shader, KezMesh_IndividualTriangles, context, nullptr);
    GLuint first = s.shader->triangleProgram.glProgram.programName;
    // Setting a rectangle image alters the sampler type the source needs, so the next upload can't
    // keep the program already built.
    KezShader_setUniform_KezImage(s.shader, "tex", rect);
    KezShader_upload(s.shader, KezMesh_IndividualTriangles, context, nullptr);
    EXPECT_EQ(s.shader->triangleProgram.buildAttempted, 1u);
    EXPECT_NE(s.shader->triangleProgram.glProgram.programName, first);  // built again for the rectangle
    (void)first;
  });
  // Removes the shader's reference to the rectangle image before the test gives up its own.
  KezShader_setUniform_KezImage(s.shader, "tex", nullptr);
  KezImage_release(flat);
  KezImage_release(rect);
}

TEST(GpuShader, GradientStrip) {
  KezList_KezColor colors = KezListCreate_KezColor();
  KezListAppendValue_KezColor(colors, rgba(0, 0, 0, 1));
  KezListAppendValue_KezColor(colors, rgba(1, 1, 1, 1));
  KezList_KezColor_retain(colors);
  Held s(KezShader_makeLinearGradientShader());
  KezShader_setGradientStrip(s.shader, colors);
  KezImage strip = KezShader_getUniform_KezImage(s.shader, "gradientStrip");
  ASSERT_NE(strip, nullptr);
  // Two colours make 16 steps plus the closing colour, which is 17 texels.
  EXPECT_EQ(strip->pixelsWide, 17u);
  EXPECT_DOUBLE_EQ(realOf(uniform(s.shader, "inputColorCount")), 2);
  EXPECT_DOUBLE_EQ(realOf(uniform(s.shader, "stripColorCount")), 17);
  const unsigned char *bgr = KezImage_getBuffer(strip, GL_BGR);
  ASSERT_NE(bgr, nullptr);
  // Steps are truncated, so k = 8 gives 127 and not 128; the last texel is the end colour itself,
  // 255.
  for (int k = 0; k < 17; ++k) EXPECT_EQ(bgr[k * 3], k == 16 ? 255 : (int)(k * 0.0625 * 255)) << k;

  KezList_KezColor fade = KezListCreate_KezColor();
  KezListAppendValue_KezColor(fade, rgba(1, 0, 0, 1));
  KezListAppendValue_KezColor(fade, rgba(1, 0, 0, 0));
  KezList_KezColor_retain(fade);
  // This replaces the first strip, which the test never retained, so bgr must not be read from
  // here on.
  KezShader_setGradientStrip(s.shader, fade);
  strip = KezShader_getUniform_KezImage(s.shader, "gradientStrip");
  const unsigned char *bgra = KezImage_getBuffer(strip, GL_BGRA);
  ASSERT_NE(bgra, nullptr);
  // Premultiplied red fading from alpha 1 to 0 has a red value equal to alpha at each texel;
  // unmultiplied red would stay at 255.
  for (int k = 0; k < 17; ++k) EXPECT_EQ(bgra[k * 4 + 2], bgra[k * 4 + 3]) << k;

  KezList_KezColor empty = KezListCreate_KezColor();
  KezList_KezColor_retain(empty);
  // An empty list leaves the uniform alone, so the strip from the previous call is still in place.
  KezShader_setGradientStrip(s.shader, empty);  // no strip of negative width
  EXPECT_EQ(KezShader_getUniform_KezImage(s.shader, "gradientStrip"), strip);
  for (auto list : {colors, fade, empty}) KezList_KezColor_release(list);
}

TEST(GpuShader, MakerValues) {
  // Sharpness is limited to 1, so 1.7 is stored as 1.
  Held circle(KezShader_makeUnlitCircleShader(rgba(1, 1, 1, 1), 1.7));
  EXPECT_DOUBLE_EQ(realOf(uniform(circle.shader, "sharpness")), 1);
  EXPECT_FLOAT_EQ(circle.shader->objectScale, 0.5f);
  Held lit(KezShader_make_KezColor(rgba(1, 0, 0, 1)));
  EXPECT_STREQ(lit.shader->name, "Color Shader (Lit)");
  EXPECT_NEAR(realOf(uniform(lit.shader, "specularPower")), 9.99, 0.01);
  EXPECT_FLOAT_EQ(floatAt(uniform(lit.shader, "specularColor"), 1), 1);
  Held radial(KezShader_makeRadialGradientShader());
  // A null colour list is accepted, and the negative radius is raised to 0. The size 4 × 3 gives a
  // vertical scale of 3 / 4 = 0.75.
  KezShader_setRadialGradientShaderValues(radial.shader, nullptr, KezPoint2d{0, 0}, -1, 4, 3, 0);
  EXPECT_DOUBLE_EQ(realOf(uniform(radial.shader, "radius")), 0);
  EXPECT_FLOAT_EQ(floatAt(uniform(radial.shader, "scale"), 1), 0.75f);
  Held frost(KezShader_makeFrostedGlassShader());
  KezShader_setFrostedGlassShaderValues(frost.shader, rgba(1, 1, 1, 1), 1, KezPoint2d{0, 0}, 0, 1, 0, 3, 0, 0, 0.5, 2, 1);
  int64_t iterations;
  // Iterations are stored as a 64-bit integer, so reading them as a double would give nonsense.
  memcpy(&iterations, uniform(frost.shader, "iterations")->value, sizeof iterations);
  EXPECT_EQ(iterations, 1);
  EXPECT_DOUBLE_EQ(realOf(uniform(frost.shader, "noiseScale")), 1000000);
  EXPECT_DOUBLE_EQ(realOf(uniform(frost.shader, "chromaticAberration")), 2);
  EXPECT_FALSE(KezShader_isOpaque(frost.shader));
  // Without an image there is nothing to sample, and the makers return null instead of a shader.
  EXPECT_EQ(KezShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
  EXPECT_EQ(KezShader_make_KezImage(nullptr), nullptr);
}

TEST(GpuShader, MakeFromFileUsesTheTriangleProgram) {
  KezShaderFile file("From File", "", "", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }");
  // The file's empty vertex source is replaced by the default one, and only the triangle program
  // is filled in; the point program's vertex source stays null.
  Held s(KezShader_makeFromFile(file));
  EXPECT_STREQ(s.shader->name, "From File");
  EXPECT_STREQ(s.shader->triangleProgram.vertexSource, KezShader_defaultVertexSource);
  EXPECT_NE(strstr(s.shader->triangleProgram.fragmentSource, "gl_FragColor"), nullptr);
  EXPECT_EQ(s.shader->pointProgram.vertexSource, nullptr);
  KezGlContext_perform([&](KezGlContextObj context) {
    EXPECT_TRUE(KezShader_upload(s.shader, KezMesh_IndividualTriangles, context, nullptr));
  });
  // Asked only after the upload, because an unbuilt shader answers true.
  EXPECT_FALSE(KezShader_isTransformFeedback(s.shader));
}

// A uniform set while another thread holds the shader active waits for the deactivation.
TEST(GpuShader, SettersWaitForTheActivation) {
  Held s(KezShader_make("Busy"));
  KezShader_addSource(s.shader, KezMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nuniform float alpha; void main() { gl_FragColor = vec4(alpha); }");
  std::atomic<bool> set{false};
  // Declared outside the block so that the thread can outlive it and be joined once the shader has
  // been deactivated.
  std::thread setter;
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    setter = std::thread([&] {
      // Blocks here until the deactivation below gives the lock back; only then is the flag set.
      KezShader_setUniform_KezReal(s.shader, "alpha", 0.5);
      set = true;
    });
    // Gives the setter up to 20 · 5 = 100 ms to slip through, and stops early if it does. Without
    // this wait the check could pass merely because the thread had not started.
    for (int i = 0; i < 20 && !set; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(set);
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
  });
  // Joining after the deactivation avoids waiting on a thread that is itself waiting for the lock.
  // It also makes the uniform visible here before it is counted.
  setter.join();
  EXPECT_TRUE(set);
  EXPECT_EQ(s.shader->uniformCount, 1u);
}

TEST(GpuShader, DeactivationWithoutActivationIsRefused) {
  Held s(KezShader_make("Idle"));
  KezGlContext_perform([&](KezGlContextObj context) {
    KezLogCapture log;
    // The lock was never taken, so the call has to log an error and leave the semaphore as it is.
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    EXPECT_TRUE(log.contains("Error: 'Idle' was deactivated without being active."));
  });
  // The lock was not given back twice: it is still taken exactly once at a time.
  auto *lock = (std::binary_semaphore *)s.shader->lock;
  ASSERT_TRUE(lock->try_acquire());
  // The second attempt has to fail: a surplus release would have left the semaphore with a count
  // above one.
  EXPECT_FALSE(lock->try_acquire());
  // Balances the one successful acquire, so the lock is free again when the shader is released.
  lock->release();
}

// Activation: program switching, derived image uniforms, lists, captures, noise textures and
// texture units.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezList_KezPoint3d.h"
#include "KezList_KezReal.h"
#include "KezShader.h"
#include "KezShaderTestSupport.h"

namespace {

// Holds one reference for the scope. An ASSERT that returns early from the test still runs the
// destructor, so the shader is released then too.
struct Held {
  KezShader shader;
  explicit Held(KezShader s) : shader(s) { KezShader_retain(s); }
  ~Held() { KezShader_release(shader); }
};

// Supplies only the fragment stage and leaves the others null. The shader is returned without a
// reference, which is why the tests wrap it in Held at once.
KezShader fragmentShader(const char *name, const char *fragment) {
  KezShader shader = KezShader_make(name);
  KezShader_addSource(shader, KezMesh_IndividualTriangles, nullptr, nullptr, fragment);
  return shader;
}

// Asks OpenGL itself, so the answer is independent of what the shader code has recorded for the
// context.
GLint currentProgram() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  return program;
}

// Reads the value stored in the program, which doesn't have to be in use. The count must cover the
// whole uniform, 4 for a vec4, because glGetUniformfv writes all its components regardless of the
// vector's size. The name may also be an array element such as "weights[1]".
std::vector<float> uniformFloats(KezGlProgram program, const char *name, int count) {
  std::vector<float> values(count);
  glGetUniformfv(program.programName, KezGlProgram_getUniformLocation(program, name), values.data());
  return values;
}

}  // namespace

TEST(GpuShaderActivation, UseProgramOnlyWhenTheContextHasAnother) {
  // Two different sources, so that the shaders have separate programs to switch between.
  Held a(fragmentShader("A", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }"));
  Held b(fragmentShader("B", "#version 120\nvoid main() { gl_FragColor = vec4(0.5); }"));
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram pa, pb;
    // A failed ASSERT inside this lambda leaves only the lambda; the test body after the call
    // still runs. The same goes for the other tests here that work inside KezGlContext_perform.
    ASSERT_TRUE(KezShader_activate(a.shader, KezMesh_IndividualTriangles, context, &pa));
    EXPECT_EQ(currentProgram(), (GLint)pa.programName);
    KezShader_deactivate(a.shader, KezMesh_IndividualTriangles, context);
    ASSERT_TRUE(KezShader_activate(b.shader, KezMesh_IndividualTriangles, context, &pb));
    EXPECT_EQ(currentProgram(), (GLint)pb.programName);
    // Deactivating doesn't clear the record of the program in use, and the next step depends on
    // that.
    KezShader_deactivate(b.shader, KezMesh_IndividualTriangles, context);

    // Someone else changes the program without telling: the map still names B, so activating B
    // again skips glUseProgram...
    glUseProgram(0);
    ASSERT_TRUE(KezShader_activate(b.shader, KezMesh_IndividualTriangles, context, &pb));
    // Program 0 after a successful activation proves that the switch was skipped. Code that calls
    // glUseProgram directly therefore has to reset the context's record before a shader is
    // activated again.
    EXPECT_EQ(currentProgram(), 0);
    KezShader_deactivate(b.shader, KezMesh_IndividualTriangles, context);
    // ...until the context is reset.
    KezShader_resetContext(context);
    ASSERT_TRUE(KezShader_activate(b.shader, KezMesh_IndividualTriangles, context, &pb));
    EXPECT_EQ(currentProgram(), (GLint)pb.programName);
    KezShader_deactivate(b.shader, KezMesh_IndividualTriangles, context);
    // Drops the record once more, so later work in this context doesn't start from an entry left
    // by this test.
    KezShader_resetContext(context);
  });
}

TEST(GpuShaderActivation, DerivedImageUniforms) {
  // Every uniform contributes to the output colour. A GLSL compiler may remove one that has no
  // effect, and there would then be no location to read it from.
  const char *fragment =
      "#version 120\nuniform sampler2D tex; uniform vec4 _tex_imgRect; uniform vec2 _tex_imgSize; uniform int _tex_flip; "
      "void main() { gl_FragColor = texture2D(tex, vec2(0.)) + _tex_imgRect + vec4(_tex_imgSize, float(_tex_flip), 0.); }";
  // Rectangle textures are addressed in pixels and ordinary 2D textures from 0 to 1. The far
  // corner of the image is therefore (640, 480) in one case and (1, 1) in the other, while the
  // size in pixels is the same for both.
  struct Case {
    bool rectangle;
    std::vector<float> rect;
  } cases[] = {{false, {0, 0, 1, 1}}, {true, {0, 0, 640, 480}}};
  for (const Case &c : cases) {
    Held s(fragmentShader("Derived", fragment));
    KezImage image = c.rectangle ? gpuTypesRectangleImage(640, 480)
                                 : gpuTypesImage(GL_RGBA, 640, 480);
    // Only "tex" is set by name. The three uniforms beginning with "_tex_" are filled during
    // activation from this image.
    KezShader_setUniform_KezImage(s.shader, "tex", image);
    KezGlContext_perform([&](KezGlContextObj context) {
      KezGlProgram program;
      ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
      EXPECT_EQ(uniformFloats(program, "_tex_imgRect", 4), c.rect);
      EXPECT_EQ(uniformFloats(program, "_tex_imgSize", 2), (std::vector<float>{640, 480}));
      KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    });
  }
}

TEST(GpuShaderActivation, ListUniformsAndTheirLengths) {
  // The array has room for 4 weights but the list holds 3, so the length uniform must carry the
  // number of items, 3, and not the declared size.
  Held s(fragmentShader("Lists", "#version 120\nuniform float weights[4]; uniform int _weights_length; uniform vec3 "
                                 "points[2]; void main() { gl_FragColor = vec4(weights[1] + float(_weights_length) + "
                                 "points[1].z); }"));
  KezList_KezReal weights = KezListCreate_KezReal();
  for (double w : {0.5, 1.5, 2.5}) KezListAppendValue_KezReal(weights, w);
  KezList_KezPoint3d points = KezListCreate_KezPoint3d();
  KezListAppendValue_KezPoint3d(points, KezPoint3d_make(1, 2, 3));
  KezListAppendValue_KezPoint3d(points, KezPoint3d_make(4, 5, 6));
  KezShader_setUniform_KezList_KezReal(s.shader, "weights", weights);
  KezShader_setUniform_KezList_KezPoint3d(s.shader, "points", points);
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    // GLSL counts from 0, so weights[1] is the second value appended. 1.5 has an exact float form,
    // which allows a plain equality check.
    EXPECT_EQ(uniformFloats(program, "weights[1]", 1)[0], 1.5f);
    GLint length = 0;
    glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "_weights_length"), &length);
    EXPECT_EQ(length, 3);
    // Points are packed as three floats each, whatever their size in the list.
    EXPECT_EQ(uniformFloats(program, "points[1]", 3), (std::vector<float>{4, 5, 6}));
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
  });
}

TEST(GpuShaderActivation, NoiseTexturesAndUnits) {
  Held s(fragmentShader("Noise", "#version 120\nuniform sampler2D tex; uniform sampler2D perlinTexture; uniform sampler2D "
                                 "gradTexture; void main() { gl_FragColor = texture2D(tex, vec2(0.)) + "
                                 "texture2D(perlinTexture, vec2(0.)) + texture2D(gradTexture, vec2(0.)); }"));
  // A null image still occupies a texture unit, the first one, which pushes the noise textures to
  // units 1 and 2.
  KezShader_setUniform_KezImage(s.shader, "tex", nullptr);
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    // Starting at -1 makes a query that wrote nothing differ from unit 0.
    GLint unit = -1, gradUnit = -1, perlin = 0, grad = 0;
    glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "perlinTexture"), &unit);
    glGetUniformiv(program.programName, KezGlProgram_getUniformLocation(program, "gradTexture"), &gradUnit);
    EXPECT_EQ(unit, 1);  // after the NULL image's unit
    EXPECT_EQ(gradUnit, 2);
    // The binding query answers for the active unit only, so each unit is selected before it is
    // asked. Unit 0 is selected again afterwards, as the later code expects the usual default.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &perlin);
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &grad);
    glActiveTexture(GL_TEXTURE0);
    ASSERT_NE(perlin, 0);
    ASSERT_NE(grad, 0);
    std::vector<uint8_t> p = KezGlTest_readTexture(GL_TEXTURE_2D, perlin, 256, 256);
    std::vector<uint8_t> g = KezGlTest_readTexture(GL_TEXTURE_2D, grad, 256, 256);
    // Texel (0, 0): v = perm[perm[0]] = perm[151] = 17; grad3[17 % 16] = (0, 1, -1); grad4[17] is in
    // the z = 0 group, row 1: (1, 1, 0, -1). Bytes in memory are blue, green, red, alpha.
    EXPECT_EQ(KezGlTest_pixel(p, 256, 0, 0), (std::vector<int>{0, 128, 64, 17}));
    // A gradient component g is stored as (g + 1) * 64, so -1, 0 and 1 become 0, 64 and 128. Here
    // (1, 1, 0, -1) gives red 128, green 128, blue 64 and alpha 0, read back in memory order as
    // 64, 128, 128, 0. In the first texture alpha holds v itself, 17.
    EXPECT_EQ(KezGlTest_pixel(g, 256, 0, 0), (std::vector<int>{64, 128, 128, 0}));
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    GLint after = -1;
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &after);
    glActiveTexture(GL_TEXTURE0);
    // Deactivation unbinds the noise texture from its unit, so it can't leak into the next draw.
    EXPECT_EQ(after, 0);
  });
}

TEST(GpuShaderActivation, ColorBufferCapturesTheMultisampledFrame) {
  const char *fragment =
      "#version 120\nuniform sampler2D colorBuffer; uniform vec2 viewportSize; void main() { gl_FragColor = "
      "texture2D(colorBuffer, gl_FragCoord.xy / viewportSize).bgra; }";
  Held s(fragmentShader("Capture", fragment));
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint renderbuffer = 0, framebuffer = 0;
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // Four samples per pixel. A multisampled renderbuffer can't be sampled by a shader, so the
    // capture has to resolve it into an ordinary texture first.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, 4, 4);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    glViewport(0, 0, 4, 4);
    // A single strong colour makes the byte order visible: red is 0, 0, 255, 255 in blue, green,
    // red, alpha order.
    glClearColor(1, 0, 0, 1);  // red
    glClear(GL_COLOR_BUFFER_BIT);
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    // The capture is taken during activation, so it shows what was drawn before this shader. The
    // shader keeps it until deactivation, which clears the field; the texture has to be read in
    // between.
    ASSERT_NE(s.shader->capturedColorBuffer, nullptr);
    std::vector<uint8_t> captured = KezGlTest_readTexture(GL_TEXTURE_2D, s.shader->capturedColorBuffer->glTextureName, 4, 4);
    EXPECT_EQ(KezGlTest_pixel(captured, 4, 2, 2), (std::vector<int>{0, 0, 255, 255}));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, (GLint)framebuffer);  // the caller's framebuffer is bound again
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    EXPECT_EQ(s.shader->capturedColorBuffer, nullptr);
    // The framebuffer is unbound before it is deleted, and the clear colour goes back to OpenGL's
    // default because it belongs to the context and would outlast this test.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glClearColor(0, 0, 0, 0);
  });

  // An image uniform of that name is used instead of a capture.
  KezImage image = gpuTypesImage(GL_RGBA, 2, 2);
  // The same shader is used again, so this also shows that an image set after an earlier capture
  // takes over.
  KezShader_setUniform_KezImage(s.shader, "colorBuffer", image);
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    EXPECT_EQ(s.shader->capturedColorBuffer, nullptr);
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
  });
}

TEST(GpuShaderActivation, TimeAndFrameUniforms) {
  Held s(fragmentShader("Time", "#version 120\nuniform float TIMEDELTA; uniform vec4 DATE; uniform int FRAMEINDEX; void "
                                "main() { gl_FragColor = vec4(TIMEDELTA, DATE.x, float(FRAMEINDEX), 1.); }"));
  KezGlContext_perform([&](KezGlContextObj context) {
    KezGlProgram program;
    // Read before activating, so the clock can only have advanced by the time the uniform is set.
    // The margin of 0.01 allows for the rounding to float.
    double before = KezLogGetElapsedTime();
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    float delta = uniformFloats(program, "TIMEDELTA", 1)[0];
    EXPECT_GE(delta, (float)before - 0.01f);  // the whole log clock at the first activation
    std::vector<float> date = uniformFloats(program, "DATE", 4);
    // DATE holds the year, then the month counted from 1, and in its last component the seconds
    // since midnight, which stay below 86400.
    EXPECT_GE(date[0], 2020);
    EXPECT_GE(date[1], 1);
    EXPECT_LE(date[1], 12);
    EXPECT_LT(date[3], 86400);
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
    ASSERT_TRUE(KezShader_activate(s.shader, KezMesh_IndividualTriangles, context, &program));
    // From the second activation on, the value is the time since the previous one, which is
    // shorter than the whole clock.
    EXPECT_LT(uniformFloats(program, "TIMEDELTA", 1)[0], delta);
    KezShader_deactivate(s.shader, KezMesh_IndividualTriangles, context);
  });
  // Counts activations over the shader's life; the two deactivations don't lower it.
  EXPECT_EQ(s.shader->activationCount, 2u);
}

// The shader library's four-dimensional simplex noise and deform stage against the CPU: the same
// inputs run through transform feedback on a headless GL context and through the CPU noise and
// deformer must agree.
#include <gtest/gtest.h>

// Checks that two pieces of shader code, run on the GPU, give the same numbers as their CPU
// counterparts. Each test assembles a version 120 vertex shader by splicing in library files,
// compiles and links it with build, and sends vertex arrays through it with capture, which reads
// the results back as floats. The same inputs then go through the CPU functions, and the largest
// difference must stay below a tolerance. The fixture gives each test its own context, which has
// to be current before build or capture is called. The macro must come before the GL headers,
// which declare the extension prototypes only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KezGradientNoiseCommon.h"
#include "KezSceneObjectRendererCpu.h"

namespace {

// A file that cannot be opened leaves the text empty, which is recorded as a non-fatal failure;
// the caller carries on with the empty text, so a shader compile error may follow.
std::string readShader(const char *name) {
  std::ifstream in(std::string(KEZ_SHADER_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << "no shader file " << name;
  return text.str();
}

// Replaces each include line's directive with the named file, keeping the rest of the line.
std::string resolveIncludes(std::string text) {
  // The search restarts from the beginning after each replacement, so includes inside an inserted
  // file are resolved too. The loop ends when no directive is left, which requires that the files
  // do not include each other in a cycle.
  for (size_t at; (at = text.find("#include \"")) != std::string::npos;) {
    // The searched text is 10 characters long, quote included, so the name starts at offset 10 and
    // runs to the next quote.
    size_t nameStart = at + 10, nameEnd = text.find('"', nameStart);
    std::string name = text.substr(nameStart, nameEnd - nameStart);
    // The newlines put the inserted text on lines of its own. GLSL wants a preprocessor directive
    // alone on its line, and one source below continues with uniform declarations right after the
    // closing quote.
    text.replace(at, nameEnd + 1 - at, "\n" + readShader(name.c_str()) + "\n");
  }
  return text;
}

// A headless desktop-GL context of its own, current on the test's thread.
class HeadlessGl : public testing::Test {
 protected:
  // Each ASSERT returns from SetUp at the first failing step, and googletest then skips the test
  // body but still runs TearDown.
  void SetUp() override {
    // This is an extension entry point, so it is looked up at run time and may be null where the
    // extension is absent.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    ASSERT_NE(getPlatformDisplay, nullptr);
    display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(display_, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(display_, nullptr, nullptr));
    // EGL's default API is OpenGL ES, so desktop GL has to be selected before the context is
    // created.
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    // The compatibility profile keeps the version 120 shaders with their attribute and varying
    // keywords usable in a 4.5 context.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    // With no surface bound there is no usable default framebuffer, which is why the steps below
    // create one.
    ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));

    // Transform feedback with rasterisation off still needs a complete framebuffer.
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // One texel is enough, because rasterisation is discarded while drawing and nothing is written
    // to it.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
  }

  void TearDown() override {
    // When SetUp stopped before a context existed, no GL call may be made, and there is nothing to
    // delete.
    if (context_ != EGL_NO_CONTEXT) {
      glDeleteVertexArrays(1, &vertexArray_);
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteTextures(1, &texture_);
      // The context is released first, since EGL defers destroying a context for as long as it is
      // current.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    // The display stays initialised for the process: terminating it unloads the driver, whose
    // allocations the leak checker could then no longer attribute.
  }

  // Builds a vertex-only program that captures `varyings` (each 3 floats) separately.
  GLuint build(const std::string &source, const std::vector<const char *> &attributes,
               const std::vector<const char *> &varyings) {
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    char log[4096] = "";
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    EXPECT_TRUE(ok) << log;
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    // An attribute's location is its index in the list, and capture feeds its inputs by the same
    // index, so both lists must have the same order. Locations and captured varyings take effect
    // only at link time and must be set before glLinkProgram.
    for (size_t i = 0; i < attributes.size(); ++i) glBindAttribLocation(program, GLuint(i), attributes[i]);
    glTransformFeedbackVaryings(program, GLsizei(varyings.size()), varyings.data(), GL_SEPARATE_ATTRIBS);
    glLinkProgram(program);
    // The shader is still attached, so this only marks it; it goes away together with the program.
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    EXPECT_TRUE(ok) << log;
    return program;
  }

  // Feeds `count` vertices from the given attribute arrays (components per vertex each) through
  // the program and returns each captured varying (3 floats per vertex).
  std::vector<std::vector<float>> capture(GLuint program, GLsizei count,
                                          const std::vector<std::pair<const std::vector<float> *, int>> &inputs,
                                          size_t varyingCount) {
    // Input buffers come first and feedback buffers after them. The deformation test has 3 inputs
    // and 2 varyings, so its 5 buffers hold inputs at 0 to 2 and results at 3 and 4.
    std::vector<GLuint> buffers(inputs.size() + varyingCount);
    glGenBuffers(GLsizei(buffers.size()), buffers.data());
    for (size_t i = 0; i < inputs.size(); ++i) {
      glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
      glBufferData(GL_ARRAY_BUFFER, inputs[i].first->size() * sizeof(float), inputs[i].first->data(), GL_STATIC_DRAW);
      // The attribute remembers the buffer bound to GL_ARRAY_BUFFER at this moment, so the bind
      // above must come first. Stride 0 means tightly packed.
      glVertexAttribPointer(GLuint(i), inputs[i].second, GL_FLOAT, GL_FALSE, 0, nullptr);
      glEnableVertexAttribArray(GLuint(i));
    }
    for (size_t v = 0; v < varyingCount; ++v) {
      GLuint b = buffers[inputs.size() + v];
      glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, b);
      glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, count * 3 * sizeof(float), nullptr, GL_STATIC_READ);
      // Binding point v receives the v-th varying named in build, because the varyings are
      // captured separately.
      glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, GLuint(v), b);
    }
    glUseProgram(program);
    glEnable(GL_RASTERIZER_DISCARD);
    // The primitive mode has to match the draw call. With points, each vertex yields one record,
    // in input order, so result i belongs to vertex i.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, count);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    std::vector<std::vector<float>> out(varyingCount, std::vector<float>(count * 3));
    for (size_t v = 0; v < varyingCount; ++v) {
      glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[inputs.size() + v]);
      glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, count * 3 * sizeof(float), out[v].data());
    }
    // GL keeps an error flag until it is read, so this also catches errors from SetUp, build and
    // the uniform calls.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (size_t i = 0; i < inputs.size(); ++i) glDisableVertexAttribArray(GLuint(i));
    // A program in use is not deleted until it is released, so this lets the caller's
    // glDeleteProgram act at once.
    glUseProgram(0);
    glDeleteBuffers(GLsizei(buffers.size()), buffers.data());
    return out;
  }

  // These initial values mark what has not been created yet: TearDown tests the context, and GL
  // ignores the name 0 when deleting.
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  GLuint texture_ = 0, framebuffer_ = 0, vertexArray_ = 0;
};

TEST_F(HeadlessGl, ShaderNoiseMatchesTheCpuNoise) {
  std::string source = resolveIncludes(
      "#version 120\n#include \"noise4D.glsl\"\n"
      "attribute vec4 point;\nvarying vec3 noise;\n"
      "void main() { noise = snoise4D3D(point); gl_Position = vec4(0.); }\n");
  GLuint program = build(source, {"point"}, {"noise"});

  // Points over many lattice cells, negative coordinates and the time values of a long run.
  std::vector<float> points;
  // The first coordinate runs from -24 to about 25.5, and the last one cycles through 40 values
  // from 0 to 101.4.
  for (int i = 0; i < 4000; ++i) {
    float a = i * 0.01237f - 24.f;
    points.insert(points.end(), {a, std::sin(a) * 3.f, a * -0.37f + 1.f, (i % 40) * 2.6f});
  }
  // Adds three fixed points: the origin, the reference point checked at the end, and one with four
  // equal coordinates.
  points.insert(points.end(), {0, 0, 0, 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.25f, 0.25f, 0.25f, 0.25f});
  GLsizei count = GLsizei(points.size() / 4);
  auto gpu = capture(program, count, {{&points, 4}}, 1)[0];
  glDeleteProgram(program);

  double worst = 0;
  for (GLsizei i = 0; i < count; ++i) {
    KezPoint4d p{points[4 * i], points[4 * i + 1], points[4 * i + 2], points[4 * i + 3]};
    KezPoint3d cpu = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(p);
    const float c[3] = {cpu.x, cpu.y, cpu.z};
    for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(c[k] - gpu[3 * i + k]));
  }
  EXPECT_LT(worst, 1e-5);
  // (0.1, 0.2, 0.3, 0.4) -> (-0.4760, 0.3584, -0.6552).
  size_t reference = 3 * size_t(count - 2);
  // There are 4003 points, so the reference point is number 4001 and its three floats start at
  // index 12003.
  EXPECT_NEAR(gpu[reference], -0.4760, 5e-5);
  EXPECT_NEAR(gpu[reference + 1], 0.3584, 5e-5);
  EXPECT_NEAR(gpu[reference + 2], -0.6552, 5e-5);
}

// The add-noise deformation of the default grid, on the GPU through the deform stage and on the
// CPU through the deformer: the same positions within 1e-5, and the same normals.
TEST_F(HeadlessGl, ShaderDeformationMatchesTheCpuDeformer) {
  std::string source = resolveIncludes(
      "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount; uniform float scale; "
      "uniform float time; vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + amount "
      "* snoise4D3D(vec4(position.x*scale, position.y*scale, position.z*scale, time)); }");
  GLuint program = build(source, {"position", "normal", "textureCoordinate"}, {"feedbackPosition", "feedbackNormal"});

  const int rows = 24, columns = 230;
  std::vector<float> positions, normals, uv;
  for (int j = 0; j < rows; ++j)
    for (int k = 0; k < columns; ++k) {
      // Dividing by one less than the count makes the last column and row land exactly on 1, so
      // positions span -0.5 to 0.5.
      float u = float(k) / (columns - 1), v = float(j) / (rows - 1);
      positions.insert(positions.end(), {u - 0.5f, v - 0.5f, 0});
      normals.insert(normals.end(), {0, 0, 1});
      uv.insert(uv.end(), {u, v});
    }
  // Scaled by (2, 1.3, 2) and moved, as the composition's transform node does.
  float m[16] = {2, 0, 0, 0, 0, 1.3f, 0, 0, 0, 0, 2, 0, 0.25f, -0.5f, 0.125f, 1};
  // Column-major like m, with the translation in the last four values. Each inverse offset is the
  // negated offset over the scale, for example -0.25 / 2 = -0.125, and must follow any change to
  // m.
  float mInverse[16] = {0.5f, 0, 0, 0, 0, 1 / 1.3f, 0, 0, 0, 0, 0.5f, 0, -0.125f, 0.5f / 1.3f, -0.0625f, 1};
  const float scale = float(1 / 0.32), time = 3.7f;
  const float amount[3] = {0.1f, 0.15f, 0.2f};

  glUseProgram(program);
  // Uniforms go to the program in use, hence the glUseProgram above. An unknown name gives
  // location -1, which GL ignores without an error, so a misspelt uniform shows up only as wrong
  // numbers.
  glUniformMatrix4fv(glGetUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, m);
  glUniformMatrix4fv(glGetUniformLocation(program, "modelviewMatrixInverse"), 1, GL_FALSE, mInverse);
  glUniform3fv(glGetUniformLocation(program, "amount"), 1, amount);
  glUniform1f(glGetUniformLocation(program, "scale"), scale);
  glUniform1f(glGetUniformLocation(program, "time"), time);
  GLsizei count = rows * columns;
  auto gpu = capture(program, count, {{&positions, 3}, {&normals, 3}, {&uv, 2}}, 2);
  glDeleteProgram(program);

  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = count;
  mesh.positions = positions.data();
  mesh.normals = normals.data();
  mesh.textureCoordinates = uv.data();
  mesh.elementAssemblyMethod = 5;
  // Repeats the formula of the GLSL deform function with the same amount, scale and time, so a
  // change to either has to be made in both. Normal and texture coordinate are unused in both.
  auto op = KezSceneObjectRenderer_makeDeformer([&](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(KezPoint4d{p.x * scale, p.y * scale, p.z * scale, time});
    return KezPoint3d{p.x + amount[0] * n.x, p.y + amount[1] * n.y, p.z + amount[2] * n.z};
  });
  KezSceneObjectRenderer_CPUMeshResult cpu{};
  ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, m, mInverse, op, &cpu));
  ASSERT_EQ(cpu.vertexCount, unsigned(count));

  double worstPosition = 0, worstNormal = 0, moved = 0;
  for (int i = 0; i < 3 * count; ++i) {
    worstPosition = std::fmax(worstPosition, std::fabs(cpu.positions[i] - gpu[0][i]));
    worstNormal = std::fmax(worstNormal, std::fabs(cpu.normals[i] - gpu[1][i]));
    // Measured against the undeformed grid, because two sides that both left the grid alone would
    // also agree.
    moved = std::fmax(moved, std::fabs(cpu.positions[i] - positions[i]));
  }
  KezSceneObjectRenderer_freeResult(&cpu);
  EXPECT_GT(moved, 0.05);  // the noise really moved the grid
  EXPECT_LT(worstPosition, 1e-5);
  EXPECT_LT(worstNormal, 5e-4);
}

}  // namespace

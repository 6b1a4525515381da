// The deforming transform-feedback vertex stage (deform.glsl with the 4D noise) gives the
// positions and normals that the CPU deformation computes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "KezGradientNoiseCommon.h"
#include "KezShader.h"
#include "KezShaderTestSupport.h"

namespace {

// Shifts each point by three noise values, one per axis, each weighted by its part of amount. The
// scale applies to the position but not to time, which is the fourth noise coordinate. The include
// lines aren't plain GLSL 1.20 and are resolved before the source is compiled.
const char *kNoiseSource =
    "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount; uniform float scale; "
    "uniform float time; vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + amount * "
    "snoise4D3D(vec4(position.x*scale, position.y*scale, position.z*scale, time)); }";

struct V3 {
  float x, y, z;
};

// The same formula as deform in the shader text above. The two must change together, or the
// comparison loses its meaning.
V3 deformCpu(V3 p, V3 amount, float scale, float time) {
  KezPoint4d q{p.x * scale, p.y * scale, p.z * scale, time};
  KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(q);
  return {p.x + amount.x * n.x, p.y + amount.y * n.y, p.z + amount.z * n.z};
}

}  // namespace

TEST(GpuDeform, PointsFollowTheCpuNoise) {
  KezShader shader = KezShader_make("Add Noise to Object");
  KezShader_retain(shader);
  // Only a vertex source is given, for three kinds of mesh; the draw below uses the points one.
  for (int mode : {KezMesh_Points, KezMesh_IndividualLines, KezMesh_IndividualTriangles})
    KezShader_addSource(shader, mode, kNoiseSource, nullptr, nullptr);
  const V3 amount{0.1f, 0.2f, 0.3f};
  const float scale = 1 / 0.32f, time = 1.25f;
  KezShader_setUniform_KezPoint3d(shader, "amount", KezPoint3d_make(amount.x, amount.y, amount.z));
  KezShader_setUniform_KezReal(shader, "scale", scale);
  KezShader_setUniform_KezReal(shader, "time", time);

  const unsigned n = 24;
  float *positions;
  KezMesh_allocateCPUBuffers(n, &positions, nullptr, nullptr, nullptr, 0, nullptr);
  // A grid of 6 columns and 4 rows, with x and y from -0.5 to 0.5 and z cycling through 0, 0.1 and
  // 0.2. For i = 8, x = 2/5 - 0.5 = -0.1, y = 1/3 - 0.5 = -0.167 and z = 0.2.
  for (unsigned i = 0; i < n; ++i) {
    positions[i * 3 + 0] = (float)(i % 6) / 5 - 0.5f;
    positions[i * 3 + 1] = (float)(i / 6) / 3 - 0.5f;
    positions[i * 3 + 2] = 0.1f * (float)(i % 3);
  }
  KezMesh mesh = KezMesh_makeFromCPUBuffers(n, positions, nullptr, nullptr, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_retain(mesh);

  // Twelve floats per vertex: position 3, normal 3, texture coordinate 2 and colour 4, which makes
  // 48 bytes.
  std::vector<float> captured(n * 12);
  KezGlContext_perform([&](KezGlContextObj context) {
    ASSERT_TRUE(KezShader_isTransformFeedback(shader));
    GLint position = -1;
    ASSERT_TRUE(KezShader_getAttributeLocations(shader, KezMesh_Points, context, &position, nullptr, nullptr, nullptr));
    GLuint target = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 1, 1, GL_BGRA, nullptr);
    KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, target);
    GLuint vertexArray = 0, output = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    // Nothing is to be drawn; only the vertex results matter. The 1 x 1 texture merely gives the
    // context a framebuffer.
    glEnable(GL_RASTERIZER_DISCARD);
    KezGlProgram program;
    ASSERT_TRUE(KezShader_activate(shader, KezMesh_Points, context, &program));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Must follow the activation, since glUniform writes to the program in use. Identity matrices
    // keep the results in the mesh's own coordinates, where the CPU values are.
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, identity);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrixInverse"), 1, GL_FALSE, identity);
    GLuint combined = 0;
    KezMesh_getGPUBuffers(mesh, nullptr, &combined, nullptr, nullptr, nullptr, nullptr, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, combined);
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glGenBuffers(1, &output);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, output);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, n * 48, nullptr, GL_STATIC_READ);
    // Each output gets its own range, one after another. With n = 24 they start at bytes 0, 288,
    // 576 and 768, and the last ends at 1152, the size of the buffer.
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output, 0, n * 12);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 1, output, n * 12, n * 12);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 2, output, n * 24, n * 8);
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 3, output, n * 32, n * 16);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, n);
    glEndTransformFeedback();
    glDisableVertexAttribArray(position);
    KezShader_deactivate(shader, KezMesh_Points, context);
    glDisable(GL_RASTERIZER_DISCARD);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, n * 48, captured.data());
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &output);
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 1, 1, target);
  });

  for (unsigned i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    V3 p{positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
    V3 d = deformCpu(p, amount, scale, time);
    EXPECT_NEAR(captured[i * 3 + 0], d.x, 1e-4);
    EXPECT_NEAR(captured[i * 3 + 1], d.y, 1e-4);
    EXPECT_NEAR(captured[i * 3 + 2], d.z, 1e-4);
    // The expected normal comes from deforming two neighbours, 0.01 away along x and y, and taking
    // the cross product of the differences. Without deformation these are (0.01, 0, 0) and (0,
    // 0.01, 0), giving (0, 0, 1) after normalizing. Subtracting nearly equal floats loses
    // precision, hence the wider tolerance for normals.
    V3 da = deformCpu({p.x + 0.01f, p.y, p.z}, amount, scale, time);
    V3 db = deformCpu({p.x, p.y + 0.01f, p.z}, amount, scale, time);
    V3 a{da.x - d.x, da.y - d.y, da.z - d.z}, b{db.x - d.x, db.y - d.y, db.z - d.z};
    V3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // Offsets in floats here: normals begin after 3 per vertex, at 72, and colours after 3 + 3 + 2
    // = 8 per vertex, at 192.
    const float *normal = &captured[n * 3 + i * 3];
    EXPECT_NEAR(normal[0], c.x / length, 2e-3);
    EXPECT_NEAR(normal[1], c.y / length, 2e-3);
    EXPECT_NEAR(normal[2], c.z / length, 2e-3);
    const float *color = &captured[n * 8 + i * 4];
    EXPECT_FLOAT_EQ(color[0], 1);  // a mesh without colours comes out white
    EXPECT_FLOAT_EQ(color[3], 1);
  }
  // Released only now because the loop above still reads the positions array that was handed to
  // the mesh.
  KezMesh_release(mesh);
  KezShader_release(shader);
}

// The scene-object renderer: GPU deformation by transform feedback against the CPU path, primitive
// expansion, messages, and the path choice in fresh processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "KezGlPool.h"
#include "KezGradientNoiseCommon.h"
#include "KezSceneObjectRenderer.h"
#include "KezSceneRendererTestSupport.h"

namespace {

// Runs meshes through the scene-object renderer with a shader and, where a comparison is wanted,
// through the CPU path with an operator computing the same formula. A test builds a mesh, wraps it
// in an object with a transform, draws it with a renderer made from the shader, and reads the new
// mesh's buffers back. The deformation path is fixed for a whole process, so the fixture skips its
// tests where the CPU path is in use, and one test starts this program again to try both choices.
// Another repeats deforming and rendering and checks that memory use levels off.
const char *noiseSource =
    "#version 120\n\n#include \"deform.glsl\" \n#include \"noise4D.glsl\" uniform vec3 amount; uniform float scale; "
    "uniform float time; vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + amount * "
    "snoise4D3D(vec4(position.x*scale, position.y*scale, position.z*scale, time)); }";
const char *identitySource =
    "#version 120\n#include \"deform.glsl\"\n"
    "vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position; }";

// Registers the same source for each requested mode. The default covers points, lines and
// triangles; a list that leaves modes out yields a shader that KezSceneObjectRenderer_make
// refuses, which the test of unusable shaders needs.
KezShader deformShader(const char *source, const char *name = "Add Noise to Object",
                       std::initializer_list<int> modes = {KezMesh_Points, KezMesh_IndividualLines,
                                                           KezMesh_IndividualTriangles}) {
  KezShader shader = KezShader_make(name);
  for (int mode : modes) KezShader_addSource(shader, mode, source, nullptr, nullptr);
  return shader;
}

// Read by both the shader's uniforms and the CPU operator, so a change reaches the two sides
// together and their results stay comparable.
const KezPoint3d amount{0.1f, 0.25f, 0.2f};
const float noiseScale = 1 / 0.32f, noiseTime = 3.75f;

/// The deformation shader with the uniforms noiseOperator() uses.
KezShader noiseShader() {
  KezShader shader = deformShader(noiseSource);
  KezShader_setUniform_KezPoint3d(shader, "amount", amount);
  KezShader_setUniform_KezReal(shader, "scale", noiseScale);
  KezShader_setUniform_KezReal(shader, "time", noiseTime);
  return shader;
}

// Repeats the shader's formula term by term: position scaled by 1 / 0.32 = 3.125, time as the
// fourth noise coordinate, the noise multiplied per axis by amount. A change to deform in
// noiseSource has to be made here too, or the comparisons between the paths fail.
KezSceneObjectRenderer_CPUGeometryOperator noiseOperator() {
  return KezSceneObjectRenderer_makeDeformer([](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(
        KezPoint4d{p.x * noiseScale, p.y * noiseScale, p.z * noiseScale, noiseTime});
    return KezPoint3d{p.x + amount.x * n.x, p.y + amount.y * n.y, p.z + amount.z * n.z};
  });
}

/// The composition's grid: rows × columns points over -0.5..0.5 with normals and texture
/// coordinates.
KezMesh gridMesh(unsigned rows, unsigned columns) {
  unsigned n = rows * columns;
  float *p, *normals, *uv;
  KezMesh_allocateCPUBuffers(n, &p, &normals, &uv, nullptr, 0, nullptr);
  for (unsigned j = 0; j < rows; ++j)
    for (unsigned k = 0; k < columns; ++k) {
      unsigned i = j * columns + k;
      // Dividing by the count less one puts the last column at u = 1 and x = 0.5, and makes 2 rows
      // and 2 columns the smallest usable grid. In a 24 × 230 grid, row 1, column 0 is vertex 230.
      float u = (float)k / (float)(columns - 1), v = (float)j / (float)(rows - 1);
      p[3 * i] = u - 0.5f, p[3 * i + 1] = v - 0.5f, p[3 * i + 2] = 0;
      normals[3 * i] = 0, normals[3 * i + 1] = 0, normals[3 * i + 2] = 1;
      uv[2 * i] = u, uv[2 * i + 1] = v;
    }
  KezMesh mesh = KezMesh_makeFromCPUBuffers(n, p, normals, uv, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_setPrimitiveSize(mesh, 0.01);
  return mesh;
}

// Takes positions as x, y, z triples, three floats per vertex, and leaves the optional attributes
// out. An empty element list gives a mesh whose vertices are used in stored order.
KezMesh arraysMesh(const std::vector<float> &positions, const std::vector<unsigned> &elements,
                   KezMesh_ElementAssemblyMethod method) {
  unsigned n = (unsigned)(positions.size() / 3);
  float *p = nullptr;
  unsigned *e = nullptr;
  KezMesh_allocateCPUBuffers(n, &p, nullptr, nullptr, nullptr, (unsigned)elements.size(), &e);
  for (size_t i = 0; i < positions.size(); ++i) p[i] = positions[i];
  for (size_t i = 0; i < elements.size(); ++i) e[i] = elements[i];
  return KezMesh_makeFromCPUBuffers(n, p, nullptr, nullptr, nullptr, (unsigned)elements.size(), e, method);
}

class SceneObjectRenderer : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the fixture's tests may assume that
    // the shader, not the operator, does the work.
    if (!KezSceneObjectRenderer_usingGPU()) GTEST_SKIP() << "this process deforms on the CPU";
  }
};

}  // namespace

// The noisy 24 × 230 grid, transformed as the composition does: the GPU path gives the CPU
// path's positions and normals.
TEST_F(SceneObjectRenderer, GpuAndCpuDeformationAgree) {
  RendererHeld<KezShader> shader(noiseShader());
  RendererHeld<KezSceneObjectRenderer> renderer(KezSceneObjectRenderer_make(shader));
  ASSERT_NE(renderer.value, nullptr);

  KezMesh grid = gridMesh(24, 230);
  RendererHeld<KezSceneObject> object(KezSceneObject_makeMesh(
      grid, KezShader_makeUnlitColorShader(KezColor{0.13f, 1, 0.98f, 1}),
      rendererTransform({0.25f, -0.5f, 0.125f}, {0, 0, 10}, {2, 1.3f, 2})));
  RendererHeld<KezSceneObject> root(rendererGroup({object}));
  auto op = noiseOperator();
  RendererHeld<KezSceneObject> gpu(KezSceneObjectRenderer_draw(renderer, root, op));
  ASSERT_NE(gpu.value, nullptr);
  // The list counts from 1, so this is the group's first child, the deformed copy of object.
  KezSceneObject gpuObject = KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(gpu), 1);
  KezMesh gpuMesh = KezSceneObject_getMesh(gpuObject);
  ASSERT_NE(gpuMesh, grid);
  EXPECT_EQ(KezSceneObject_getMesh(object), grid) << "the input is not changed";

  float matrix[16];
  KezTransform_getMatrix(KezSceneObject_getTransform(object), matrix);
  // The CPU call is given the matrix, where the renderer works it out from the tree. The object's
  // own transform matches as long as the group adds none of its own.
  RendererHeld<KezMesh> cpuMesh(KezSceneObjectRenderer_deformMeshOnCPU(grid, matrix, op));
  ASSERT_NE(cpuMesh.value, nullptr);

  unsigned gpuCount = 0, cpuCount = 0, gpuElements = 1;
  float *gp, *gn, *cp, *cn;
  KezMesh_getCPUBuffers(gpuMesh, &gpuCount, &gp, &gn, nullptr, nullptr, &gpuElements, nullptr);
  KezMesh_getCPUBuffers(cpuMesh, &cpuCount, &cp, &cn, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(gpuCount, 24u * 230);
  // Both counts must agree before the loop, which reads the two meshes' arrays with the GPU count:
  // 3 × 5520 = 16560 floats.
  ASSERT_EQ(cpuCount, gpuCount);
  EXPECT_EQ(gpuElements, 0u);
  EXPECT_EQ(KezMesh_getElementAssemblyMethod(gpuMesh), KezMesh_Points);
  EXPECT_DOUBLE_EQ(KezMesh_getPrimitiveSize(gpuMesh), 0.01);
  double worstPosition = 0, worstNormal = 0, moved = 0;
  float *ip;
  KezMesh_getCPUBuffers(grid, nullptr, &ip, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (unsigned i = 0; i < 3 * gpuCount; ++i) {
    worstPosition = std::fmax(worstPosition, std::fabs(gp[i] - cp[i]));
    worstNormal = std::fmax(worstNormal, std::fabs(gn[i] - cn[i]));
    // Guards against a hollow pass: two paths that both returned the input would agree perfectly.
    moved = std::fmax(moved, std::fabs(gp[i] - ip[i]));
  }
  EXPECT_LT(worstPosition, 1e-5);
  // Looser than for positions by a factor of 100, because normals come from differences between
  // closely spaced samples, which magnify rounding.
  EXPECT_LT(worstNormal, 1e-3);
  EXPECT_GT(moved, 0.01) << "the noise moved the points";
}

TEST_F(SceneObjectRenderer, PrimitivesComeOutSeparate) {
  RendererHeld<KezShader> shader(deformShader(identitySource));
  RendererHeld<KezSceneObjectRenderer> renderer(KezSceneObjectRenderer_make(shader));
  ASSERT_NE(renderer.value, nullptr);
  std::vector<float> five;
  for (int i = 0; i < 5; ++i) five.insert(five.end(), {(float)i, (float)(i % 2), 0});
  std::vector<float> seven;
  for (int i = 0; i < 7; ++i) seven.insert(seven.end(), {(float)i, (float)i * 2, 1});
  // Strips share vertices and the output repeats them: 5 triangle-strip vertices give 3 triangles,
  // so 9 vertices, and 5 line-strip vertices give 4 lines, so 8. For the triangle strip, output
  // vertex 3 is input vertex 2, so floats 9 to 11 are compared with input floats 6 to 8. The row
  // called empty has two vertices, too few for a triangle, and must still give a mesh.
  struct Case {
    const char *what;
    KezMesh mesh;
    unsigned vertices;
    KezMesh_ElementAssemblyMethod method;
    std::vector<unsigned> order;  // input vertex of each output vertex (first ones)
  } cases[] = {
      {"strip", arraysMesh(five, {}, KezMesh_TriangleStrip), 9, KezMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"fan", arraysMesh(five, {}, KezMesh_TriangleFan), 9, KezMesh_IndividualTriangles, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {"line strip", arraysMesh(five, {}, KezMesh_LineStrip), 8, KezMesh_IndividualLines, {0, 1, 1, 2, 2, 3, 3, 4}},
      {"points", arraysMesh(five, {}, KezMesh_Points), 5, KezMesh_Points, {0, 1, 2, 3, 4}},
      {"elements", arraysMesh(five, {4, 3, 2, 1}, KezMesh_TriangleStrip), 6, KezMesh_IndividualTriangles, {4, 3, 2, 2, 3, 1}},
      // Seven vertices of individual triangles: two whole triangles, the seventh dropped.
      {"incomplete", arraysMesh(seven, {}, KezMesh_IndividualTriangles), 6, KezMesh_IndividualTriangles, {0, 1, 2, 3, 4, 5}},
      {"empty", arraysMesh({0, 0, 0, 1, 1, 1}, {}, KezMesh_TriangleStrip), 0, KezMesh_IndividualTriangles, {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    KezMesh_setFaceCulling(c.mesh, KezMesh_FaceCulling_Front);
    KezMesh_setPrimitiveSize(c.mesh, 0.5);
    RendererHeld<KezSceneObject> object(
        KezSceneObject_makeMesh(c.mesh, KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 1}), KezTransform_makeIdentity()));
    // The shader leaves positions alone while the operator would move them by noise, so the
    // position checks would fail if the operator were used on this path.
    RendererHeld<KezSceneObject> result(KezSceneObjectRenderer_draw(renderer, object, noiseOperator()));
    ASSERT_NE(result.value, nullptr);
    KezMesh out = KezSceneObject_getMesh(result);
    ASSERT_NE(out, nullptr);
    unsigned count = 0, elements = 1;
    float *positions = nullptr;
    float *inputPositions = nullptr;
    KezMesh_getCPUBuffers(out, &count, &positions, nullptr, nullptr, nullptr, &elements, nullptr);
    KezMesh_getCPUBuffers(c.mesh, nullptr, &inputPositions, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, c.vertices);
    EXPECT_EQ(elements, 0u);
    EXPECT_EQ(KezMesh_getElementAssemblyMethod(out), c.method);
    EXPECT_EQ(KezMesh_getFaceCulling(out), KezMesh_FaceCulling_Front);
    EXPECT_DOUBLE_EQ(KezMesh_getPrimitiveSize(out), 0.5);
    for (size_t v = 0; v < c.order.size() && v < count; ++v)
      for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(positions[3 * v + k], inputPositions[3 * c.order[v] + k]) << "vertex " << v;
  }
}

TEST_F(SceneObjectRenderer, TreesAreCopiedAndEachMeshUsesItsWorldMatrix) {
  RendererHeld<KezShader> shader(deformShader(
      "#version 120\n#include \"deform.glsl\"\n"
      "vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate) { return position + vec3(0., 0., 1.); }"));
  RendererHeld<KezSceneObjectRenderer> renderer(KezSceneObjectRenderer_make(shader));
  ASSERT_NE(renderer.value, nullptr);
  KezMesh point = arraysMesh({0, 0, 0}, {}, KezMesh_Points);
  // Scaled by 2 on z inside a group: one world unit up z is half a local unit.
  RendererHeld<KezSceneObject> child(KezSceneObject_makeMesh(point, KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 1}),
                                                             rendererTransform({0, 0, 0}, {}, {1, 1, 2})));
  RendererHeld<KezSceneObject> camera(KezSceneObject_makeDefaultCamera());
  // The camera comes first, so it is child 1 and the mesh child 2; it shows that an object without
  // a mesh survives the copy in its place.
  RendererHeld<KezSceneObject> root(rendererGroup({camera, child}));
  // Moves the group along x. The point's world position is then (1, 0, 0), the shader makes it (1,
  // 0, 1), and the inverse matrix takes off the 1 in x and halves z, giving (0, 0, 0.5) in local
  // space.
  KezSceneObject_setTransform(root, rendererTransform({1, 0, 0}));
  RendererHeld<KezSceneObject> result(KezSceneObjectRenderer_draw(renderer, root, noiseOperator()));
  ASSERT_NE(result.value, root.value);
  KezList_KezSceneObject children = KezSceneObject_getChildObjects(result);
  ASSERT_EQ(KezListGetCount_KezSceneObject(children), 2u);
  EXPECT_EQ(KezSceneObject_getType(KezListGetValue_KezSceneObject(children, 1)), KezSceneObjectSubType_PerspectiveCamera);
  float *positions = nullptr;
  KezMesh_getCPUBuffers(KezSceneObject_getMesh(KezListGetValue_KezSceneObject(children, 2)), nullptr, &positions,
                        nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(positions, nullptr);
  EXPECT_FLOAT_EQ(positions[0], 0);
  EXPECT_FLOAT_EQ(positions[2], 0.5f);
  EXPECT_EQ(KezSceneObjectRenderer_draw(renderer, nullptr, noiseOperator()), nullptr);
  EXPECT_EQ(KezSceneObjectRenderer_draw(nullptr, root, noiseOperator()), nullptr);
}

TEST_F(SceneObjectRenderer, RefusesShadersItCannotUse) {
  {
    // Each block has its own capture, so a message from one refusal cannot satisfy the next check.
    KezLogCapture log;
    EXPECT_EQ(KezSceneObjectRenderer_make(nullptr), nullptr);
    EXPECT_TRUE(log.contains("is not a transform feedback shader."));
  }
  {
    RendererHeld<KezShader> colour(KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 1}));
    KezLogCapture log;
    EXPECT_EQ(KezSceneObjectRenderer_make(colour), nullptr);
    EXPECT_TRUE(log.contains(std::string("Error '") + colour.value->name + "' is not a transform feedback shader."));
  }
  {
    RendererHeld<KezShader> pointsOnly(deformShader(identitySource, "Points Only", {KezMesh_Points}));
    KezLogCapture log;
    EXPECT_EQ(KezSceneObjectRenderer_make(pointsOnly), nullptr);
    EXPECT_TRUE(log.contains("Error: 'Points Only' is missing programs for:  lines triangles"));
  }
}

// The path is chosen once per process: each choice runs in a fresh process of this test program.
TEST(SceneObjectRendererPath, PreferenceChoosesThePathInAFreshProcess) {
  // Set for the child processes started below, this variable turns the test into the child's half.
  // The fixture is not used, since it would skip the child that is meant to deform on the CPU.
  if (const char *expected = getenv("KEZ_TEST_EXPECT_GPU")) {
    EXPECT_EQ(KezSceneObjectRenderer_usingGPU(), expected[0] == '1');
    // Either way the renderer deforms: the CPU path through the operator.
    RendererHeld<KezShader> shader(deformShader(identitySource));
    RendererHeld<KezSceneObjectRenderer> renderer(KezSceneObjectRenderer_make(shader));
    ASSERT_NE(renderer.value, nullptr);
    RendererHeld<KezSceneObject> object(KezSceneObject_makeMesh(
        arraysMesh({0, 0, 0}, {}, KezMesh_Points), KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 1}),
        KezTransform_makeIdentity()));
    auto lift = KezSceneObjectRenderer_makeDeformer(
        [](KezPoint3d p, KezPoint3d, KezPoint2d) { return KezPoint3d{p.x, p.y, p.z + 2}; });
    RendererHeld<KezSceneObject> result(KezSceneObjectRenderer_draw(renderer, object, lift));
    float *positions = nullptr;
    KezMesh_getCPUBuffers(KezSceneObject_getMesh(result), nullptr, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(positions, nullptr);
    // Tells the paths apart by their output: the identity shader leaves z at 0, the operator lifts
    // it to 2. The reported choice and the one really taken are thus both checked.
    EXPECT_FLOAT_EQ(positions[2], expected[0] == '1' ? 0.f : 2.f);
    // Ends the child here; going on would make it start children of its own without end.
    return;
  }
  // readlink does not write a terminating zero, so the buffer starts zeroed and its last byte is
  // held back.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  for (const char *preference : {"0", "1"}) {
    // The assignments before the program name go into the child's environment alone. The filter
    // keeps the child to this group of tests, and its output is dropped, leaving the exit status
    // as the answer.
    std::string command = std::string("KEZ_TEST_EXPECT_GPU=") + preference +
                          " KEZ_PREFERENCE_gpuTransformFeedback=" + preference +
                          " " + self + " --gtest_filter=SceneObjectRendererPath.* > /dev/null 2>&1";
    int status = system(command.c_str());
    // system returns a wait status, not an exit code, so it has to be unpacked. The child exits
    // with 0 when its tests pass; a crash gives another value and fails here as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "preference " << preference;
  }
}

// The composition's frame, many times over: deform the grid, render it with multisampling and a
// depth image. Heap values and pooled GL memory stop growing once the pools are warm.
TEST_F(SceneObjectRenderer, FramesDoNotAccumulateMemory) {
  RendererHeld<KezShader> shader(deformShader(noiseSource));
  KezShader_setUniform_KezPoint3d(shader, "amount", amount);
  KezShader_setUniform_KezReal(shader, "scale", noiseScale);
  RendererHeld<KezSceneObjectRenderer> deformer(KezSceneObjectRenderer_make(shader));
  RendererHeld<KezSceneRenderer> renderer(KezSceneRenderer_make(1));
  RendererHeld<KezSceneObject> grid(KezSceneObject_makeMesh(
      gridMesh(24, 230), KezShader_makeUnlitColorShader(KezColor{0.13f, 1, 0.98f, 1}),
      rendererTransform({0, 0, 0}, {}, {2, 1.3f, 2})));
  size_t liveAfterWarmUp = 0;
  long long vramAfterWarmUp = 0;
  // The baseline is taken in frame 8, which leaves 15 frames, 9 to 23, for a leak to show: one
  // lost value per frame would raise the count by 15.
  for (int frame = 0; frame < 24; ++frame) {
    KezShader_setUniform_KezReal(shader, "time", frame / 60.0);
    RendererHeld<KezSceneObject> deformed(KezSceneObjectRenderer_draw(deformer, grid, noiseOperator()));
    RendererHeld<KezSceneObject> root(rendererGroup({deformed}));
    KezSceneRenderer_setRootSceneObject(renderer, root);
    KezSceneRenderer_regenerateProjectionMatrix(renderer, 128, 96);
    KezImage image = nullptr, depth = nullptr;
    KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, KezMultisample_2, &depth, true);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(depth, nullptr);
    KezImage_retain(image);
    KezImage_retain(depth);
    KezImage_release(image);
    KezImage_release(depth);
    if (frame == 8) {
      // Sampled while this frame's deformed tree and root are still in scope. After the loop they
      // are gone, so the final checks ask for no more than the baseline, not for equality.
      liveAfterWarmUp = KezHeap_getLiveCount();
      vramAfterWarmUp = KezGlPool_getVRAMAccount();
    }
  }
  EXPECT_LE(KezHeap_getLiveCount(), liveAfterWarmUp);
  EXPECT_LE(KezGlPool_getVRAMAccount(), vramAfterWarmUp);
}

// Triangles (a plane's elements) and a triangle strip come out of both paths as the same
// separate triangles at the same positions.
TEST_F(SceneObjectRenderer, GpuAndCpuAgreeOnTriangles) {
  RendererHeld<KezShader> shader(noiseShader());
  RendererHeld<KezSceneObjectRenderer> renderer(KezSceneObjectRenderer_make(shader));
  ASSERT_NE(renderer.value, nullptr);
  std::vector<float> strip;
  // Nine strip vertices give 7 triangles, 21 output vertices. The y zigzags between 0 and 0.2
  // while x and z climb, so the triangles have area.
  for (int i = 0; i < 9; ++i) strip.insert(strip.end(), {0.1f * i, 0.2f * (i % 2), 0.05f * i});
  KezMesh meshes[] = {KezMesh_makePlane(12, 7), arraysMesh(strip, {}, KezMesh_TriangleStrip)};
  for (KezMesh mesh : meshes) {
    ASSERT_NE(mesh, nullptr);
    RendererHeld<KezSceneObject> object(KezSceneObject_makeMesh(mesh, KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 1}),
                                                                rendererTransform({0.3f, 0, -1}, {20, 0, 0}, {1.5f, 1, 1})));
    auto op = noiseOperator();
    RendererHeld<KezSceneObject> gpu(KezSceneObjectRenderer_draw(renderer, object, op));
    float matrix[16];
    KezTransform_getMatrix(KezSceneObject_getTransform(object), matrix);
    RendererHeld<KezMesh> cpu(KezSceneObjectRenderer_deformMeshOnCPU(mesh, matrix, op));
    unsigned gpuCount = 0, cpuCount = 0;
    float *gp, *cp;
    KezMesh_getCPUBuffers(KezSceneObject_getMesh(gpu), &gpuCount, &gp, nullptr, nullptr, nullptr, nullptr, nullptr);
    KezMesh_getCPUBuffers(cpu, &cpuCount, &cp, nullptr, nullptr, nullptr, nullptr, nullptr);
    // An empty result would pass the comparison below without comparing a thing.
    ASSERT_GT(gpuCount, 0u);
    ASSERT_EQ(gpuCount, cpuCount);
    EXPECT_EQ(KezMesh_getElementAssemblyMethod(KezSceneObject_getMesh(gpu)), KezMesh_IndividualTriangles);
    double worst = 0;
    for (unsigned i = 0; i < 3 * gpuCount; ++i) worst = std::fmax(worst, std::fabs(gp[i] - cp[i]));
    EXPECT_LT(worst, 1e-5);
  }
}

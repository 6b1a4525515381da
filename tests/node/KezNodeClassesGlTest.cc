// The scene, render and feedback node classes on the headless GL context. The noise tests run
// once deforming on the CPU and once on the GPU (two executables, see CMakeLists.txt); both must
// give the CPU formula's result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "KezGlTestSupport.h"
#include "KezGradientNoiseCommon.h"
#include "KezHeap.h"
#include "KezImage.h"
#include "KezList_KezSceneObject.h"
#include "KezMesh.h"
#include "KezPoint4d.h"
#include "KezSceneObject.h"
#include "KezSceneObjectRenderer.h"
#include "KezShader.h"
#include "kez.image/kez.image.feedback.h"
#include "kez.scene/kez.scene.make.grid.points.KezShader.h"
#include "kez.scene/kez.scene.noise.h"
#include "kez.scene/kez.scene.render.image2.h"
#include "kez.scene/kez.scene.transform.h"
#include "kez.shader/kez.shader.make.color.unlit.h"
#include "KezNodeClassesTestSupport.h"

namespace {

// Runs node functions the way a composition does: a Cell keeps the state of one node instance
// between events, and a Port keeps the retained output and hands the previous one back in through
// its buffer. Most tests fire one or more events and read the result back from mesh buffers or GL
// textures. Others compare KezHeap_getLiveCount() before and after many events, to notice objects
// that are never released. The environment selects surfaceless GL before the first test, since the
// nodes need a context.
class NodesGlEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// Registered during static initialisation, before the tests run. Googletest owns the object from
// here on and deletes it, so nothing else may.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new NodesGlEnvironment);

/// An output port as the composition keeps it: a new value is retained before the old one is
/// released.
template <typename T>
struct Port {
  T value = nullptr;
  Port() = default;
  // A copy would hold the same value without a retain of its own, and the two destructors would
  // release it twice.
  Port(const Port &) = delete;
  ~Port() { set(nullptr); }
  // The order matters when v is already the current value: releasing first could free the object
  // before it is retained again. Passing null only releases.
  void set(T v) {
    if (v) KezRetain(v);
    if (value) KezRelease(value);
    value = v;
  }
  /// Calls `run` with a pointer to the buffer holding the previous value, as an execute step does.
  template <typename F>
  void run(F run) {
    // A retain of its own keeps the previous output alive through the call and the change of
    // value, so the event can still read it and share its parts.
    T previous = value;
    if (previous) KezRetain(previous);
    // The event writes to this copy and not to value, so the port changes only through set(),
    // where the counts are kept right.
    T buffer = value;
    run(&buffer);
    set(buffer);
    if (previous) KezRelease(previous);
  }
};

// One mesh vertex gathered from the separate position, normal and texture arrays, so that tests
// can compare by index.
struct Vertex {
  float position[3], normal[3], texture[2];
};

std::vector<Vertex> vertices(KezMesh mesh) {
  // Brings data that lives in GPU buffers into the CPU arrays first. Without it, the result of a
  // deformation on the GPU could be missed.
  KezMesh_download(mesh);
  unsigned int count = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *texture = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  KezMesh_getCPUBuffers(mesh, &count, &positions, &normals, &texture, &colors, &elementCount, &elements);
  std::vector<Vertex> result(count);
  for (unsigned int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      // A missing array becomes NaN, which fails comparisons, where 0 could pass for a correct
      // coordinate.
      result[i].position[c] = positions ? positions[i * 3 + c] : NAN;
      result[i].normal[c] = normals ? normals[i * 3 + c] : NAN;
    }
    for (int c = 0; c < 2; ++c) result[i].texture[c] = texture ? texture[i * 2 + c] : NAN;
  }
  return result;
}

// The GL name of the buffer with the vertex data, used by the tests as the identity of the
// storage: equal names for two live meshes mean that they share it.
GLuint combinedBuffer(KezMesh mesh) {
  unsigned int count = 0, elementCount = 0;
  GLuint buffer = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureOffset = 0, colorOffset = 0;
  KezMesh_getGPUBuffers(mesh, &count, &buffer, &normalOffset, &textureOffset, &colorOffset, &elementCount,
                        &elementBuffer);
  return buffer;
}

// Fires one event of the grid node. Calling it again with the same cell and port gives the node
// its earlier state and output, which the reuse tests depend on.
void runGrid(Cell &cell, Port<KezSceneObject> &port, KezInteger rows, KezInteger columns, KezReal pointSize = 1,
             KezShader material = nullptr, KezTransform transform = KezTransform_makeIdentity()) {
  port.run([&](KezSceneObject *object) {
    kez_scene_make_grid_points_KezShader__nodeInstanceEvent(&cell, transform, material, rows, columns, pointSize,
                                                            object);
  });
}

// Declares a local named cell, so it can stand only once in a scope. The grid node is given no
// function for its end, hence the nullptr.
#define GRID_CELL Cell cell(kez_scene_make_grid_points_KezShader__nodeInstanceInit(), nullptr)

// ---- Grid

TEST(Grid, VertexCountsClampedTo2To512) {
  // Rows and columns are each limited to 2 to 512: 1 x 600 becomes 2 x 512 = 1024 vertices and -5
  // x 3 becomes 2 x 3 = 6. The value 1000000000000 must be limited while it is still 64 bits wide;
  // cut to 32 bits it would turn negative and give 2 rows, not 512.
  struct Case {
    KezInteger rows, columns;
    unsigned int count;
  } cases[] = {{1, 600, 2 * 512}, {24, 230, 5520}, {-5, 3, 2 * 3}, {1000000000000LL, 2, 512 * 2}, {2, 0, 4}};
  for (const Case &c : cases) {
    // A new cell and port for each case, so that no grid is taken over from the case before.
    GRID_CELL;
    Port<KezSceneObject> port;
    runGrid(cell, port, c.rows, c.columns);
    ASSERT_NE(port.value, nullptr) << c.rows << "x" << c.columns;
    KezMesh mesh = KezSceneObject_getMesh(port.value);
    EXPECT_EQ(vertices(mesh).size(), c.count) << c.rows << "x" << c.columns;
  }
}

TEST(Grid, CornerAndInteriorVertices) {
  GRID_CELL;
  Port<KezSceneObject> port;
  runGrid(cell, port, 24, 230, 3.5);
  KezMesh mesh = KezSceneObject_getMesh(port.value);
  EXPECT_EQ(KezMesh_getElementAssemblyMethod(mesh), KezMesh_Points);
  EXPECT_EQ(KezMesh_getFaceCulling(mesh), KezMesh_FaceCulling_None);
  EXPECT_EQ(KezMesh_getPrimitiveSize(mesh), 3.5);
  // Starts at 99 so that the 0 expected below proves that the function wrote it. The points are
  // drawn without an element list.
  unsigned int count = 0, elementCount = 99;
  unsigned int *elements = nullptr;
  KezMesh_getCPUBuffers(mesh, &count, nullptr, nullptr, nullptr, nullptr, &elementCount, &elements);
  EXPECT_EQ(elementCount, 0u);
  std::vector<Vertex> v = vertices(mesh);
  ASSERT_EQ(v.size(), 5520u);
  // Vertices go row by row, so the index is row * 230 + column: 229 ends the first row, 23 * 230
  // starts the last one, and 231 is row 1, column 1. Positions run from -0.5 to 0.5 in steps of 1
  // / 229 and 1 / 23, texture coordinates from 0 to 1.
  struct Expect {
    unsigned int index;
    float x, y, u, v;
  } expected[] = {{0, -0.5f, -0.5f, 0, 0},
                  {229, 0.5f, -0.5f, 1, 0},
                  {23 * 230, -0.5f, 0.5f, 0, 1},
                  {5519, 0.5f, 0.5f, 1, 1},
                  {230 + 1, 1.f / 229 - 0.5f, 1.f / 23 - 0.5f, 1.f / 229, 1.f / 23}};
  for (const Expect &e : expected) {
    const Vertex &x = v[e.index];
    EXPECT_FLOAT_EQ(x.position[0], e.x) << e.index;
    EXPECT_FLOAT_EQ(x.position[1], e.y) << e.index;
    EXPECT_EQ(x.position[2], 0.f) << e.index;
    EXPECT_EQ(x.normal[0], 0.f);
    EXPECT_EQ(x.normal[1], 0.f);
    EXPECT_EQ(x.normal[2], 1.f);
    EXPECT_FLOAT_EQ(x.texture[0], e.u) << e.index;
    EXPECT_FLOAT_EQ(x.texture[1], e.v) << e.index;
  }
  // A NULL material gives the default shader.
  EXPECT_NE(KezSceneObject_getShader(port.value), nullptr);
}

TEST(Grid, SameRowsAndColumnsShareTheBuffersWithANewPointSize) {
  GRID_CELL;
  Port<KezSceneObject> port;
  runGrid(cell, port, 24, 230, 1);
  // Holds the first output beyond the next event, to check afterwards that it has not been
  // altered.
  Port<KezSceneObject> first;
  first.set(port.value);
  KezMesh firstMesh = KezSceneObject_getMesh(first.value);
  const GLuint buffer = combinedBuffer(firstMesh);
  ASSERT_NE(buffer, 0u);

  KezShader material = KezShader_makeUnlitColorShader({1, 0, 0, 1});
  KezShader_retain(material);
  KezTransform moved = KezTransform_makeEuler({0.25f, 0, 0}, {0, 0, 0}, {1, 1, 1});
  // Size, material and transform differ, rows and columns do not. The node must give a new object
  // and a new mesh, but on the same GL buffer.
  runGrid(cell, port, 24, 230, 4, material, moved);
  ASSERT_NE(port.value, first.value);
  KezMesh mesh = KezSceneObject_getMesh(port.value);
  EXPECT_NE(mesh, firstMesh);
  EXPECT_EQ(combinedBuffer(mesh), buffer);
  EXPECT_EQ(KezMesh_getPrimitiveSize(mesh), 4);
  EXPECT_EQ(KezMesh_getPrimitiveSize(firstMesh), 1) << "the previous output was changed";
  EXPECT_EQ(KezSceneObject_getShader(port.value), material);
  EXPECT_FLOAT_EQ(KezSceneObject_getTransform(port.value).translation.x, 0.25f);
  // Gives back only the test's own retain, after the last comparison that uses the pointer.
  KezShader_release(material);

  // Rows 1 and then 2 both clamp to 2 rows, but the input changed: the grid is built anew.
  runGrid(cell, port, 1, 230);
  const GLuint one = combinedBuffer(KezSceneObject_getMesh(port.value));
  // Keeps the earlier grid, and so its buffer, alive. Otherwise GL could give the freed name to
  // the new buffer and the two would look the same.
  Port<KezSceneObject> held;
  held.set(port.value);
  runGrid(cell, port, 2, 230);
  EXPECT_NE(combinedBuffer(KezSceneObject_getMesh(port.value)), one);
  EXPECT_EQ(vertices(KezSceneObject_getMesh(port.value)).size(), 460u);
}

// A consumer that reads the arrays of each output back (the CPU deformation does) must not make
// the shallow copies of later outputs hold the earlier ones.
TEST(Grid, ReuseAfterReadBackHoldsNoEarlierOutputs) {
  // The rounds before the count is taken let one-time allocations happen. After that, twenty more
  // outputs, each read back, must leave the number of live objects as it was.
  GRID_CELL;
  Port<KezSceneObject> port;
  runGrid(cell, port, 24, 230);
  for (int i = 0; i < 3; ++i) {
    runGrid(cell, port, 24, 230, 1 + i);
    vertices(KezSceneObject_getMesh(port.value));
  }
  const size_t settled = KezHeap_getLiveCount();
  for (int i = 0; i < 20; ++i) {
    // The rows and columns stay the same while the point size changes, so the node goes through
    // its path for sharing buffers again and again.
    runGrid(cell, port, 24, 230, 1 + i);
    EXPECT_EQ(vertices(KezSceneObject_getMesh(port.value)).size(), 5520u);
  }
  EXPECT_EQ(KezHeap_getLiveCount(), settled);
}

// The node compares its inputs with those it remembers, and a new instance remembers 0 and 0. A
// first event with just these values therefore counts as unchanged and passes on the empty output.
// With 0 and 1 the inputs differ, and both are raised to 2, giving 4 vertices.
TEST(Grid, FirstEventWithZeroRowsAndColumnsReusesTheEmptyOutput) {
  GRID_CELL;
  Port<KezSceneObject> port;
  runGrid(cell, port, 0, 0);
  EXPECT_EQ(port.value, nullptr);
  runGrid(cell, port, 0, 1);
  ASSERT_NE(port.value, nullptr);
  EXPECT_EQ(vertices(KezSceneObject_getMesh(port.value)).size(), 4u);
}

// ---- Shader and transform

TEST(UnlitShader, NewShaderEveryRun) {
  Port<KezShader> port;
  port.run([](KezShader *shader) { kez_shader_make_color_unlit__nodeEvent({0.13f, 1, 0.98f, 1}, shader); });
  KezShader first = port.value;
  ASSERT_NE(first, nullptr);
  // Keeps the first shader alive, so that the second cannot be given the same address and be
  // mistaken for it.
  KezShader_retain(first);
  port.run([](KezShader *shader) { kez_shader_make_color_unlit__nodeEvent({0.13f, 1, 0.98f, 1}, shader); });
  EXPECT_NE(port.value, first);
  KezShader_release(first);
}

// No object in gives no object out. Otherwise the grid's shift of 1 in x and the node's shift of 2
// in y add up to (1, 2) on a new object, while the input keeps its y of 0.
TEST(Transform, ComposesOntoACopy) {
  Port<KezSceneObject> out;
  out.run([](KezSceneObject *o) { kez_scene_transform__nodeEvent(KezTransform_makeIdentity(), nullptr, o); });
  EXPECT_EQ(out.value, nullptr);

  GRID_CELL;
  Port<KezSceneObject> grid;
  runGrid(cell, grid, 2, 2, 1, nullptr, KezTransform_makeEuler({1, 0, 0}, {0, 0, 0}, {1, 1, 1}));
  out.run([&](KezSceneObject *o) {
    kez_scene_transform__nodeEvent(KezTransform_makeEuler({0, 2, 0}, {0, 0, 0}, {1, 1, 1}), grid.value, o);
  });
  ASSERT_NE(out.value, nullptr);
  ASSERT_NE(out.value, grid.value);
  KezPoint3d t = KezSceneObject_getTransform(out.value).translation;
  EXPECT_FLOAT_EQ(t.x, 1);
  EXPECT_FLOAT_EQ(t.y, 2);
  EXPECT_FLOAT_EQ(KezSceneObject_getTransform(grid.value).translation.y, 0) << "the input was changed";
}

// ---- Noise

class Noise : public testing::Test {
 protected:
  // Declared before the ports. Members are destroyed in reverse order, so the outputs are released
  // before the cells end.
  Cell cell{kez_scene_noise__nodeInstanceInit(), kez_scene_noise__nodeInstanceFini};
  Cell gridCell{kez_scene_make_grid_points_KezShader__nodeInstanceInit(), nullptr};
  Port<KezSceneObject> grid, out;
  // Fires one noise event with the fixture's cell; the result is in out, where the tests read it.
  void run(KezSceneObject object, double time, KezPoint3d amount, double scale) {
    out.run([&](KezSceneObject *o) { kez_scene_noise__nodeInstanceEvent(&cell, object, time, amount, scale, o); });
  }
};

TEST_F(Noise, DisplacesEveryVertexByTheFormula) {
  runGrid(gridCell, grid, 5, 7);
  // The expected values are worked out from these positions, so they are read before the noise
  // runs.
  const std::vector<Vertex> before = vertices(KezSceneObject_getMesh(grid.value));
  const KezPoint3d amount = KezPoint3d_make(0.2f, 0.3f, 0.4f);
  run(grid.value, 12.5, amount, 0.32);
  ASSERT_NE(out.value, nullptr);
  const std::vector<Vertex> after = vertices(KezSceneObject_getMesh(out.value));
  ASSERT_EQ(after.size(), before.size());
  double largest = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    KezPoint3d p = KezPoint3d_make(before[i].position[0], before[i].position[1], before[i].position[2]);
    // The node takes a scale and the formula its reciprocal: 1 / 0.32 = 3.125.
    KezPoint3d expected = kez_scene_noise__deform(p, amount, 3.125, 12.5);
    EXPECT_NEAR(after[i].position[0], expected.x, 1e-5) << i;
    EXPECT_NEAR(after[i].position[1], expected.y, 1e-5) << i;
    EXPECT_NEAR(after[i].position[2], expected.z, 1e-5) << i;
    // The grid is flat at z = 0, so z afterwards is the displacement itself. Without this check, a
    // node and a formula that both did nothing would pass.
    largest = std::max(largest, std::fabs((double)after[i].position[2]));
  }
  EXPECT_GT(largest, 1e-3) << "nothing moved";
  // The input is not changed.
  EXPECT_EQ(vertices(KezSceneObject_getMesh(grid.value))[3].position[2], 0.f);
}

TEST_F(Noise, ZeroAmountKeepsPositions) {
  runGrid(gridCell, grid, 3, 3);
  // The scale is 0 as well, so its reciprocal is not finite. A NaN from it in the positions would
  // fail the comparisons below.
  run(grid.value, 1, KezPoint3d_make(0, 0, 0), 0);
  ASSERT_NE(out.value, nullptr);
  const std::vector<Vertex> before = vertices(KezSceneObject_getMesh(grid.value));
  const std::vector<Vertex> after = vertices(KezSceneObject_getMesh(out.value));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[i].position[c], before[i].position[c], 1e-6);
}

TEST_F(Noise, NullObjectAndOddScales) {
  run(nullptr, 1, KezPoint3d_make(1, 1, 1), 0.3);
  EXPECT_EQ(out.value, nullptr);
  runGrid(gridCell, grid, 2, 2);
  // Only that the calls return is checked. NaN and both zeros have no usable reciprocal, and 1e300
  // is beyond the range of float.
  for (double scale : {(double)NAN, 0.0, -0.0, 1e300}) run(grid.value, 1, KezPoint3d_make(1, 1, 1), scale);
}

// ---- Render to image

class Render : public testing::Test {
 protected:
  Cell cell{kez_scene_render_image2__nodeInstanceInit(), kez_scene_render_image2__nodeInstanceFini};
  Port<KezImage> image, depth;
  // One event writes two outputs, so the calls are nested: both buffers hold the previous images
  // while the node runs, and both ports are updated afterwards.
  void run(KezList_KezSceneObject objects, KezInteger width, KezInteger height) {
    image.run([&](KezImage *i) {
      depth.run([&](KezImage *d) {
        kez_scene_render_image2__nodeInstanceEvent(&cell, objects, width, height, KezImageColorDepth_8,
                                                   KezMultisample_2, nullptr, i, d);
      });
    });
  }
};

TEST_F(Render, SizesThatCannotBeRenderedGiveNoImages) {
  Port<KezList_KezSceneObject> objects;
  objects.set(KezListCreate_KezSceneObject());
  KezListAppendValue_KezSceneObject(objects.value, nullptr);  // the list as set up: one NULL
  // Some sizes look valid once cut to 32 bits: (1 << 32) + 64 becomes 64. They must be refused at
  // their full width. One bad side is enough to lose both images.
  struct Case {
    KezInteger width, height;
  } cases[] = {{0, 480}, {640, 0}, {-1, 48}, {64, -1}, {(1LL << 32) + 64, 48}, {64, 1LL << 40}, {100000, 64}};
  for (const Case &c : cases) {
    run(objects.value, 32, 24);  // a valid render first, so the outputs hold images
    ASSERT_NE(image.value, nullptr);
    // The outputs must become null here and not keep the images of the valid render just before.
    run(objects.value, c.width, c.height);
    EXPECT_EQ(image.value, nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(depth.value, nullptr) << c.width << "x" << c.height;
  }
}

TEST_F(Render, ColourAndInvertedDepthOfTheGrid) {
  Cell gridCell(kez_scene_make_grid_points_KezShader__nodeInstanceInit(), nullptr);
  Port<KezSceneObject> grid;
  KezShader cyan = KezShader_makeUnlitColorShader({0, 1, 1, 1});
  KezShader_retain(cyan);
  // 24 x 24 small points, so the image should be partly cyan and mostly empty.
  runGrid(gridCell, grid, 24, 24, 0.1, cyan);
  KezShader_release(cyan);
  Port<KezList_KezSceneObject> objects;
  objects.set(KezListCreate_KezSceneObject());
  KezListAppendValue_KezSceneObject(objects.value, grid.value);
  run(objects.value, 64, 48);
  ASSERT_NE(image.value, nullptr);
  ASSERT_NE(depth.value, nullptr);
  EXPECT_EQ(image.value->pixelsWide, 64u);
  EXPECT_EQ(image.value->pixelsHigh, 48u);
  EXPECT_EQ(depth.value->pixelsWide, 64u);
  std::vector<uint8_t> pixels =
      KezGlTest_readTextureInBlock(GL_TEXTURE_2D, image.value->glTextureName, 64, 48);
  // Counts cyan pixels. The bytes are in the order blue, green, red, alpha, so the test asks for
  // high alpha and green and low red.
  int lit = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i + 3] > 128 && pixels[i + 1] > 128 && pixels[i + 2] < 64) ++lit;
  EXPECT_GT(lit, 20) << "no cyan points drawn";
  // The upper limit is 1536 of 3072 pixels. A solid filled shape would have the right colour but
  // exceed it.
  EXPECT_LT(lit, 64 * 48 / 2) << "more than points drawn";
}

// ---- Feedback

class Feedback : public testing::Test {
 protected:
  Cell cell{kez_image_feedback__nodeInstanceInit(), kez_image_feedback__nodeInstanceFini};
  Port<KezImage> out;
  // The defaults are those of the usual event: opacity 0.2, the new image in front, and a size of
  // 0 x 0, which leaves the size to the node.
  void run(KezImage image, double opacity = 0.2, bool foreground = true, KezInteger width = 0, KezInteger height = 0) {
    out.run([&](KezImage *o) {
      kez_image_feedback__nodeInstanceEvent(&cell, image, KezTransform2d_makeIdentity(), KezTransform2d_makeIdentity(),
                                            opacity, KezBlendMode_Normal, false, foreground, width, height,
                                            KezImageColorDepth_8, o);
    });
  }
  // The four bytes of the middle pixel, in the order blue, green, red, alpha. There must be an
  // output to read.
  std::vector<int> centre() {
    const int w = (int)out.value->pixelsWide, h = (int)out.value->pixelsHigh;
    return KezGlTest_pixel(KezGlTest_readTextureInBlock(GL_TEXTURE_2D, out.value->glTextureName, w, h), w, w / 2,
                           h / 2);
  }
};

// An image made by the test and held until the end of the scope, so that events can be given it
// repeatedly.
struct HeldImage : Port<KezImage> {
  explicit HeldImage(KezImage image) { set(image); }
};

// The second event shows that an empty result is not taken as a previous image to blend with.
TEST_F(Feedback, NothingToBlendGivesNull) {
  run(nullptr);
  EXPECT_EQ(out.value, nullptr);
  run(nullptr);
  EXPECT_EQ(out.value, nullptr);
}

TEST_F(Feedback, OutputSize) {
  HeldImage image(KezImage_makeColorImage({1, 1, 1, 1}, 640, 480));
  // The steps share one cell. A size of 0 is taken from the image, separately for width and
  // height: 800 x 0 gives 800 x 480. Without an image, the second step keeps the 640 x 480 of the
  // previous output.
  struct Step {
    bool withImage;
    KezInteger width, height;
    unsigned long w, h;
  } steps[] = {{true, 0, 0, 640, 480}, {false, 0, 0, 640, 480}, {true, 800, 0, 800, 480}, {true, 0, 100, 640, 100}};
  for (const Step &s : steps) {
    run(s.withImage ? image.value : nullptr, 0.2, true, s.width, s.height);
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(out.value->pixelsWide, s.w);
    EXPECT_EQ(out.value->pixelsHigh, s.h);
  }
}

TEST_F(Feedback, NewImageLayerWidthFollowsTheOutputWidth) {
  // A 640-pixel image in an 800-pixel output covers 1.6 of 2 units: 80 pixels stay clear on
  // each side.
  HeldImage image(KezImage_makeColorImage({1, 1, 1, 1}, 640, 480));
  run(image.value, 0, true, 800, 0);
  ASSERT_NE(out.value, nullptr);
  std::vector<uint8_t> p = KezGlTest_readTextureInBlock(GL_TEXTURE_2D, out.value->glTextureName, 800, 480);
  // Columns 40 and 760 lie in the clear margins, 90 and 400 in the image. As its left edge is at
  // 80, columns 40 and 90 enclose it.
  EXPECT_EQ(KezGlTest_pixel(p, 800, 40, 240)[3], 0);
  EXPECT_EQ(KezGlTest_pixel(p, 800, 760, 240)[3], 0);
  EXPECT_EQ(KezGlTest_pixel(p, 800, 400, 240)[3], 255);
  EXPECT_EQ(KezGlTest_pixel(p, 800, 90, 240)[3], 255);
}

// After one white image only empty events follow, so what is seen is the previous output blended
// once more each time. The alpha goes from 255 to about 124, 61, 30, 14 and 7.
TEST_F(Feedback, TrailFadesGeometrically) {
  HeldImage image(KezImage_makeColorImage({1, 1, 1, 1}, 4, 4));
  run(image.value);
  ASSERT_NE(out.value, nullptr);
  EXPECT_EQ(centre()[3], 255);
  double expected = 255;
  for (int k = 1; k <= 5; ++k) {
    run(nullptr);
    ASSERT_NE(out.value, nullptr) << k;
    EXPECT_EQ(out.value->pixelsWide, 4u);
    expected *= 0.488;
    // The allowance grows with k because each round is stored in bytes again and the rounding
    // errors add up.
    EXPECT_NEAR(centre()[3], expected, 2.5 + k) << "event " << k;
  }
}

TEST_F(Feedback, ForegroundChoosesWhichIsInFront) {
  HeldImage red(KezImage_makeColorImage({1, 0, 0, 1}, 8, 8));
  HeldImage blue(KezImage_makeColorImage({0, 0, 1, 1}, 8, 8));
  struct Case {
    bool foreground;
    int redByte, blueByte;  // BGRA
  } cases[] = {{true, 0, 255}, {false, 255, 0}};
  for (const Case &c : cases) {
    Cell fresh(kez_image_feedback__nodeInstanceInit(), kez_image_feedback__nodeInstanceFini);
    // The fixture gets the new instance, and the old one ends with fresh at the end of the round.
    // The second case thus starts without the feedback state of the first.
    std::swap(cell.instance, fresh.instance);
    // At opacity 1 whatever is in front hides the rest. Red becomes the previous output and blue
    // the new image, so blue shows when foreground is true and red when it is false.
    run(red.value, 1, c.foreground);
    run(blue.value, 1, c.foreground);
    std::vector<int> p = centre();
    EXPECT_EQ(p[2], c.redByte) << c.foreground;
    EXPECT_EQ(p[0], c.blueByte) << c.foreground;
  }
}

TEST_F(Feedback, FailedRenderStartsAgain) {
  HeldImage image(KezImage_makeColorImage({1, 1, 1, 1}, 4, 4));
  run(image.value);
  ASSERT_NE(out.value, nullptr);
  // A negative width, one that would become a valid 4 if cut to 32 bits, and one too large to
  // render.
  for (KezInteger width : {-1LL, (1LL << 32) + 4, 100000LL}) {
    run(image.value, 0.2, true, width, 4);
    EXPECT_EQ(out.value, nullptr) << width;
    // The previous output was dropped: without a new image there is nothing to blend.
    run(nullptr);
    EXPECT_EQ(out.value, nullptr) << width;
    // A good image must work again straight after the failure, and it sets up a previous output
    // for the next width.
    run(image.value);
    ASSERT_NE(out.value, nullptr);
  }
}

TEST_F(Feedback, NoGrowthOverManyEvents) {
  HeldImage image(KezImage_makeColorImage({1, 1, 1, 1}, 16, 16));
  // Events alternate between a new image and none; compare after events of the same kind.
  for (int i = 0; i < 4; ++i) run(i % 2 ? nullptr : image.value);
  // Both counts are taken after an event without an image: the rounds end at i = 3 and i = 39,
  // which are odd.
  const size_t settled = KezHeap_getLiveCount();
  for (int i = 0; i < 40; ++i) run(i % 2 ? nullptr : image.value);
  EXPECT_EQ(KezHeap_getLiveCount(), settled);
}

// ---- One display-refresh frame of the composition, repeated

TEST(Frame, NoGrowthFromFrameToFrame) {
  // The cells and ports outlive the frames, so each frame finds the state and outputs of the one
  // before, as in a running composition.
  Cell gridCell(kez_scene_make_grid_points_KezShader__nodeInstanceInit(), nullptr);
  Cell noiseCell(kez_scene_noise__nodeInstanceInit(), kez_scene_noise__nodeInstanceFini);
  Cell renderCell(kez_scene_render_image2__nodeInstanceInit(), kez_scene_render_image2__nodeInstanceFini);
  Cell feedbackCell(kez_image_feedback__nodeInstanceInit(), kez_image_feedback__nodeInstanceFini);
  Port<KezShader> shader;
  Port<KezSceneObject> grid, transformed, noised;
  Port<KezList_KezSceneObject> objects;
  Port<KezImage> image, depth, feedback;
  shader.run([](KezShader *s) { kez_shader_make_color_unlit__nodeEvent({0.13f, 1, 0.98f, 1}, s); });
  // One frame in the order the data flows: grid, transform, noise, object list, render, feedback.
  // Each step reads the port the step before has just set. The shader is made once outside, so it
  // stays the same for all frames.
  auto frame = [&](double time) {
    runGrid(gridCell, grid, 24, 230, 0.01, shader.value);
    transformed.run([&](KezSceneObject *o) { kez_scene_transform__nodeEvent(KezTransform_makeIdentity(), grid.value, o); });
    noised.run([&](KezSceneObject *o) {
      kez_scene_noise__nodeInstanceEvent(&noiseCell, transformed.value, time, KezPoint3d_make(0, 0, 0.22f), 0.32, o);
    });
    objects.run([&](KezList_KezSceneObject *l) {
      *l = KezListCreate_KezSceneObject();
      // The list is new in each frame; the port releases the one from the previous frame when it
      // takes this one.
      KezListAppendValue_KezSceneObject(*l, noised.value);
    });
    image.run([&](KezImage *i) {
      depth.run([&](KezImage *d) {
        kez_scene_render_image2__nodeInstanceEvent(&renderCell, objects.value, 96, 64, KezImageColorDepth_8,
                                                   KezMultisample_2, nullptr, i, d);
      });
    });
    feedback.run([&](KezImage *f) {
      // With a width and height of 0 the output takes the size of the rendered image, 96 x 64,
      // which the width check below confirms.
      kez_image_feedback__nodeInstanceEvent(&feedbackCell, image.value, KezTransform2d_makeIdentity(),
                                            KezTransform2d_makeIdentity(), 0.2, KezBlendMode_Normal, false, true, 0,
                                            0, KezImageColorDepth_8, f);
    });
  };
  // Three frames first, so that caches and previous outputs are filled. The 27 frames after the
  // count must not add a single live object.
  for (int i = 0; i < 3; ++i) frame(i / 60.);
  ASSERT_NE(feedback.value, nullptr);
  EXPECT_EQ(feedback.value->pixelsWide, 96u);
  const size_t settled = KezHeap_getLiveCount();
  for (int i = 3; i < 30; ++i) frame(i / 60.);
  EXPECT_EQ(KezHeap_getLiveCount(), settled);
}

}  // namespace

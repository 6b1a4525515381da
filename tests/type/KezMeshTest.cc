// Meshes: counts, makers, upload and read-back, copies, bounds and summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezList_KezPoint3d.h"
#include "KezMesh.h"
#include "KezShaderTestSupport.h"

namespace {

// Builds a mesh with known values. The arrays come from the mesh's own allocator and nothing here
// frees them after the hand-over. Texture coordinates and colours are requested only on demand;
// otherwise their pointers stay null, which marks them as absent.
KezMesh meshOf(unsigned vertexCount, KezMesh_ElementAssemblyMethod method, bool withTextures = false) {
  float *p, *t = nullptr, *c = nullptr;
  KezMesh_allocateCPUBuffers(vertexCount, &p, nullptr, withTextures ? &t : nullptr, withTextures ? &c : nullptr, 0,
                             nullptr);
  // The factors are powers of two, so the values are exact in float and the tests can compare them
  // byte by byte.
  for (unsigned i = 0; i < vertexCount * 3; ++i) p[i] = (float)i * 0.25f;
  if (withTextures) {
    for (unsigned i = 0; i < vertexCount * 2; ++i) t[i] = (float)i * 0.125f;
    for (unsigned i = 0; i < vertexCount * 4; ++i) c[i] = (float)i * 0.0625f;
  }
  return KezMesh_makeFromCPUBuffers(vertexCount, p, nullptr, t, c, 0, nullptr, method);
}

}  // namespace

TEST(GpuMesh, CountsByMethod) {
  // Split counts describe the mesh after its shared vertices are written out per primitive. A
  // strip of 4 vertices has 4 - 2 = 2 triangles and so 6 split vertices. The complete count leaves
  // out vertices that finish no primitive: 7 vertices as individual triangles give 2 triangles, of
  // which 6 vertices are used, while the split count stays at 7. A line strip of 3 has 2 lines and
  // 4 split vertices.
  struct Case {
    unsigned n;
    int method;
    unsigned long primitives, splitVertices, complete;
  } cases[] = {
      {4, KezMesh_TriangleStrip, 2, 6, 4}, {1, KezMesh_TriangleStrip, 0, 0, 0}, {5, KezMesh_TriangleFan, 3, 9, 5},
      {7, KezMesh_IndividualTriangles, 2, 7, 6}, {5, KezMesh_IndividualLines, 2, 5, 4}, {3, KezMesh_LineStrip, 2, 4, 3},
      {1, KezMesh_LineStrip, 0, 0, 0}, {4, KezMesh_Points, 4, 4, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " vertices, method " << c.method);
    KezMesh mesh = meshOf(c.n, (KezMesh_ElementAssemblyMethod)c.method);
    KezMesh_retain(mesh);
    EXPECT_EQ(KezMesh_getSplitPrimitiveCount(mesh), c.primitives);
    EXPECT_EQ(KezMesh_getSplitVertexCount(mesh), c.splitVertices);
    EXPECT_EQ(KezMesh_getCompleteElementCount(mesh), c.complete);
    KezMesh_release(mesh);
  }
  // 9 is not a known assembly method. The mesh can still be made; the error is logged when its
  // elements are counted.
  KezMesh odd = meshOf(3, (KezMesh_ElementAssemblyMethod)9);
  KezMesh_retain(odd);
  KezLogCapture log;
  EXPECT_EQ(KezMesh_getCompleteElementCount(odd), 0u);
  EXPECT_TRUE(log.contains("Error: Unknown submesh element assembly method: 9"));
  // The unknown method falls back to triangles for drawing, though it counts no elements.
  EXPECT_EQ(KezMesh_getGlMode(odd), (GLenum)GL_TRIANGLES);
  KezMesh_release(odd);
  // The two directions treat unknown input differently: a method without a name gives null, while
  // an unknown name gives individual triangles.
  EXPECT_EQ(KezMesh_cStringForElementAssemblyMethod((KezMesh_ElementAssemblyMethod)6), nullptr);
  EXPECT_EQ(KezMesh_elementAssemblyMethodFromCString("nonsense"), KezMesh_IndividualTriangles);
  EXPECT_EQ(KezMesh_elementAssemblyMethodFromCString("lineStrip"), KezMesh_LineStrip);
}

TEST(GpuMesh, PointListsWithOneColourArePremultiplied) {
  KezList_KezPoint3d points = KezListCreate_KezPoint3d();
  // Four points, although triangles need a multiple of three: the fourth must be dropped, which
  // the count of 3 below confirms.
  for (int i = 0; i < 4; ++i) KezListAppendValue_KezPoint3d(points, KezPoint3d_make((float)i, 1, 2));
  KezList_KezColor colors = KezListCreate_KezColor();
  // With alpha 0.5 the stored red becomes 1 × 0.5 = 0.5 and green 0.5 × 0.5 = 0.25, while alpha
  // itself stays 0.5.
  KezColor half = {1, 0.5f, 0, 0.5f};
  KezListAppendValue_KezColor(colors, half);
  KezList_KezPoint3d_retain(points);
  KezList_KezColor_retain(colors);

  KezMesh triangles = KezMesh_make_KezPoint3d(points, colors, KezMesh_IndividualTriangles, 0.25);
  ASSERT_NE(triangles, nullptr);
  KezMesh_retain(triangles);
  unsigned count = 0;
  float *positions = nullptr, *colorArray = nullptr;
  KezMesh_getCPUBuffers(triangles, &count, &positions, nullptr, nullptr, &colorArray, nullptr, nullptr);
  EXPECT_EQ(count, 3u);
  // Three floats per vertex, so index 6 is the x of the third point.
  EXPECT_FLOAT_EQ(positions[2 * 3], 2);
  // A single colour is repeated for every vertex, four floats each.
  for (unsigned v = 0; v < 3; ++v) {
    EXPECT_FLOAT_EQ(colorArray[v * 4 + 0], 0.5f);
    EXPECT_FLOAT_EQ(colorArray[v * 4 + 1], 0.25f);
    EXPECT_FLOAT_EQ(colorArray[v * 4 + 3], 0.5f);
  }
  EXPECT_DOUBLE_EQ(KezMesh_getPrimitiveSize(triangles), 0.25);
  KezMesh_release(triangles);

  // Two points cannot form one triangle, so the maker returns null instead of an empty mesh.
  KezList_KezPoint3d two = KezListSubset_KezPoint3d(points, 1, 2);
  KezList_KezPoint3d_retain(two);
  EXPECT_EQ(KezMesh_make_KezPoint3d(two, colors, KezMesh_TriangleStrip, 0), nullptr);
  KezList_KezPoint3d_release(two);
  KezList_KezPoint3d_release(points);
  KezList_KezColor_release(colors);
}

// A deep copy gets CPU arrays of its own but uses the same GPU buffer, which the pool counts once
// per mesh.
TEST(GpuMesh, CopyKeepsArraysAndSharesBuffers) {
  KezMesh mesh = meshOf(3, KezMesh_IndividualTriangles, true);
  KezMesh_retain(mesh);
  // elements starts at 1, so reading 0 afterwards proves that the call wrote it.
  GLuint combined = 0, elements = 1;
  KezMesh_getGPUBuffers(mesh, nullptr, &combined, nullptr, nullptr, nullptr, nullptr, &elements);
  EXPECT_NE(combined, 0u);
  EXPECT_EQ(elements, 0u);  // no elements, no element buffer
  // Only changes against this value are checked, so the test does not depend on how many
  // references a new mesh holds.
  int before = KezGlPool_getReferenceCount(combined);
  KezMesh copy = KezMesh_copy(mesh);
  KezMesh_retain(copy);
  EXPECT_EQ(KezGlPool_getReferenceCount(combined), before + 1);
  float *t1, *t2, *c1, *c2;
  GLuint copyCombined = 0;
  KezMesh_getCPUBuffers(mesh, nullptr, nullptr, nullptr, &t1, &c1, nullptr, nullptr);
  KezMesh_getCPUBuffers(copy, nullptr, nullptr, nullptr, &t2, &c2, nullptr, nullptr);
  KezMesh_getGPUBuffers(copy, nullptr, &copyCombined, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(copyCombined, combined);
  EXPECT_NE(t1, t2);
  // Three vertices with 8 bytes of texture coordinates and 16 bytes of colour each. The pointers
  // differ but the bytes must not.
  EXPECT_EQ(0, memcmp(t1, t2, 3 * 8));
  EXPECT_EQ(0, memcmp(c1, c2, 3 * 16));
  KezMesh_release(copy);
  EXPECT_EQ(KezGlPool_getReferenceCount(combined), before);
  KezMesh_release(mesh);
}

TEST(GpuMesh, GpuOnlyMeshReadsBackItsArrays) {
  KezMesh source = meshOf(4, KezMesh_Points, true);
  KezMesh_retain(source);
  unsigned vertexCount = 0;
  GLuint combined = 0;
  unsigned long normalOffset, textureOffset, colorOffset;
  KezMesh_getGPUBuffers(source, &vertexCount, &combined, &normalOffset, &textureOffset, &colorOffset, nullptr, nullptr);
  // Both meshes use this buffer and each gives back a reference when freed. The test never
  // releases this one itself, because the GPU-only mesh takes it over.
  KezGlPool_retain(combined);
  // The size is 4 vertices of 36 bytes: 12 for position, 8 for texture coordinates and 16 for
  // colour. Normals are absent, so they take no space.
  KezMesh gpu = KezMesh_makeFromGPUBuffers(vertexCount, combined, 4 * (12 + 8 + 16), normalOffset, textureOffset,
                                           colorOffset, 0, 0, 0, KezMesh_Points);
  KezMesh_retain(gpu);
  float *positions = nullptr, *normals = nullptr, *textures = nullptr, *colors = nullptr, *expected = nullptr;
  // The mesh was made without CPU arrays, so this first request has to read them back from the
  // buffer.
  KezMesh_getCPUBuffers(gpu, nullptr, &positions, &normals, &textures, &colors, nullptr, nullptr);
  KezMesh_getCPUBuffers(source, nullptr, &expected, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(positions, nullptr);
  // An attribute that the buffer does not hold comes back as null, not as zeros.
  EXPECT_EQ(normals, nullptr);
  EXPECT_EQ(0, memcmp(positions, expected, 4 * 12));
  float *again = nullptr;
  KezMesh_getCPUBuffers(gpu, nullptr, &again, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(again, positions);  // read once, then kept
  KezMesh_release(gpu);
  KezMesh_release(source);
}

TEST(GpuMesh, SharedMeshesAndBounds) {
  // Both calls return one shared mesh. The test neither retains nor releases it.
  EXPECT_EQ(KezMesh_makeCube(), KezMesh_makeCube());
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KezBox box = KezMesh_bounds(KezMesh_makeCube(), identity);
  EXPECT_FLOAT_EQ(box.center.x, 0);
  EXPECT_FLOAT_EQ(box.size.x, 1);
  EXPECT_FLOAT_EQ(box.size.z, 1);
  // The matrix is stored by columns: element 0 doubles x and element 12 moves it by 3. The quad's
  // width of 1 becomes 2 and its centre goes from 0 to 3, while its depth stays 0 because it is
  // flat.
  const float moved[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  box = KezMesh_bounds(KezMesh_makeQuad(), moved);
  EXPECT_FLOAT_EQ(box.center.x, 3);
  EXPECT_FLOAT_EQ(box.size.x, 2);
  EXPECT_FLOAT_EQ(box.size.z, 0);
  // The arguments count vertices along each side, and a side with a single vertex encloses no
  // area.
  EXPECT_EQ(KezMesh_makePlane(1, 5), nullptr);
  {
    KezLogCapture log;
    EXPECT_EQ(KezMesh_makePlane(100000, 100000), nullptr);  // more vertices than a buffer can hold
    EXPECT_TRUE(log.contains("Error:"));
  }
  KezMesh plane = KezMesh_makePlane(3, 2);
  KezMesh_retain(plane);
  unsigned elementCount = 0;
  KezMesh_getCPUBuffers(plane, nullptr, nullptr, nullptr, nullptr, nullptr, &elementCount, nullptr);
  // 3 by 2 vertices make 2 × 1 cells, each with 2 triangles of 3 elements, so 12.
  EXPECT_EQ(elementCount, 12u);
  KezMesh_release(plane);
}

TEST(GpuMesh, SummaryAndJson) {
  KezMesh mesh = meshOf(4, KezMesh_TriangleStrip);
  KezMesh_retain(mesh);
  char *summary = KezMesh_getSummary(mesh);
  // The 73 characters compared end at the opening parenthesis, so the formatting of the position
  // itself is not tested.
  EXPECT_EQ(strncmp(summary, "<div>4 vertices in a strip of 2 triangles</div><div>with first position (", 73), 0)
      << summary;
  EXPECT_NE(strstr(summary, "<div>✓ positions</div><div>◻ normals</div>"), nullptr);
  free(summary);
  char *text = KezMesh_getString(mesh);
  // The text identifies a live mesh, so reading it returns the same pointer, not a new mesh. Once
  // the mesh is freed, the same text must give null.
  EXPECT_EQ(KezMesh_makeFromString(text), mesh);
  KezMesh_release(mesh);
  EXPECT_EQ(KezMesh_makeFromString(text), nullptr);
  free(text);
  summary = KezMesh_getSummary(nullptr);
  EXPECT_STREQ(summary, "Empty mesh");
  free(summary);
}

// The grid's mesh is shallow-copied on every frame: the copies read their CPU arrays from the
// mesh that owns them, never back from the GPU, and copies of copies do not chain.
TEST(GpuMesh, ShallowCopiesReadTheirSourceNotTheGpu) {
  KezMesh mesh = meshOf(4, KezMesh_Points, true);
  KezMesh_retain(mesh);
  GLuint combined = 0;
  KezMesh_getGPUBuffers(mesh, nullptr, &combined, nullptr, nullptr, nullptr, nullptr, nullptr);
  KezGlContext_perform([&](KezGlContextObj) {
    // 9 floats per vertex (3 position, 2 texture, 4 colour) for 4 vertices overwrite the entire
    // buffer.
    std::vector<float> garbage(4 * 9, -7.f);  // the GPU copy no longer matches: a read-back would show it
    glBindBuffer(GL_ARRAY_BUFFER, combined);
    glBufferSubData(GL_ARRAY_BUFFER, 0, garbage.size() * 4, garbage.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  });
  KezMesh first = KezMesh_copyShallow(mesh);
  KezMesh_retain(first);
  KezMesh second = KezMesh_copyShallow(first);
  KezMesh_retain(second);
  // The first copy goes before the second is read, so the second must reach the original arrays
  // without it.
  KezMesh_release(first);
  EXPECT_EQ(KezHeap_getReferenceCount(mesh), 2);  // held by this test and by the second copy
  float *expected = nullptr, *positions = nullptr, *colors = nullptr, *normals = nullptr;
  KezMesh_getCPUBuffers(mesh, nullptr, &expected, nullptr, nullptr, nullptr, nullptr, nullptr);
  KezMesh_getCPUBuffers(second, nullptr, &positions, &normals, nullptr, &colors, nullptr, nullptr);
  ASSERT_NE(positions, nullptr);
  // The second copy has an array of its own, filled with the original values and not with the -7
  // from the buffer.
  EXPECT_NE(positions, expected);
  EXPECT_EQ(0, memcmp(positions, expected, 4 * 12));
  EXPECT_EQ(normals, nullptr);
  ASSERT_NE(colors, nullptr);
  // Index 5 is the second component of the second vertex's colour, 0.3125.
  EXPECT_FLOAT_EQ(colors[5], 5 * 0.0625f);
  KezMesh_release(second);
  KezMesh_release(mesh);
}

TEST(GpuMesh, SettersReplaceArraysAndBuffers) {
  KezMesh mesh = meshOf(3, KezMesh_IndividualTriangles, true);
  KezMesh_retain(mesh);
  float *textures = nullptr;
  unsigned long textureOffset = 0;
  // Removal must reach both sides: the CPU array becomes null and the GPU offset 0.
  KezMesh_removeTextureCoordinates(mesh);
  KezMesh_getCPUBuffers(mesh, nullptr, nullptr, nullptr, &textures, nullptr, nullptr, nullptr);
  KezMesh_getGPUBuffers(mesh, nullptr, nullptr, nullptr, &textureOffset, nullptr, nullptr, nullptr);
  EXPECT_EQ(textures, nullptr);
  EXPECT_EQ(textureOffset, 0u);

  float *positions;
  unsigned int *elements;
  // The new arrays have 4 vertices and 6 elements in place of 3 vertices and none, so both the
  // sizes and the element buffer have to change.
  KezMesh_allocateCPUBuffers(4, &positions, nullptr, nullptr, nullptr, 6, &elements);
  for (int i = 0; i < 12; ++i) positions[i] = (float)i;
  // Two triangles that share the edge between vertices 1 and 2.
  const unsigned int e[6] = {0, 1, 2, 2, 1, 3};
  memcpy(elements, e, sizeof e);
  KezMesh_setCPUBuffers(mesh, 4, positions, nullptr, nullptr, nullptr, 6, elements);
  unsigned int vertexCount = 0, elementCount = 0;
  GLuint combined = 0, elementBuffer = 0;
  // The buffer names are asked for again after the change, because the upload may have moved to
  // another buffer.
  KezMesh_getGPUBuffers(mesh, &vertexCount, &combined, nullptr, nullptr, nullptr, &elementCount, &elementBuffer);
  EXPECT_EQ(vertexCount, 4u);
  EXPECT_EQ(elementCount, 6u);
  EXPECT_NE(elementBuffer, 0u);
  // Six elements of 4 bytes each.
  EXPECT_EQ(KezMesh_getElementBufferSize(mesh), 24u);
  std::vector<float> uploaded = KezGlTest_readBuffer(combined, 12);
  // The last of the 12 position floats is 11, which shows that the new data reached the GPU in
  // full.
  EXPECT_EQ(uploaded[11], 11);
  KezMesh_release(mesh);
}

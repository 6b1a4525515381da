// The mesh utility's operations on meshes uploaded to the headless GL context, and the names
// that the pixel-format module gives for that context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KezCglPixelFormat.h"
#include "KezGlTestSupport.h"
#include "KezMesh.h"
#include "KezMeshUtility.h"

namespace {

// Static initialisation runs this before main, so the surfaceless choice is made before a test
// body uses GL.
const bool kSurfaceless = (KezGlTest_useSurfaceless(), true);

struct MeshData {
  std::vector<float> positions, normals, textureCoordinates, colors;
  std::vector<unsigned int> elements;
};

// Makes a malloc copy that is handed to the mesh and not freed in these tests; null for an empty
// vector is how a mesh is told that it lacks that array.
template <typename T>
T *copyIn(const std::vector<T> &v) {
  if (v.empty()) return nullptr;
  T *p = static_cast<T *>(malloc(v.size() * sizeof(T)));
  memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

/// A mesh over copies of the arrays (empty vectors: no array), held for the test's scope.
class Mesh {
 public:
  // The vertex count comes from the positions alone, so 9 floats make 3 vertices and the other
  // arrays have to match that. The retain is paired with the destructor's release; copying is
  // deleted so that one retain cannot meet two releases.
  Mesh(const MeshData &d, KezMesh_ElementAssemblyMethod method) {
    mesh_ = KezMesh_makeFromCPUBuffers((unsigned int)(d.positions.size() / 3), copyIn(d.positions), copyIn(d.normals),
                                       copyIn(d.textureCoordinates), copyIn(d.colors),
                                       (unsigned int)d.elements.size(), copyIn(d.elements), method);
    KezMesh_retain(mesh_);
  }
  ~Mesh() { KezMesh_release(mesh_); }
  Mesh(const Mesh &) = delete;
  Mesh &operator=(const Mesh &) = delete;
  operator KezMesh() const { return mesh_; }

  /// The mesh's arrays now (empty vectors for missing ones).
  MeshData data() const {
    // The buffers are copied into vectors, so a snapshot taken before an operation keeps its
    // values when the operation rewrites or replaces them.
    unsigned int vertexCount = 0, elementCount = 0;
    float *p = nullptr, *n = nullptr, *t = nullptr, *c = nullptr;
    unsigned int *e = nullptr;
    KezMesh_getCPUBuffers(mesh_, &vertexCount, &p, &n, &t, &c, &elementCount, &e);
    MeshData d;
    if (p) d.positions.assign(p, p + vertexCount * 3);
    if (n) d.normals.assign(n, n + vertexCount * 3);
    if (t) d.textureCoordinates.assign(t, t + vertexCount * 2);
    if (c) d.colors.assign(c, c + vertexCount * 4);
    if (e) d.elements.assign(e, e + elementCount);
    return d;
  }
  unsigned int vertexCount() const {
    unsigned int count = 0;
    KezMesh_getCPUBuffers(mesh_, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return count;
  }

 private:
  KezMesh mesh_ = nullptr;
};

std::vector<float> slice(const std::vector<float> &v, size_t index, size_t width) {
  // An item that does not fit entirely gives an empty vector instead of a read past the end: with
  // 9 floats and width 3, index 2 covers floats 6 to 8 and index 3 gives nothing. expectNear then
  // fails on the size.
  if ((index + 1) * width > v.size()) return {};
  return std::vector<float>(v.begin() + index * width, v.begin() + (index + 1) * width);
}

void expectNear(const std::vector<float> &actual, const std::vector<float> &expected, const std::string &what) {
  // ASSERT leaves only this helper, so the calling test goes on. A NaN fails EXPECT_NEAR, which is
  // why expected NaNs are tested with isnan elsewhere.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << what << " [" << i << "]";
}

float length(const std::vector<float> &v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// ---- Normals

TEST(MeshUtilityNormals, SingleTriangleGetsItsUnitFaceNormal) {
  // The edges (2, 0, 0) and (0, 3, 0) have the cross product (0, 0, 6), which must come out as
  // length 1. The mesh starts without normals, so the call also has to create that array.
  Mesh mesh({{0, 0, 0, 2, 0, 0, 0, 3, 0}, {}, {0, 0, 1, 0, 0, 1}, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1}, {0, 1, 2}},
            KezMesh_IndividualTriangles);
  MeshData before = mesh.data();
  KezMeshUtility_calculateNormals(mesh);
  MeshData after = mesh.data();
  expectNear(after.normals, {0, 0, 1, 0, 0, 1, 0, 0, 1}, "normals");
  EXPECT_EQ(after.positions, before.positions);
  EXPECT_EQ(after.textureCoordinates, before.textureCoordinates);
  EXPECT_EQ(after.colors, before.colors);
  EXPECT_EQ(after.elements, before.elements);
}

TEST(MeshUtilityNormals, SharedCubeCornersAverageTheirFaces) {
  // Corner i at (i & 1, i >> 1 & 1, i >> 2 & 1); each face's corners counter-clockwise from outside.
  std::vector<float> positions;
  for (int i = 0; i < 8; ++i) positions.insert(positions.end(), {float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1)});
  struct Face {
    unsigned int a, b, c, d;
    float nx, ny, nz;
  };
  const Face faces[] = {{0, 2, 3, 1, 0, 0, -1}, {4, 5, 7, 6, 0, 0, 1}, {0, 4, 6, 2, -1, 0, 0},
                        {1, 3, 7, 5, 1, 0, 0},  {0, 1, 5, 4, 0, -1, 0}, {2, 6, 7, 3, 0, 1, 0}};
  std::vector<unsigned int> elements;
  std::vector<float> sums(24, 0);
  std::vector<int> counts(8, 0);
  for (const Face &f : faces) {
    // Each square is cut from a to c, so corners a and c receive its normal twice, b and d once.
    // Corner 1 therefore sums to (2, -1, -1) over 4 triangles and expects (0.5, -0.25, -0.25), not
    // equal shares.
    for (const auto &t : {std::vector<unsigned int>{f.a, f.b, f.c}, std::vector<unsigned int>{f.a, f.c, f.d}}) {
      for (unsigned int v : t) {
        elements.push_back(v);
        sums[v * 3] += f.nx, sums[v * 3 + 1] += f.ny, sums[v * 3 + 2] += f.nz;
        ++counts[v];
      }
    }
  }
  Mesh mesh({positions, {}, {}, {}, elements}, KezMesh_IndividualTriangles);
  KezMeshUtility_calculateNormals(mesh);
  MeshData after = mesh.data();
  for (int v = 0; v < 8; ++v) {
    // The plain mean, not brought back to unit length: corner 0 averages to (-1/3, -1/3, -1/3),
    // about 0.58 long. The length check below fails if the mean is normalised.
    std::vector<float> expected = {sums[v * 3] / counts[v], sums[v * 3 + 1] / counts[v], sums[v * 3 + 2] / counts[v]};
    expectNear(slice(after.normals, v, 3), expected, "corner " + std::to_string(v));
    EXPECT_LT(length(slice(after.normals, v, 3)), 0.99f) << v;
    // Pointing out of the cube, away from its centre.
    std::vector<float> n = slice(after.normals, v, 3);
    EXPECT_GT(n[0] * (positions[v * 3] - 0.5f) + n[1] * (positions[v * 3 + 1] - 0.5f) + n[2] * (positions[v * 3 + 2] - 0.5f), 0);
  }
}

TEST(MeshUtilityNormals, VerticesNoTriangleCompletesGetNaN) {
  // Seven vertices without elements: triangles 0-2 and 3-5; vertex 6 belongs to none.
  Mesh mesh({{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 5, 5, 5}, {}, {}, {}, {}}, KezMesh_IndividualTriangles);
  // Without elements, each three consecutive vertices form a triangle. The second has edges (0, 0,
  // 1) and (0, 1, 0), whose cross product is (-1, 0, 0).
  KezMeshUtility_calculateNormals(mesh);
  MeshData after = mesh.data();
  expectNear(slice(after.normals, 0, 3), {0, 0, 1}, "vertex 0");
  expectNear(slice(after.normals, 4, 3), {-1, 0, 0}, "vertex 4");
  for (float c : slice(after.normals, 6, 3)) EXPECT_TRUE(std::isnan(c));
}

TEST(MeshUtilityNormals, DegenerateAndOutOfRangeTrianglesAddNothing) {
  // Triangle 2 names vertex 0 twice (no area), triangle 3 names a vertex that does not exist.
  Mesh mesh({{0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 7, 7}, {}, {}, {}, {0, 1, 2, 0, 0, 3, 0, 2, 99}},
            KezMesh_IndividualTriangles);
  // Vertex 0 is in all three triangles but must be averaged over the first alone. Vertex 3 occurs
  // only in the one without area, so it ends like a vertex in no triangle.
  KezMeshUtility_calculateNormals(mesh);
  MeshData after = mesh.data();
  expectNear(slice(after.normals, 0, 3), {0, 0, 1}, "vertex 0 keeps a unit normal");
  expectNear(slice(after.normals, 2, 3), {0, 0, 1}, "vertex 2");
  for (float c : slice(after.normals, 3, 3)) EXPECT_TRUE(std::isnan(c));
  EXPECT_EQ(after.elements.size(), 9u);
}

TEST(MeshUtilityNormals, OnlyForIndividualTriangles) {
  // The given normals point along y while the triangle faces +z, so a recalculation despite the
  // wrong assembly method would show in the last check.
  std::vector<float> normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
  Mesh mesh({{0, 0, 0, 1, 0, 0, 0, 1, 0}, normals, {}, {}, {}}, KezMesh_TriangleStrip);
  KezLogCapture capture;
  KezMeshUtility_calculateNormals(mesh);
  EXPECT_TRUE(capture.contains(
      "KezMeshUtility_calculateNormals() requires element assembly method KezMesh_IndividualTriangles."));
  EXPECT_EQ(mesh.data().normals, normals);
}

// ---- Bounds

TEST(MeshUtilityBounds, EveryVertexCountsAndEmptyMeshesLeaveTheOutputs) {
  // The elements name vertices 0 and 1 only, yet vertex 2 supplies the largest x, 2, and the
  // smallest z, -6.
  Mesh mesh({{1, -2, 3, -4, 5, 0, 2, 2, -6}, {}, {}, {}, {0, 1}}, KezMesh_IndividualLines);
  KezPoint3d lo = KezPoint3d_make(9, 9, 9), hi = lo;
  ASSERT_TRUE(KezMeshUtility_bounds(mesh, &lo, &hi));
  expectNear({lo.x, lo.y, lo.z}, {-4, -2, -6}, "min");
  expectNear({hi.x, hi.y, hi.z}, {2, 5, 3}, "max");

  Mesh empty({}, KezMesh_IndividualTriangles);
  lo = hi = KezPoint3d_make(9, 9, 9);
  EXPECT_FALSE(KezMeshUtility_bounds(empty, &lo, &hi));
  EXPECT_FALSE(KezMeshUtility_bounds(nullptr, &lo, &hi));
  expectNear({lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}, {9, 9, 9, 9, 9, 9}, "untouched");
}

// ---- Seam and spherical coordinates

// Vertex 0 lies at x < 0, z < 0, vertex 1 at z >= 0; vertex 3 makes the bounds' centre the origin.
MeshData seamTriangle() {
  return {{-1, 0, -1, -1, 0, 1, -1, 1, 0, 1, -1, 0},
          {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
          {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
          {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1},
          {0, 1, 2}};
}

TEST(MeshUtilitySeam, StraddlingTriangleGetsDuplicatesOfItsSeamVertex) {
  MeshData d = seamTriangle();
  // Index 7 does not exist among 4 vertices. Such a triangle is reported and keeps its elements,
  // even though its edge (0, 1) crosses the seam just as the first triangle's does.
  d.elements.insert(d.elements.end(), {0, 1, 7});
  Mesh mesh(d, KezMesh_IndividualTriangles);
  KezLogCapture capture;
  KezMeshUtility_insertSeam(mesh);
  EXPECT_TRUE(capture.contains("Triangle indices are referencing out of bounds vertices. (0, 1, 7)  Vertex Count: 4"));

  MeshData after = mesh.data();
  // Edge (0, 1) copies vertex 0 as 4, edge (2, 0) copies it again as 5: slot 0 ends at 5.
  ASSERT_EQ(mesh.vertexCount(), 6u);
  // Edge (1, 2) has both ends at z >= 0 and copies nothing. Copy 4 stays although no element names
  // it any more, hence 6 vertices and not 5.
  EXPECT_EQ(after.elements, (std::vector<unsigned int>{5, 1, 2, 0, 1, 7}));
  for (size_t copy : {4, 5}) {
    EXPECT_EQ(slice(after.positions, copy, 3), slice(d.positions, 0, 3)) << copy;
    EXPECT_EQ(slice(after.normals, copy, 3), slice(d.normals, 0, 3)) << copy;
    EXPECT_EQ(slice(after.textureCoordinates, copy, 2), slice(d.textureCoordinates, 0, 2)) << copy;
    EXPECT_EQ(slice(after.colors, copy, 4), slice(d.colors, 0, 4)) << copy;
  }
  // Copies are appended, so the first 4 vertices, 16 colour floats, keep their places and the
  // indices of other triangles remain valid.
  EXPECT_EQ(std::vector<float>(after.colors.begin(), after.colors.begin() + 16), d.colors);
}

TEST(MeshUtilitySeam, PolesAndMeshesWithoutElementsAreLeftAlone) {
  // Vertices 1 and 2 are straight above and below the centre: the edges (0, 1) and (2, 0) would
  // otherwise copy vertex 0.
  Mesh pole({{-1, 0, -1, 0, 1, 0, 0, -1, 0, 1, 0, 1}, {}, {}, {}, {0, 1, 2}}, KezMesh_IndividualTriangles);
  KezMeshUtility_insertSeam(pole);
  EXPECT_EQ(pole.vertexCount(), 4u);
  Mesh unindexed({seamTriangle().positions, {}, {}, {}, {}}, KezMesh_IndividualTriangles);
  KezMeshUtility_insertSeam(unindexed);
  EXPECT_EQ(unindexed.vertexCount(), 4u);
}

TEST(MeshUtilitySpherical, AxisPointsSpanTheUnitSquare) {
  // Before rescaling: +X u 0.5, -X 0, +Z 0.25, -Z 0.75, the poles u 0.5; the equator v 0.5,
  // north v 1, south 0. u spans 0 to 0.75, so it is stretched by 4/3.
  Mesh mesh({{1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1}, {}, {}, {}, {}}, KezMesh_Points);
  KezMeshUtility_calculateSphericalUVs(mesh);
  // u 0.5 becomes 0.5 · 4/3 = 2/3 and u 0.25 becomes 1/3; v already runs from 0 to 1 and stays.
  const float t = 2.f / 3, s = 1.f / 3;
  expectNear(mesh.data().textureCoordinates, {t, 0.5f, 0, 0.5f, t, 1, t, 0, s, 0.5f, 1, 0.5f}, "uv");
}

TEST(MeshUtilitySpherical, SeamDuplicatesContinueAcrossTheSeam) {
  Mesh mesh(seamTriangle(), KezMesh_IndividualTriangles);
  // This call inserts the seam by itself. The original vertex 0 is then in no triangle, but its u
  // of 0.875 still counts in the range: -0.125 to 0.875 is exactly 1 wide, so u is shifted and not
  // stretched.
  KezMeshUtility_calculateSphericalUVs(mesh);
  MeshData after = mesh.data();
  ASSERT_EQ(mesh.vertexCount(), 6u);
  EXPECT_EQ(after.elements, (std::vector<unsigned int>{5, 1, 2}));
  // Raw u: 0.875, 0.125, 0, 0.5, and 0.875 - 1 for the two copies of vertex 0; raw v: 0.5, 0.5,
  // 0.75, 0.25, 0.5, 0.5. Rescaled: u + 0.125, (v - 0.25) * 2.
  expectNear(after.textureCoordinates, {1, 0.5f, 0.25f, 0.5f, 0.125f, 1, 0.625f, 0, 0, 0.5f, 0, 0.5f}, "uv");
  EXPECT_EQ(after.colors.size(), 24u);
}

// ---- Cubic coordinates

TEST(MeshUtilityCubic, PerVertexPlaneFromTheNormal) {
  // Bounds (-1, 2, 0) to (3, 4, 8): the point (0, 3, 6) lies at (0.25, 0.5, 0.75) of the box.
  struct Case {
    std::vector<float> normal, uv;
  };
  // The largest component by magnitude picks the plane, whatever its sign: x gives (z, y), y gives
  // (x, z), z gives (x, y). In the last case x and y tie, and the z plane is used although z is
  // the smallest.
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0.75f, 0.5f}},  {{-3, 1, 0}, {0.75f, 0.5f}},  {{0, 1, 0}, {0.25f, 0.75f}},
      {{0, -1, 0}, {0.25f, 0.75f}}, {{0, 0, 1}, {0.25f, 0.5f}},  {{0, 0, -1}, {0.25f, 0.5f}},
      {{1, 1, 0.5f}, {0.25f, 0.5f}},
  };
  // These two vertices only set the bounding box, which makes the cases start at vertex 2.
  MeshData d = {{-1, 2, 0, 3, 4, 8}, {0, 0, 1, 0, 0, 1}, {}, {}, {}};
  for (const Case &c : cases) {
    d.positions.insert(d.positions.end(), {0, 3, 6});
    d.normals.insert(d.normals.end(), c.normal.begin(), c.normal.end());
  }
  Mesh mesh(d, KezMesh_Points);
  KezMeshUtility_calculateCubicUVs(mesh);
  MeshData after = mesh.data();
  expectNear(slice(after.textureCoordinates, 0, 2), {0, 0}, "min corner");
  expectNear(slice(after.textureCoordinates, 1, 2), {1, 1}, "max corner");
  for (size_t i = 0; i < cases.size(); ++i) expectNear(slice(after.textureCoordinates, i + 2, 2), cases[i].uv, "case");
}

TEST(MeshUtilityCubic, FlatMeshHasNoExtentOnItsFlatAxis) {
  Mesh mesh({{0, 0, 0, 2, 0, 0, 0, 4, 0}, {0, 0, 1, 0, 0, -1, 1, 0, 0}, {}, {}, {}}, KezMesh_Points);
  KezMeshUtility_calculateCubicUVs(mesh);
  MeshData after = mesh.data();
  // Only the first two vertices are compared here: they project onto x and y, with extents 2 and
  // 4. The third would divide by the z extent, which is 0.
  expectNear(std::vector<float>(after.textureCoordinates.begin(), after.textureCoordinates.begin() + 4), {0, 0, 1, 0},
             "z-facing vertices");
  EXPECT_FALSE(std::isfinite(after.textureCoordinates[4]));  // u from z of the x-facing vertex
}

TEST(MeshUtilityCubic, PerTrianglePlaneFromTheAverageNormalLastTriangleWins) {
  // Triangle (0, 1, 2) averages towards +X, (1, 2, 3) towards +Y; vertex 4 is in no triangle.
  Mesh mesh({{0, 0, 0, 1, 0.5f, 0.25f, 0.5f, 1, 0.75f, 0.25f, 0.25f, 1, 1, 1, 1},
             {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1},
             {9, 9, 9, 9, 9, 9, 9, 9, 0.3f, 0.9f},
             {},
             {0, 1, 2, 1, 2, 3}},
            KezMesh_IndividualTriangles);
  // Vertices 1 and 2 are in both triangles and keep the later projection: vertex 1 at (1, 0.5,
  // 0.25) ends as (x, z) = (1, 0.25), where the first triangle would give (z, y) = (0.25, 0.5).
  // Vertex 4 keeps its old pair.
  KezMeshUtility_calculateCubicUVsPerTriangle(mesh);
  expectNear(mesh.data().textureCoordinates, {0, 0, 1, 0.25f, 0.5f, 0.75f, 0.25f, 1, 0.3f, 0.9f}, "uv");
}

// ---- Removing unused vertices

TEST(MeshUtilityRemoval, UnusedVerticesGoAndElementsAreRenumbered) {
  struct Case {
    const char *name;
    unsigned int vertexCount;
    std::vector<unsigned int> elements;
    KezMesh_ElementAssemblyMethod method;
    // Indices after renumbering; keptVertices gives the old index of each vertex that is left. In
    // "gaps" vertices 1 and 4 go, so 2, 3 and 5 become 1, 2 and 3.
    std::vector<unsigned int> expectedElements;
    std::vector<unsigned int> keptVertices;
  };
  // Only vertices below the largest used index are removed: with elements 0 to 2, vertices 3 and 4
  // stay. Separate lines and triangles are dropped whole for one bad index, so (0, 1, 9) takes 0
  // and 1 with it.
  const std::vector<Case> cases = {
      {"gaps", 6, {0, 2, 3, 5, 2, 0}, KezMesh_IndividualTriangles, {0, 1, 2, 3, 1, 0}, {0, 2, 3, 5}},
      {"nothing below the largest", 5, {0, 1, 2}, KezMesh_IndividualTriangles, {0, 1, 2}, {0, 1, 2, 3, 4}},
      {"an out-of-range point", 5, {0, 1, 9}, KezMesh_Points, {0, 1}, {0, 1, 2, 3, 4}},
      {"a triangle with an out-of-range vertex", 5, {0, 1, 9, 2, 3, 4}, KezMesh_IndividualTriangles, {0, 1, 2}, {2, 3, 4}},
      {"a line with an out-of-range vertex", 4, {0, 1, 7, 2, 3, 1}, KezMesh_IndividualLines, {0, 1, 2, 1}, {0, 1, 3}},
      // With every element out of range no element is left and every vertex stays.
      {"every triangle out of range", 4, {7, 8, 9, 4, 5, 6}, KezMesh_IndividualTriangles, {}, {0, 1, 2, 3}},
      {"every strip element out of range", 3, {3, 4, 5, 6}, KezMesh_TriangleStrip, {}, {0, 1, 2}},
      // Strips and fans share vertices between their triangles: single elements are dropped.
      {"a strip with an out-of-range element", 5, {0, 2, 9, 4}, KezMesh_TriangleStrip, {0, 1, 2}, {0, 2, 4}},
      {"a fan with an out-of-range element", 5, {1, 7, 2, 3}, KezMesh_TriangleFan, {0, 1, 2}, {1, 2, 3, 4}},
      {"a line strip with an out-of-range element", 4, {3, 0, 5, 1}, KezMesh_LineStrip, {2, 0, 1}, {0, 1, 3}},
  };
  for (const Case &c : cases) {
    // Vertex i at (i, 10 i, 100 i) with colour (i, i, i, 1), normal (i, 0, 0) and coordinate (i, -i).
    MeshData d;
    for (unsigned int i = 0; i < c.vertexCount; ++i) {
      float f = (float)i;
      d.positions.insert(d.positions.end(), {f, 10 * f, 100 * f});
      d.normals.insert(d.normals.end(), {f, 0, 0});
      d.textureCoordinates.insert(d.textureCoordinates.end(), {f, -f});
      d.colors.insert(d.colors.end(), {f, f, f, 1});
    }
    d.elements = c.elements;
    Mesh mesh(d, c.method);
    KezMeshUtility_removeUnusedVertices(mesh);
    MeshData after = mesh.data();
    EXPECT_EQ(after.elements, c.expectedElements) << c.name;
    ASSERT_EQ(mesh.vertexCount(), c.keptVertices.size()) << c.name;
    for (size_t k = 0; k < c.keptVertices.size(); ++k) {
      unsigned int from = c.keptVertices[k];
      EXPECT_EQ(slice(after.positions, k, 3), slice(d.positions, from, 3)) << c.name << " vertex " << k;
      EXPECT_EQ(slice(after.normals, k, 3), slice(d.normals, from, 3)) << c.name;
      EXPECT_EQ(slice(after.textureCoordinates, k, 2), slice(d.textureCoordinates, from, 2)) << c.name;
      EXPECT_EQ(slice(after.colors, k, 4), slice(d.colors, from, 4)) << c.name;
    }
  }
}

// ---- Degenerate meshes

TEST(MeshUtilityDegenerate, NullEmptyAndIncompleteMeshesAreLeftAlone) {
  using Operation = void (*)(KezMesh);
  // These share one signature and so one loop; KezMeshUtility_bounds has outputs and gets its null
  // and empty cases in its own test.
  const Operation operations[] = {KezMeshUtility_calculateNormals,        KezMeshUtility_calculateSphericalUVs,
                                  KezMeshUtility_insertSeam,              KezMeshUtility_removeUnusedVertices,
                                  KezMeshUtility_calculateCubicUVs,       KezMeshUtility_calculateCubicUVsPerTriangle};
  for (Operation op : operations) op(nullptr);

  Mesh empty({}, KezMesh_IndividualTriangles);
  for (Operation op : operations) op(empty);
  EXPECT_EQ(empty.vertexCount(), 0u);

  // Positions only, no elements: the cubic projections need normals, removal and the seam need
  // elements.
  MeshData bare = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {5, 6, 5, 6, 5, 6}, {}, {}};
  // calculateNormals and calculateSphericalUVs are left out here, since both work from positions
  // alone. Texture coordinates of 5 and 6 lie outside the 0 to 1 of a projection, so a rewrite
  // would show.
  Mesh mesh(bare, KezMesh_IndividualTriangles);
  KezMeshUtility_calculateCubicUVs(mesh);
  KezMeshUtility_calculateCubicUVsPerTriangle(mesh);
  KezMeshUtility_removeUnusedVertices(mesh);
  KezMeshUtility_insertSeam(mesh);
  MeshData after = mesh.data();
  EXPECT_EQ(after.positions, bare.positions);
  EXPECT_EQ(after.textureCoordinates, bare.textureCoordinates);
  EXPECT_TRUE(after.elements.empty());

  // The two poles share u: no extent to rescale u by, which then gives 0, not NaN.
  Mesh poles({{0, 1, 0, 0, -1, 0}, {}, {}, {}, {}}, KezMesh_Points);
  KezMeshUtility_calculateSphericalUVs(poles);
  expectNear(poles.data().textureCoordinates, {0, 1, 0, 0}, "poles");
}

// ---- Names for the headless context

TEST(CglPixelFormatHeadless, NoPixelFormatReadsNoAttribute) {
  ASSERT_TRUE(KezGlContext_isHeadless());
  KezGlPixelFormatObj format = KezGlContext_makePlatformPixelFormat(true, false, -1);
  EXPECT_EQ(format, nullptr);
  KezLogCapture capture;
  // Null is compared with itself: each attribute fails to read and logs one line. The 42 lines are
  // the heading, 40 attributes at indices 1 to 40, and the closing "(none)", as no difference was
  // found.
  KezCglPixelFormat_logDiff(format, format);
  std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines.front(), "CGLPixelFormat differences:");
  EXPECT_EQ(lines[1], "\tError retrieving PFA kCGLPFAAllRenderers: invalid pixel format");
  EXPECT_EQ(lines[40], "\tError retrieving PFA kCGLPFAFullScreen: invalid pixel format");
  EXPECT_EQ(lines.back(), "\t(none)");
}

TEST(CglPixelFormatHeadless, CurrentRendererIsTheContextsOwn) {
  // The caller owns the returned text and frees it. The comparison with "" keeps two empty names
  // from passing as equal.
  char *text = KezCglRenderer_getCurrentText();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, KezGlContext_getRendererName());
  EXPECT_STRNE(text, "");
  free(text);
}

}  // namespace

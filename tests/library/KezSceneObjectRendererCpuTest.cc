// CPU deformation: primitive expansion, operator contracts and the deformer's arithmetic,
// checked against hand-computed values, plus degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "KezGradientNoiseCommon.h"
#include "KezHeap.h"
#include "KezLogCapture.h"
#include "KezSceneObjectRendererCpu.h"

namespace {

// Feeds small hand-built meshes to the CPU deformation and compares the returned arrays with
// values worked out by hand. A test fills a mesh description that borrows its vectors, passes it
// with a matrix, its inverse and an operator, and reads a Result that releases the arrays with its
// scope. The first tests use raw operators to check expansion, defaults and permitted vertex
// counts. The later ones go through deformOne, which turns a point deformer into an operator and
// copies the output into vectors.
float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Owns a result's arrays for the length of a test.
struct Result : KezSceneObjectRenderer_CPUMeshResult {
  // Zeroing the base first means the destructor finds null arrays, not garbage, when a test stops
  // before the deformation has filled anything in.
  Result() : KezSceneObjectRenderer_CPUMeshResult{} {}
  ~Result() { KezSceneObjectRenderer_freeResult(this); }
};

// Leaves the count and the arrays as handed over, so the output is exactly the expanded input.
KezSceneObjectRenderer_CPUGeometryOperator doNothing() {
  return [](float *, float *, int *, float *, float *, float *, float *) {};
}

KezPoint3d v3(float x, float y, float z) {
  KezPoint3d p{};
  p.x = x, p.y = y, p.z = z;
  return p;
}

// ---- expansion ---------------------------------------------------------------------------------

TEST(CpuDeformation, ExpandsStripsFansAndElementsIntoSeparatePrimitives) {
  // An odd triangle of a strip swaps its first two vertices to keep the winding: 1, 2, 3 comes out
  // as 2, 1, 3. A strip or fan of n vertices gives n - 2 triangles, so 5 vertices give 9 output
  // vertices. With elements, the pattern applies to places in the element list: for {3, 2, 1, 0}
  // the second triangle takes entries 2, 1, 3, which are vertices 1, 2, 0.
  struct Case {
    const char *what;
    int method;
    unsigned int vertexCount;
    std::vector<unsigned int> elements;
    std::vector<int> expectedSources;  // source vertex of each output vertex; -1 is the default
    // Strips and fans turn into individual primitives: 0 for triangles, 3 for lines, 5 for points.
    // The unknown method 9 succeeds as points without vertices.
    int expectedMethod;
  } cases[] = {
      {"triangle strip of 4", 1, 4, {}, {0, 1, 2, 2, 1, 3}, 0},
      {"triangle strip of 5", 1, 5, {}, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 0},
      {"triangle fan of 5", 2, 5, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 0},
      {"line strip of 3", 4, 3, {}, {0, 1, 1, 2}, 3},
      {"points", 5, 3, {}, {0, 1, 2}, 5},
      {"triangles through elements", 0, 4, {2, 0, 1, 1, 3, 2}, {2, 0, 1, 1, 3, 2}, 0},
      {"strip through elements", 1, 4, {3, 2, 1, 0}, {3, 2, 1, 1, 2, 0}, 0},
      {"line strip through elements", 4, 3, {2, 0, 1}, {2, 0, 0, 1}, 3},
      // Only whole primitives are expanded: a trailing partial primitive is dropped, not read
      // past the end of the arrays.
      {"7 individual triangle vertices", 0, 7, {}, {0, 1, 2, 3, 4, 5}, 0},
      {"5 individual line vertices", 3, 5, {}, {0, 1, 2, 3}, 3},
      {"4 triangle elements", 0, 3, {0, 1, 2, 1}, {0, 1, 2}, 0},
      {"strip too short", 1, 2, {}, {}, 0},
      {"line strip too short", 4, 1, {}, {}, 3},
      {"no vertices", 0, 0, {}, {}, 0},
      {"unknown method", 9, 3, {}, {}, 5},
      // An element that names no vertex reads as the defaults.
      {"element out of range", 0, 3, {0, 1, 99}, {0, 1, -1}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> positions, colors;
    for (unsigned int s = 0; s < c.vertexCount; ++s) {
      // Positions start at 1, so no real vertex has x = 0 and a default position can be told from
      // vertex 0. Red works the other way round: it reaches 0.6 at most, for the seventh vertex,
      // while the default is 1.
      positions.insert(positions.end(), {float(s + 1), float(10 * (s + 1)), 0.5f});
      colors.insert(colors.end(), {0.1f * s, 0.2f, 0.3f, 0.5f});
    }
    KezSceneObjectRenderer_CPUMeshArrays mesh{};
    mesh.vertexCount = c.vertexCount;
    mesh.positions = positions.data();
    mesh.colors = colors.data();
    mesh.elementCount = static_cast<unsigned int>(c.elements.size());
    // A null element list with a count of 0 makes the vertices be read in their stored order.
    mesh.elements = c.elements.empty() ? nullptr : c.elements.data();
    mesh.elementAssemblyMethod = c.method;

    Result r;
    ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, doNothing(), &r));
    EXPECT_EQ(r.elementAssemblyMethod, c.expectedMethod);
    ASSERT_EQ(r.vertexCount, c.expectedSources.size());
    // The arrays exist even when no vertex comes out, as for the strip of 2, so an empty success
    // differs from a refusal, which leaves positions null.
    ASSERT_NE(r.positions, nullptr);
    ASSERT_NE(r.normals, nullptr);
    ASSERT_NE(r.colors, nullptr);
    EXPECT_EQ(r.textureCoordinates, nullptr);
    for (size_t o = 0; o < c.expectedSources.size(); ++o) {
      int s = c.expectedSources[o];
      float expectedX = s < 0 ? 0.f : float(s + 1);
      float expectedRed = s < 0 ? 1.f : 0.1f * s;
      EXPECT_EQ(r.positions[3 * o], expectedX) << "output vertex " << o;
      EXPECT_EQ(r.colors[4 * o], expectedRed) << "output vertex " << o;
    }
  }
}

TEST(CpuDeformation, MissingAttributesGetDefaultsAndTextureCoordinatesStayMissing) {
  const float positions[] = {1, 2, 3, 4, 5, 6};
  const float textureCoordinates[] = {0.25f, 0.75f, 0.5f, 0.125f};
  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = 2;
  mesh.positions = positions;
  mesh.elementAssemblyMethod = 3;

  std::vector<float> seenNormals, seenTextureCoordinates, seenColors;
  // The operator is handed texture coordinates of (0, 0) even when the mesh has none, while the
  // result still reports them as null. Default normals and colors, by contrast, also appear in the
  // output.
  auto record = [&](float *, float *, int *n, float *, float *normals, float *uv, float *colors) {
    seenNormals.assign(normals, normals + 3 * *n);
    seenTextureCoordinates.assign(uv, uv + 2 * *n);
    seenColors.assign(colors, colors + 4 * *n);
  };
  {
    Result r;
    ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, record, &r));
    EXPECT_EQ(seenNormals, (std::vector<float>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(seenTextureCoordinates, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(seenColors, (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(r.vertexCount, 2u);
    EXPECT_EQ(r.normals[2], 1.f);
    EXPECT_EQ(r.colors[7], 1.f);
    EXPECT_EQ(r.textureCoordinates, nullptr);
  }
  mesh.textureCoordinates = textureCoordinates;
  {
    Result r;
    ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, record, &r));
    ASSERT_NE(r.textureCoordinates, nullptr);
    EXPECT_EQ(std::vector<float>(r.textureCoordinates, r.textureCoordinates + 4),
              std::vector<float>(textureCoordinates, textureCoordinates + 4));
  }
}

// ---- the operator contract ---------------------------------------------------------------------

TEST(CpuDeformation, OperatorsMayAddVerticesAndTheArraysGrow) {
  // 100 points, each turned into 9 copies of itself: the output outgrows the initial capacity.
  std::vector<float> positions;
  for (int s = 0; s < 100; ++s) positions.insert(positions.end(), {float(s), 0, 0});
  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = 100;
  mesh.positions = positions.data();
  mesh.elementAssemblyMethod = 5;
  // An operator works in place on arrays with room for 9 vertices. Copy k starts at 3k floats for
  // positions and normals, 2k for texture coordinates and 4k for colors, so the last copy of a
  // position fills floats 24 to 26.
  auto ninefold = [](float *, float *, int *n, float *p, float *normals, float *uv, float *colors) {
    for (int k = 1; k < 9; ++k) {
      std::copy(p, p + 3, p + 3 * k);
      std::copy(normals, normals + 3, normals + 3 * k);
      std::copy(uv, uv + 2, uv + 2 * k);
      std::copy(colors, colors + 4, colors + 4 * k);
    }
    *n = 9;
  };
  Result r;
  ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, ninefold, &r));
  ASSERT_EQ(r.vertexCount, 900u);
  // Integer division maps output to input: vertices 0 to 8 come from point 0, 9 to 17 from point
  // 1, and 899 from point 99.
  for (int o = 0; o < 900; ++o) ASSERT_EQ(r.positions[3 * o], float(o / 9)) << o;

  // Dropping every primitive leaves an empty result.
  Result none;
  auto drop = [](float *, float *, int *n, float *, float *, float *, float *) { *n = 0; };
  ASSERT_TRUE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, drop, &none));
  EXPECT_EQ(none.vertexCount, 0u);
}

TEST(CpuDeformation, OperatorCountsOutOfRangeAreRefused) {
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = 3;
  mesh.positions = positions;
  mesh.elementAssemblyMethod = 0;
  // With a triangle as input, 10 and -1 break the range, while 2 lies within it but is no multiple
  // of 3 and so gets the other message.
  struct Case {
    int leaves;
    const char *message;
  } cases[] = {
      {10, "Error: cpuGeometryOperator must output between 0 and 9 vertices."},
      {-1, "Error: cpuGeometryOperator must output between 0 and 9 vertices."},
      {2, "Error: When 3 vertices are input to cpuGeometryOperator, it must output a multiple of 3 vertices."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leaves);
    KezLogCapture log;
    int leaves = c.leaves;
    auto op = [leaves](float *, float *, int *n, float *, float *, float *, float *) { *n = leaves; };
    Result r;
    EXPECT_FALSE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, op, &r));
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_EQ(r.positions, nullptr);
    EXPECT_EQ(r.vertexCount, 0u);
  }

  KezLogCapture log;
  Result r;
  // An operator that holds no function is refused with a message, not called. Making a deformer
  // from an empty function gives an empty operator in turn, so it ends in the same refusal.
  EXPECT_FALSE(KezSceneObjectRenderer_deformArrays(&mesh, kIdentity, kIdentity, {}, &r));
  EXPECT_TRUE(log.contains("Error:"));
  EXPECT_FALSE(KezSceneObjectRenderer_makeDeformer({}));
}

// ---- the deformer ------------------------------------------------------------------------------

// Runs the deformer made from `deform` over one primitive and returns the positions and normals.
struct Deformed {
  std::vector<float> positions, normals;
};
Deformed deformOne(int method, std::vector<float> positions, std::vector<float> normals, std::vector<float> uv,
                   const KezSceneObjectRenderer_Deformer &deform, float *m = kIdentity, float *mInverse = kIdentity) {
  KezSceneObjectRenderer_CPUMeshArrays mesh{};
  mesh.vertexCount = static_cast<unsigned int>(positions.size() / 3);
  mesh.positions = positions.data();
  mesh.normals = normals.empty() ? nullptr : normals.data();
  mesh.textureCoordinates = uv.empty() ? nullptr : uv.data();
  mesh.elementAssemblyMethod = method;
  Result r;
  Deformed d;
  if (!KezSceneObjectRenderer_deformArrays(&mesh, m, mInverse, KezSceneObjectRenderer_makeDeformer(deform), &r))
    return d;
  d.positions.assign(r.positions, r.positions + 3 * r.vertexCount);
  d.normals.assign(r.normals, r.normals + 3 * r.vertexCount);
  return d;
}

void expectNear(const std::vector<float> &got, const std::vector<float> &expected, float tolerance = 1e-5f) {
  // A fatal check ends this helper, not the test that called it; it is here to keep the loop from
  // reading past the shorter vector.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], tolerance) << "component " << i;
}

void expectFinite(const std::vector<float> &values) {
  for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(std::isfinite(values[i])) << "component " << i;
}

const KezSceneObjectRenderer_Deformer kIdentityDeformer = [](KezPoint3d p, KezPoint3d, KezPoint2d) { return p; };
// Lifts each point by its world x: (x, y, z) -> (x, y, z + x).
const KezSceneObjectRenderer_Deformer kShear = [](KezPoint3d p, KezPoint3d, KezPoint2d) {
  return v3(p.x, p.y, p.z + p.x);
};

TEST(CpuDeformation, IdentityDeformerKeepsPositionsAndGivesPointsAndLinesTheViewNormal) {
  // A rotation of 90 degrees about x (y -> z, z -> -y) and a translation; its inverse is the
  // transposed rotation with the rotated, negated translation.
  float m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, 6, 7, 1};
  // Column-major: elements 12 to 14 hold the translation. Local (0.5, -1.25, 2) goes to world
  // (5.5, 4, 5.75) and the inverse brings it back, so a swapped or transposed matrix would move
  // the points.
  float mInverse[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, -5, -7, 6, 1};
  std::vector<float> points = {0.5f, -1.25f, 2, 3, 0, -1};
  // The two vertices are two points under method 5 and one line under method 3. The expected
  // normal (0, 1, 0) differs from the default (0, 0, 1), so a mesh normal merely passed through
  // would fail.
  for (int method : {5, 3}) {
    SCOPED_TRACE(method);
    Deformed d = deformOne(method, points, {}, {}, kIdentityDeformer, m, mInverse);
    expectNear(d.positions, points);
    // normalize(M⁻¹ · ((1, 0, 0) × (0, 1, 0))) = M⁻¹ · (0, 0, 1) = (0, 1, 0).
    expectNear(d.normals, {0, 1, 0, 0, 1, 0});
  }
}

TEST(CpuDeformation, DeformsInWorldSpaceAndDerivesNormalsFromOffsetSamples) {
  // A translation by (1, 2, 3): local (1, 0, 0) is world (2, 2, 3), lifted to (2, 2, 5), which
  // is local (1, 0, 2).
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  float mInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
  // Shearing in local space would give (1, 0, 1) instead, since local x is 1 and world x is 2. A
  // translation does not touch directions, so the normal is the same in world and local space.
  Deformed d = deformOne(5, {1, 0, 0}, {}, {}, kShear, m, mInverse);
  expectNear(d.positions, {1, 0, 2});
  // a = D(p + 0.01 x) - D(p) = (0.01, 0, 0.01), b = (0, 0.01, 0), a × b = (-1e-4, 0, 1e-4).
  const float h = std::sqrt(0.5f);
  // The samples lie 0.01 apart and are subtracted at coordinates of up to 5, which loses digits,
  // so the tolerance is wider than for positions.
  expectNear(d.normals, {-h, 0, h}, 1e-4f);
}

TEST(CpuDeformation, TriangleNormalsFollowTheTextureFrame) {
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  // Texture u along +x and v along +y: T × B points along the normal, which is kept.
  Deformed kept = deformOne(0, triangle, up, {0, 0, 1, 0, 0, 1}, kIdentityDeformer);
  expectNear(kept.positions, triangle);
  expectNear(kept.normals, up);
  // Mirrored u: the derived normal points the other way.
  Deformed mirrored = deformOne(0, triangle, up, {0, 0, -1, 0, 0, 1}, kIdentityDeformer);
  // With u running from 0 to -1 along the first edge, T is (-1, 0, 0) while B stays (0, 1, 0), so
  // T × B is (0, 0, -1). The mesh normal does not override that sign.
  expectNear(mirrored.normals, {0, 0, -1, 0, 0, -1, 0, 0, -1});
  // With the shear, T = (1, 0, 0) and B = (0, 1, 0) again: the normal tilts as for a point.
  Deformed sheared = deformOne(0, triangle, up, {0, 0, 1, 0, 0, 1}, kShear);
  expectNear(sheared.positions, {0, 0, 0, 1, 0, 1, 0, 1, 0});
  const float h = std::sqrt(0.5f);
  expectNear(sheared.normals, {-h, 0, h, -h, 0, h, -h, 0, h}, 1e-4f);
}

TEST(CpuDeformation, DegenerateTrianglesGiveFiniteNormals) {
  const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const float h = std::sqrt(0.5f);
  const std::vector<float> tilted = {-h, 0, h, -h, 0, h, -h, 0, h};
  // The rows take away what a normal is derived from. Collinear coordinates (0, 0), (1, 1), (2, 2)
  // have the determinant 1 × 2 - 1 × 2 = 0, so no tangents can be solved from them. Zero normals
  // fall back to (0, 0, 1). A deformer that sends everything to one point has a zero cross
  // product, and the mesh normal is expected back.
  struct Case {
    const char *what;
    std::vector<float> positions, normals, uv;
    KezSceneObjectRenderer_Deformer deform;
    std::vector<float> expectedNormals;  // empty: only finite
  } cases[] = {
      // No texture coordinates: every (0, 0), a zero determinant; the frame comes from the
      // normal, so the identity keeps it.
      {"no texture coordinates", {0, 0, 0, 1, 0, 0, 0, 1, 0}, up, {}, kIdentityDeformer, up},
      // The frame from the normal is (1, 0, 0), (0, 1, 0) here, so the normal still follows the
      // deformation.
      {"no texture coordinates, sheared", {0, 0, 0, 1, 0, 0, 0, 1, 0}, up, {}, kShear, tilted},
      {"collinear texture coordinates", {0, 0, 0, 1, 0, 0, 0, 1, 0}, up, {0, 0, 1, 1, 2, 2}, kIdentityDeformer, up},
      {"zero-area triangle", {1, 1, 1, 1, 1, 1, 1, 1, 1}, up, {0, 0, 1, 0, 0, 1}, kIdentityDeformer, up},
      {"collinear positions", {0, 0, 0, 1, 0, 0, 2, 0, 0}, up, {0, 0, 1, 0, 0, 1}, kIdentityDeformer, {}},
      {"zero normals", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, kIdentityDeformer, up},
      {"normal along x", {0, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 1, 0, 0}, {}, kIdentityDeformer,
       {1, 0, 0, 1, 0, 0, 1, 0, 0}},
      {"collapsing deformer", {0, 0, 0, 1, 0, 0, 0, 1, 0}, up, {0, 0, 1, 0, 0, 1},
       [](KezPoint3d, KezPoint3d, KezPoint2d) { return v3(0, 0, 0); }, up},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Deformed d = deformOne(0, c.positions, c.normals, c.uv, c.deform);
    // Comes first because the finiteness checks pass on empty vectors, which is what a failed
    // deformation returns.
    ASSERT_EQ(d.normals.size(), 9u);
    expectFinite(d.positions);
    expectFinite(d.normals);
    if (!c.expectedNormals.empty()) expectNear(d.normals, c.expectedNormals, 1e-4f);
  }
}

TEST(CpuDeformation, NoiseDeformerMovesGridPointsByTheNoiseFormula) {
  // The add-noise deformation of a few grid points: p + amount × noise(p × s, time).
  const float s = 3.125f, time = 0.75f;
  const KezPoint3d amount = v3(0.1f, 0.2f, 0.3f);
  KezSceneObjectRenderer_Deformer noise = [=](KezPoint3d p, KezPoint3d, KezPoint2d) {
    KezPoint4d q{};
    q.x = p.x * s, q.y = p.y * s, q.z = p.z * s, q.w = time;
    KezPoint3d n = KezGradientNoise_simplex_KezPoint4d_KezPoint3d(q);
    return v3(p.x + amount.x * n.x, p.y + amount.y * n.y, p.z + amount.z * n.z);
  };
  std::vector<float> grid = {-0.5f, -0.5f, 0, 0.1f, 0.2f, 0, 0.5f, 0.5f, 0};
  Deformed d = deformOne(5, grid, {}, {}, noise);
  for (int k = 0; k < 3; ++k) {
    // With identity matrices world and local space coincide, so the direct call sees the same
    // input as the deformer. The normal passed here is arbitrary, since the noise ignores it.
    KezPoint3d expected = noise(v3(grid[3 * k], grid[3 * k + 1], grid[3 * k + 2]), v3(0, 0, 1), KezPoint2d{});
    EXPECT_FLOAT_EQ(d.positions[3 * k], expected.x);
    EXPECT_FLOAT_EQ(d.positions[3 * k + 1], expected.y);
    EXPECT_FLOAT_EQ(d.positions[3 * k + 2], expected.z);
    float length = std::hypot(d.normals[3 * k], d.normals[3 * k + 1], d.normals[3 * k + 2]);
    EXPECT_NEAR(length, 1.f, 1e-5f);
  }
}

}  // namespace

// CPU deformation of whole meshes: the new mesh's vertices, method, attributes and settings,
// and the cases that give no new mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KezMesh.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"
#include "KezSceneObjectRenderer.h"
#include "KezSceneObjectRendererCpu.h"
#include "KezTransform.h"

namespace {

// A mesh over copies of the given arrays (NULL for an empty vector), retained for the test.
KezMesh makeMesh(const std::vector<float> &positions, const std::vector<float> &textureCoordinates,
                 const std::vector<unsigned int> &elements, KezMesh_ElementAssemblyMethod method) {
  // Both returns must deduce the same type, so the null is cast to T *; a bare nullptr would
  // deduce std::nullptr_t and fail to compile. The buffers come from malloc and are not freed by
  // these tests: they are handed to the mesh.
  auto copy = [](const auto &v) -> decltype(auto) {
    using T = std::remove_cvref_t<decltype(v[0])>;
    if (v.empty()) return static_cast<T *>(nullptr);
    T *p = static_cast<T *>(malloc(v.size() * sizeof(T)));
    std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
  };
  // The two nullptr arguments are normals and colors, so a source mesh built here carries neither.
  // Three floats make one vertex, so the count is positions.size() / 3.
  KezMesh mesh = KezMesh_makeFromCPUBuffers(static_cast<unsigned int>(positions.size() / 3), copy(positions), nullptr,
                                            copy(textureCoordinates), nullptr,
                                            static_cast<unsigned int>(elements.size()), copy(elements), method);
  KezMesh_retain(mesh);
  return mesh;
}

// Per vertex, the tests index three floats in positions and normals, two in textureCoordinates and
// four in colors. A null pointer means the mesh lacks that array.
struct Arrays {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
};
// The pointers are borrowed: callers don't free them, and read them only while they still hold
// their reference to the mesh.
Arrays arraysOf(KezMesh mesh) {
  Arrays a;
  KezMesh_getCPUBuffers(mesh, &a.vertexCount, &a.positions, &a.normals, &a.textureCoordinates, &a.colors,
                        &a.elementCount, &a.elements);
  return a;
}

// Returns the position it is given and ignores the normal and texture coordinate, so what a test
// sees change comes from the renderer's own conversion of the mesh.
const KezSceneObjectRenderer_CPUGeometryOperator kIdentity =
    KezSceneObjectRenderer_makeDeformer([](KezPoint3d p, KezPoint3d, KezPoint2d) { return p; });

TEST(CpuMeshDeformation, StripBecomesIndividualTrianglesWithTheOldSettings) {
  KezMesh strip = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 1, 1, 1}, {}, KezMesh_TriangleStrip);
  // Set on the source only, so finding the same values on the new mesh below shows that they were
  // carried over.
  KezMesh_setFaceCulling(strip, KezMesh_FaceCulling_Front);
  KezMesh_setPrimitiveSize(strip, 3.5);
  // Moved by (1, 2, 3) and lifted by the world x: local x becomes z + x + 1.
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  // The deformer sees world positions, and its result is taken back to local space. Local (1, 0,
  // 0) becomes world (2, 2, 3), is lifted to (2, 2, 5), and comes back as (1, 0, 2).
  auto lift = KezSceneObjectRenderer_makeDeformer(
      [](KezPoint3d p, KezPoint3d, KezPoint2d) { return KezPoint3d{p.x, p.y, p.z + p.x}; });

  KezMesh deformed = KezSceneObjectRenderer_deformMeshOnCPU(strip, m, lift);
  // ASSERT leaves the test at once, so a null mesh is not used below.
  ASSERT_NE(deformed, nullptr);
  KezMesh_retain(deformed);
  EXPECT_EQ(KezMesh_getElementAssemblyMethod(deformed), KezMesh_IndividualTriangles);
  EXPECT_EQ(KezMesh_getFaceCulling(deformed), KezMesh_FaceCulling_Front);
  EXPECT_EQ(KezMesh_getPrimitiveSize(deformed), 3.5);
  Arrays a = arraysOf(deformed);
  // A strip of 4 vertices holds 4 - 2 = 2 triangles; written out separately they need 6 vertices
  // and no element array.
  ASSERT_EQ(a.vertexCount, 6u);
  EXPECT_EQ(a.elementCount, 0u);
  // The source had no normals or colors, so these arrays must have been made during deformation.
  // ASSERT guards the indexing below.
  ASSERT_NE(a.normals, nullptr);
  ASSERT_NE(a.colors, nullptr);
  ASSERT_NE(a.textureCoordinates, nullptr);
  // Triangles (0, 1, 2) and (2, 1, 3) of the strip; vertex with local x gets z = x + 1.
  const float expectedX[6] = {0, 1, 0, 0, 1, 1}, expectedY[6] = {0, 0, 1, 1, 0, 1};
  // The second triangle starts 2, 1 rather than 1, 2, which keeps its winding the same as the
  // first. Every vertex must also get an alpha of 1.
  for (int v = 0; v < 6; ++v) {
    EXPECT_NEAR(a.positions[3 * v], expectedX[v], 1e-6) << v;
    EXPECT_NEAR(a.positions[3 * v + 1], expectedY[v], 1e-6) << v;
    EXPECT_NEAR(a.positions[3 * v + 2], expectedX[v] + 1, 1e-6) << v;
    EXPECT_EQ(a.colors[4 * v + 3], 1.f);
  }
  EXPECT_EQ(a.textureCoordinates[2 * 3], 0.f);  // the fourth output vertex is strip vertex 2: (0, 1)
  EXPECT_EQ(a.textureCoordinates[2 * 3 + 1], 1.f);
  // The source mesh is unchanged.
  Arrays source = arraysOf(strip);
  EXPECT_EQ(source.vertexCount, 4u);
  // This is the z of strip vertex 1, whose x is 1; deforming in place would have made it 2.
  EXPECT_EQ(source.positions[3 * 1 + 2], 0.f);
  KezMesh_release(deformed);
  KezMesh_release(strip);
}

TEST(CpuMeshDeformation, ElementsAreExpandedAndMissingTextureCoordinatesStayMissing) {
  // Seven elements, one more than two triangles need. The empty texture coordinates reach the mesh
  // as a null pointer.
  KezMesh quad = makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {}, {2, 0, 1, 1, 3, 2, 0}, KezMesh_IndividualTriangles);
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KezMesh deformed = KezSceneObjectRenderer_deformMeshOnCPU(quad, identity, kIdentity);
  ASSERT_NE(deformed, nullptr);
  KezMesh_retain(deformed);
  Arrays a = arraysOf(deformed);
  ASSERT_EQ(a.vertexCount, 6u);  // the seventh element makes no whole triangle
  EXPECT_EQ(a.elementCount, 0u);
  EXPECT_EQ(a.textureCoordinates, nullptr);
  EXPECT_EQ(a.positions[0], 0.f);  // element 2: (0, 1, 0)
  EXPECT_EQ(a.positions[1], 1.f);
  // Checks only that each component is finite, which catches a NaN from a bad normalisation
  // without fixing a direction.
  for (unsigned int i = 0; i < 3 * a.vertexCount; ++i) EXPECT_TRUE(std::isfinite(a.normals[i])) << i;
  KezMesh_release(deformed);
  KezMesh_release(quad);
}

TEST(CpuMeshDeformation, NoMeshOrAFailingOperatorGivesNoNewMesh) {
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(KezSceneObjectRenderer_deformMeshOnCPU(nullptr, identity, kIdentity), nullptr);

  KezMesh points = makeMesh({0, 0, 0, 1, 1, 1}, {}, {}, KezMesh_Points);
  // Raises the vertex count to 10 without writing any vertices; deformation must reject this
  // instead of building a mesh from it.
  auto tooMany = [](float *, float *, int *n, float *, float *, float *, float *) { *n = 10; };
  EXPECT_EQ(KezSceneObjectRenderer_deformMeshOnCPU(points, identity, tooMany), nullptr);
  // Here the operator is empty, with no function to call.
  EXPECT_EQ(KezSceneObjectRenderer_deformMeshOnCPU(points, identity, {}), nullptr);

  // An empty mesh gives an empty mesh.
  KezMesh empty = makeMesh({}, {}, {}, KezMesh_Points);
  // All buffers are null and both counts are 0. The result must still be a mesh, which keeps null
  // for a missing mesh or a failing operator.
  KezMesh deformed = KezSceneObjectRenderer_deformMeshOnCPU(empty, identity, kIdentity);
  ASSERT_NE(deformed, nullptr);
  KezMesh_retain(deformed);
  EXPECT_EQ(arraysOf(deformed).vertexCount, 0u);
  KezMesh_release(deformed);
  KezMesh_release(empty);
  KezMesh_release(points);
}

}  // namespace

namespace {

// The CPU path over a tree, as the scene-object renderer's draw runs it: a deep copy, each
// object's mesh deformed with its accumulated matrix.
KezSceneObject drawOnCPU(KezSceneObject object, const KezSceneObjectRenderer_CPUGeometryOperator &op) {
  // The copy has its own objects but starts out sharing the source's meshes. Drawing swaps the
  // mesh on the object it is given, so it must run on the copy to leave the source tree alone.
  KezSceneObject copy = KezSceneObject_copy(object);
  KezSceneObject_apply(copy, [&](KezSceneObject each, const float matrix[16]) {
    KezSceneObjectRenderer_drawSingleOnCPU(each, matrix, op);
  });
  // Returned without a retain, so callers retain it before use and release it when done.
  return copy;
}

TEST(CpuMeshDeformation, DrawingATreeDeformsACopyWithTheObjectsMatrix) {
  // A null tree passes through copying and applying and comes out null.
  EXPECT_EQ(drawOnCPU(nullptr, kIdentity), nullptr);

  KezMesh points = makeMesh({1, 0, 0, 0, 2, 0}, {}, {}, KezMesh_Points);
  KezMesh_setPrimitiveSize(points, 2);
  // With zero rotation and unit scale, the transform is a plain move by (1, 1, 0).
  KezSceneObject object = KezSceneObject_makeMesh(
      points, nullptr, KezTransform_makeEuler(KezPoint3d{1, 1, 0}, KezPoint3d{0, 0, 0}, KezPoint3d{1, 1, 1}));
  KezSceneObject_retain(object);
  auto lift = KezSceneObjectRenderer_makeDeformer(
      [](KezPoint3d p, KezPoint3d, KezPoint2d) { return KezPoint3d{p.x, p.y, p.z + p.x}; });

  KezSceneObject drawn = drawOnCPU(object, lift);
  ASSERT_NE(drawn, nullptr);
  KezSceneObject_retain(drawn);
  EXPECT_NE(drawn, object);
  KezMesh mesh = KezSceneObject_getMesh(drawn);
  ASSERT_NE(mesh, nullptr);
  EXPECT_NE(mesh, points);
  EXPECT_EQ(KezMesh_getPrimitiveSize(mesh), 2);
  // World x is local x + 1, so local (1, 0, 0) rises by 2 and (0, 2, 0) by 1.
  Arrays a = arraysOf(mesh);
  ASSERT_EQ(a.vertexCount, 2u);
  EXPECT_NEAR(a.positions[2], 2, 1e-6);
  EXPECT_NEAR(a.positions[5], 1, 1e-6);
  // The source keeps its mesh.
  EXPECT_EQ(KezSceneObject_getMesh(object), points);

  // A failing operator leaves the copy with the shared source mesh.
  auto tooMany = [](float *, float *, int *n, float *, float *, float *, float *) { *n = 10; };
  KezSceneObject unchanged = drawOnCPU(object, tooMany);
  KezSceneObject_retain(unchanged);
  // When no new mesh comes back, the object keeps the one it had. The pointer comparison is sound
  // because the test still holds its own reference to points.
  EXPECT_EQ(KezSceneObject_getMesh(unchanged), points);

  KezSceneObject_release(unchanged);
  KezSceneObject_release(drawn);
  KezSceneObject_release(object);
  KezMesh_release(points);
}

}  // namespace

namespace {

// Covers nesting, and an object without a mesh among the children.
TEST(CpuMeshDeformation, GroupChildrenAreDeformedWithTheirAccumulatedMatrix) {
  // A group moved by (1, 0, 0) holding a camera and a points mesh moved by (0, 1, 0).
  KezMesh points = makeMesh({1, 0, 0}, {}, {}, KezMesh_Points);
  KezSceneObject child = KezSceneObject_makeMesh(
      points, nullptr, KezTransform_makeEuler(KezPoint3d{0, 1, 0}, KezPoint3d{0, 0, 0}, KezPoint3d{1, 1, 1}));
  KezList_KezSceneObject children = KezListCreate_KezSceneObject();
  // Lists count from 1, so the camera is read back at index 1 and the mesh object at index 2.
  KezListAppendValue_KezSceneObject(children, KezSceneObject_makeDefaultCamera());
  KezListAppendValue_KezSceneObject(children, child);
  KezSceneObject group = KezSceneObject_makeGroup(
      children, KezTransform_makeEuler(KezPoint3d{1, 0, 0}, KezPoint3d{0, 0, 0}, KezPoint3d{1, 1, 1}));
  // Only the group is retained. The child and the list are still read further down, so the group
  // must be released after those checks.
  KezSceneObject_retain(group);
  // Lifts each point by its world x.
  auto lift = KezSceneObjectRenderer_makeDeformer(
      [](KezPoint3d p, KezPoint3d, KezPoint2d) { return KezPoint3d{p.x, p.y, p.z + p.x}; });

  KezSceneObject drawn = drawOnCPU(group, lift);
  KezSceneObject_retain(drawn);
  KezList_KezSceneObject drawnChildren = KezSceneObject_getChildObjects(drawn);
  ASSERT_EQ(KezListGetCount_KezSceneObject(drawnChildren), 2u);
  KezSceneObject camera = KezListGetValue_KezSceneObject(drawnChildren, 1);
  EXPECT_EQ(KezSceneObject_getType(camera), KezSceneObject_getType(KezListGetValue_KezSceneObject(children, 1)));
  // Drawing also visits the camera, and must not give it a mesh.
  EXPECT_EQ(KezSceneObject_getMesh(camera), nullptr);
  KezSceneObject drawnChild = KezListGetValue_KezSceneObject(drawnChildren, 2);
  EXPECT_NE(drawnChild, child);
  Arrays a = arraysOf(KezSceneObject_getMesh(drawnChild));
  ASSERT_EQ(a.vertexCount, 1u);
  // Local (1, 0, 0) is world (2, 1, 0), lifted by 2.
  EXPECT_NEAR(a.positions[0], 1, 1e-6);
  EXPECT_NEAR(a.positions[1], 0, 1e-6);
  // The 2 proves that both transforms count: the child's own matrix alone would put the point at
  // world x 1 and lift it by 1. The unchanged x and y show that the whole accumulated matrix is
  // undone afterwards.
  EXPECT_NEAR(a.positions[2], 2, 1e-6);
  EXPECT_EQ(KezSceneObject_getMesh(child), points);

  KezSceneObject_release(drawn);
  KezSceneObject_release(group);
  KezMesh_release(points);
}

}  // namespace

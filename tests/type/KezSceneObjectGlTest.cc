// Scene objects and layers with geometry on the shared context: image and cube makers, bounds,
// flattening, JSON with meshes, solid operations on cubes, and the layer makers, anchor,
// bounding rectangle and drop shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImageBlur.h"
#include "KezImageColorMapper.h"
#include "KezImageRenderer.h"
#include "KezLayer.h"
#include "KezList_KezColor.h"
#include "KezList_KezLayer.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"

namespace {

// GoogleTest calls SetUp once, before the first test runs, so the surfaceless choice is in place
// before any test makes a mesh, shader or image.
class SceneGlEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// Registration happens during static initialisation, so it works with a main that knows nothing of
// this environment. GoogleTest takes ownership of the object and deletes it; the pointer exists
// just to give the call somewhere to run and must not be deleted here.
testing::Environment *const sceneGlEnvironment = testing::AddGlobalTestEnvironment(new SceneGlEnvironment);


// Scope-bound reference to a scene object: one retain on construction, one release on destruction,
// also when an ASSERT leaves the test early. The implicit copy constructor would copy the pointer
// without a second retain and so release twice; use the conversion operator to pass the object on
// instead of copying a Held.
struct Held {
  KezSceneObject object;
  explicit Held(KezSceneObject o) : object(o) { KezRetain(o); }
  ~Held() { KezRelease(object); }
  operator KezSceneObject() const { return object; }
};

// Takes ownership of a malloc'ed string: copies it, then frees it. A null input becomes "(null)",
// since building a std::string from a null pointer is undefined, and free accepts null.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

// A pure translation: no rotation and unit scale, so expected positions in the tests can be worked
// out by adding offsets.
KezTransform at(float x, float y, float z) {
  return KezTransform_makeEuler(KezPoint3d_make(x, y, z), KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1));
}

// The children keep the order of the vector, which the tests rely on when they read them back by
// position.
KezSceneObject groupOf(std::vector<KezSceneObject> children, KezTransform transform = KezTransform_makeIdentity()) {
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  for (KezSceneObject c : children) KezListAppendValue_KezSceneObject(list, c);
  return KezSceneObject_makeGroup(list, transform);
}

/// A mesh of n vertices at (i, 2i, 3i), with the given elements (none when empty).
KezMesh meshOf(unsigned n, std::vector<unsigned> elements, KezMesh_ElementAssemblyMethod method) {
  // The vertices lie on one line, so triangles built from them have no area. That suits tests
  // which compare indices and positions; it would be useless for volumes. Nothing is freed here,
  // since the buffers are handed on to the mesh.
  float *positions;
  // Starts as null so that the copy below is skipped when there is no element buffer to fill.
  unsigned *e = nullptr;
  KezMesh_allocateCPUBuffers(n, &positions, nullptr, nullptr, nullptr, (unsigned)elements.size(), &e);
  for (unsigned i = 0; i < n; ++i) positions[3 * i] = (float)i, positions[3 * i + 1] = 2.f * i, positions[3 * i + 2] = 3.f * i;
  if (e) memcpy(e, elements.data(), elements.size() * sizeof(unsigned));
  return KezMesh_makeFromCPUBuffers(n, positions, nullptr, nullptr, nullptr, (unsigned)elements.size(), e, method);
}

// Copies the indices out of the mesh, so the result can be compared as a vector. A mesh without an
// element buffer gives an empty vector, whatever the count says.
std::vector<unsigned> elementsOf(KezMesh mesh) {
  unsigned count = 0, *elements = nullptr;
  KezMesh_getCPUBuffers(mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &elements);
  return std::vector<unsigned>(elements, elements + (elements ? count : 0));
}

/// A texture name that is never drawn, freed by nobody.
void keepTexture(KezImage) {}
// The pixel size is what matters to the callers: 200 by 100 gives a 2:1 aspect ratio from which
// layer and quad sizes are derived. The callback does nothing because texture name 1 was never
// created here and must not be deleted.
KezImage fakeImage(unsigned long wide, unsigned long high) {
  return KezImage_makeClientOwned(1, GL_RGBA8, wide, high, keepTexture, nullptr);
}

// Adds up the signed volumes of the tetrahedra between the origin and each triangle, a · (b × c) /
// 6. For example (1,0,0), (0,1,0), (0,0,1) contributes 1/6. The sum is the enclosed volume only if
// the surface is closed and wound consistently; outward counterclockwise winding makes it
// positive. Positions are read straight from the mesh, so the object's transform is not applied,
// and a mesh without elements gives 0.
double volumeOf(KezSceneObject object) {
  unsigned vertexCount = 0, elementCount = 0, *e = nullptr;
  float *p = nullptr;
  KezMesh_getCPUBuffers(KezSceneObject_getMesh(object), &vertexCount, &p, nullptr, nullptr, nullptr, &elementCount, &e);
  double volume = 0;
  for (unsigned i = 0; e && i + 2 < elementCount; i += 3) {
    const float *a = p + 3 * e[i], *b = p + 3 * e[i + 1], *c = p + 3 * e[i + 2];
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0])) /
              6;
  }
  return volume;
}

// The label names the case in a failure message, as the line numbers reported are those of this
// helper and not of the caller.
void expectBox(KezBox box, KezPoint3d center, KezPoint3d size, const char *label) {
  EXPECT_NEAR(box.center.x, center.x, 1e-4) << label;
  EXPECT_NEAR(box.center.y, center.y, 1e-4) << label;
  EXPECT_NEAR(box.center.z, center.z, 1e-4) << label;
  EXPECT_NEAR(box.size.x, size.x, 1e-4) << label;
  EXPECT_NEAR(box.size.y, size.y, 1e-4) << label;
  EXPECT_NEAR(box.size.z, size.z, 1e-4) << label;
}

/// The world translation of the first object met with that name.
KezPoint3d worldPosition(KezSceneObject tree, const char *name) {
  // If no object has the name, the NaN coordinates survive and every EXPECT_NEAR on them fails, so
  // a missing object can't pass as one at the origin.
  KezPoint3d p = KezPoint3d_make(NAN, NAN, NAN);
  KezSceneObject_visit(tree, [&](KezSceneObject o, const float *m) {
    // Unnamed objects have a null name, which must be ruled out before strcmp. Returning true lets
    // the visit go on; returning false after a match ends it.
    if (!KezSceneObject_getName(o) || strcmp(KezSceneObject_getName(o), name)) return true;
    // The matrix is column-major, so its translation is in elements 12 to 14.
    p = KezPoint3d_make(m[12], m[13], m[14]);
    return false;
  });
  return p;
}

}  // namespace

// The layer shadows and the colour images reach these through weak references: name them so that
// they are linked into this program.
extern void *volatile sceneGlLinkedServices[3];
// Taking an address here is a strong reference, which makes the linker pull the defining object
// out of a static library; a weak reference alone would leave the symbol null. External linkage
// and volatile keep the array from being dropped as unused.
void *volatile sceneGlLinkedServices[3] = {(void *)&KezImageBlur_make, (void *)&KezImage_mapColors,
                                           (void *)&KezImageRenderer_render};

// ---- Makers with geometry

TEST(SceneGeometry, ImageQuadSizes) {
  KezImage image = fakeImage(200, 100);
  KezRetain(image);
  // The size argument is 2 in both cases and fixed says which side it sets. With 0 it is the
  // width, and the height follows from the image: 2 × 100 / 200 = 1. With 1 it is the height, and
  // the width becomes 2 × 200 / 100 = 4.
  struct Case {
    KezInteger fixed;
    float width, height;
  } cases[] = {{0, 2, 1}, {1, 4, 2}};
  for (const Case &c : cases) {
    Held quad(KezSceneObject_makeImage(image, KezPoint3d_make(1, 2, 3), KezPoint3d_make(0, 0, 90), 2, c.fixed, 1));
    KezTransform t = KezSceneObject_getTransform(quad);
    EXPECT_FLOAT_EQ(t.scale.x, c.width);
    EXPECT_FLOAT_EQ(t.scale.y, c.height);
    // The maker takes degrees, while the transform stores radians: 90 becomes π/2.
    EXPECT_NEAR(t.eulerRotation.z, M_PI / 2, 1e-6);
    // The size lives in the transform's scale, so quads of different sizes can share this one
    // mesh; the comparison is of pointers, not of contents.
    EXPECT_EQ(KezSceneObject_getMesh(quad), KezMesh_makeQuadWithoutNormals());
    EXPECT_EQ(KezShader_getUniform_KezImage(KezSceneObject_getShader(quad), "texture"), image);
  }
  EXPECT_EQ(KezSceneObject_makeImage(nullptr, KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 0, 0), 1, 0, 1), nullptr);
  KezRelease(image);
}

TEST(SceneGeometry, CubesAndDefaultShader) {
  Held cube(KezSceneObject_makeCube(KezTransform_makeIdentity(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  KezList_KezSceneObject faces = KezSceneObject_getChildObjects(cube);
  ASSERT_EQ(KezListGetCount_KezSceneObject(faces), 6u);
  // The order of the faces is part of what is tested: front (+z), left (-x), right (+x), back
  // (-z), top (+y), bottom (-y). Each lies half a unit from the centre, which makes a cube of side
  // 1.
  const KezPoint3d translations[6] = {{0, 0, 0.5f}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0, -0.5f}, {0, 0.5f, 0}, {0, -0.5f, 0}};
  for (int i = 0; i < 6; ++i) {
    // Positions in these lists start at 1, hence i + 1.
    KezSceneObject face = KezListGetValue_KezSceneObject(faces, i + 1);
    EXPECT_TRUE(KezPoint3d_areEqual(KezSceneObject_getTranslation(face), translations[i])) << i;
    EXPECT_EQ(KezSceneObject_getShader(face), KezShader_makeDefaultShader()) << i;
    EXPECT_EQ(KezSceneObject_getMesh(face), KezMesh_makeQuad()) << i;
  }
  expectBox(KezSceneObject_bounds(cube), KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1), "cube of faces");

  // Subdivisions are clamped to 2..512: front and back (columns × rows), left and right
  // (slices × rows), top and bottom (columns × slices).
  Held multi(KezSceneObject_makeCubeMulti(KezTransform_makeIdentity(), 1, 1000, 3, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr));
  KezList_KezSceneObject planes = KezSceneObject_getChildObjects(multi);
  // The request for 1 column, 1000 rows and 3 slices becomes 2, 512 and 3. The front then has 2 ×
  // 512 = 1024 vertices, the left side 3 × 512 = 1536 and the top 2 × 3 = 6, in the same face
  // order as above.
  const unsigned long vertexCounts[6] = {2 * 512, 3 * 512, 3 * 512, 2 * 512, 2 * 3, 2 * 3};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(KezSceneObject_getVertexCount(KezListGetValue_KezSceneObject(planes, i + 1)), vertexCounts[i]) << i;
}

// The faces of a cube use the shared quad mesh, so writing the culling into that mesh would change
// every other object that uses it. The setter has to give a face its own copy first.
TEST(SceneGeometry, FaceCullingCopiesSharedMeshes) {
  KezMesh quad = KezMesh_makeQuad();
  KezMesh_FaceCulling before = KezMesh_getFaceCulling(quad);
  Held cube(KezSceneObject_makeCube(KezTransform_makeIdentity(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  KezSceneObject_setFaceCulling(cube, KezMesh_FaceCulling_None);
  EXPECT_EQ(KezMesh_getFaceCulling(quad), before);
  EXPECT_EQ(KezSceneObject_getMesh(cube), nullptr);  // the group keeps no mesh
  // The setting reached the group's children: the face now has a different mesh from the shared
  // quad, and that copy carries the new culling.
  KezSceneObject face = KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(cube), 1);
  EXPECT_NE(KezSceneObject_getMesh(face), quad);
  EXPECT_EQ(KezMesh_getFaceCulling(KezSceneObject_getMesh(face)), KezMesh_FaceCulling_None);
}

// ---- Bounds

TEST(SceneBounds, BoxesCentreAndNormalise) {
  // The unit quads span x from -1.5 to -0.5 and from 2.5 to 3.5. Together that is -1.5 to 3.5, so
  // the centre is 1 and the width 5; flat quads leave a depth of 0.
  Held pair(groupOf({KezSceneObject_makeQuad(nullptr, KezPoint3d_make(-1, 0, 0), KezPoint3d_make(0, 0, 0), 1, 1),
                     KezSceneObject_makeQuad(nullptr, KezPoint3d_make(3, 0, 0), KezPoint3d_make(0, 0, 0), 1, 1)}));
  expectBox(KezSceneObject_bounds(pair), KezPoint3d_make(1, 0, 0), KezPoint3d_make(5, 1, 0), "two quads");

  // Centring subtracts the centre of the bounds from the object's own translation, here 0 - 1 =
  // -1. The children stay where they are inside the group.
  KezSceneObject_center(pair);
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(pair).x, -1);
  expectBox(KezSceneObject_bounds(pair), KezPoint3d_make(0, 0, 0), KezPoint3d_make(5, 1, 0), "centred");

  // The 4 by 2 quad spans x from 0 to 4 once the group has moved it by 2.
  Held four(groupOf({KezSceneObject_makeQuad(nullptr, KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 0, 0), 4, 2)},
                    at(2, 0, 0)));
  // The longest side becomes 1, so the factor is 1 / 4. It applies to the translation as well as
  // the scale: 2 × 0.25 = 0.5. The bounds shrink about the parent's origin, not about the object's
  // centre.
  KezSceneObject_normalize(four);
  EXPECT_FLOAT_EQ(KezSceneObject_getTransform(four).scale.x, 0.25f);
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(four).x, 0.5f);
  expectBox(KezSceneObject_bounds(four), KezPoint3d_make(0.5f, 0, 0), KezPoint3d_make(1, 0.5f, 0), "normalised");

  // A real-size image counts as a point at its world position, and cannot be normalised.
  KezSceneObject image = KezSceneObject_makeImage(fakeImage(10, 10), KezPoint3d_make(1, 1, 0),
                                                  KezPoint3d_make(0, 0, 0), 1, 0, 1);
  KezSceneObject_setRealSize(image, true);
  // The group's offset adds to the image's own position, (1, 1, 0) + (0, 2, 0) = (1, 3, 0), and
  // the box there has no size.
  Held realSize(groupOf({image}, at(0, 2, 0)));
  expectBox(KezSceneObject_bounds(realSize), KezPoint3d_make(1, 3, 0), KezPoint3d_make(0, 0, 0), "real size");
  // With a size of zero there is no longest side to divide by, so the transform has to come back
  // unchanged.
  KezSceneObject_normalize(realSize);
  EXPECT_FLOAT_EQ(KezSceneObject_getTransform(realSize).scale.x, 1);
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(realSize).y, 2);

  // A camera has no mesh. Bounds of a tree without meshes are a zero box at the origin, not an
  // infinite or NaN one.
  Held nothing(groupOf({KezSceneObject_makeDefaultCamera()}));
  expectBox(KezSceneObject_bounds(nothing), KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 0, 0), "no meshes");
  KezBox box;
  // The box is not read afterwards, as the false result means there are no bounds to report.
  EXPECT_FALSE(KezSceneObject_meshBounds(nullptr, &box, nullptr));
}

// ---- Flattening

TEST(SceneFlatten, PrimitivesSplitIntoIndividualOnes) {
  // Each case gives a source mesh and the index list expected once strips and fans are taken
  // apart. In a strip every second triangle has its first two indices swapped to keep the winding:
  // vertices 0 to 4 give 0 1 2, 2 1 3, 2 3 4. An incomplete last primitive is dropped, and so is a
  // whole triangle or point that uses an index beyond the vertices, such as 99 or 7 with three
  // vertices.
  struct Case {
    const char *label;
    unsigned vertexCount;
    // When empty, the mesh has no elements and its vertices are taken in order, so the four-vertex
    // fan reads as 0, 1, 2, 3.
    std::vector<unsigned> elements;
    KezMesh_ElementAssemblyMethod method;
    KezMesh_ElementAssemblyMethod flatMethod;
    std::vector<unsigned> flatElements;
  } cases[] = {
      {"strip", 5, {}, KezMesh_TriangleStrip, KezMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
      {"strip with elements", 4, {3, 2, 1, 0}, KezMesh_TriangleStrip, KezMesh_IndividualTriangles, {3, 2, 1, 1, 2, 0}},
      {"fan", 4, {}, KezMesh_TriangleFan, KezMesh_IndividualTriangles, {0, 1, 2, 0, 2, 3}},
      {"triangles, incomplete last", 7, {0, 1, 2, 3, 4, 5, 6}, KezMesh_IndividualTriangles,
       KezMesh_IndividualTriangles, {0, 1, 2, 3, 4, 5}},
      {"triangles without elements", 4, {}, KezMesh_IndividualTriangles, KezMesh_IndividualTriangles, {0, 1, 2}},
      {"index past the vertices", 3, {0, 1, 2, 0, 1, 99, 2, 1, 0}, KezMesh_IndividualTriangles,
       KezMesh_IndividualTriangles, {0, 1, 2, 2, 1, 0}},
      {"lines, incomplete last", 5, {0, 1, 2, 3, 4}, KezMesh_IndividualLines, KezMesh_IndividualLines, {0, 1, 2, 3}},
      {"line strip", 3, {}, KezMesh_LineStrip, KezMesh_IndividualLines, {0, 1, 1, 2}},
      {"points", 3, {2, 0, 7}, KezMesh_Points, KezMesh_Points, {2, 0}},
  };
  for (const Case &c : cases) {
    Held source(KezSceneObject_makeMesh(meshOf(c.vertexCount, c.elements, c.method), nullptr, KezTransform_makeIdentity()));
    Held flat(KezSceneObject_flatten(source));
    // A source with one kind of primitive flattens to a bare mesh. A group appears when there are
    // several kinds, as the next test shows.
    ASSERT_EQ(KezSceneObject_getType(flat), KezSceneObjectSubType_Mesh) << c.label;
    KezMesh mesh = KezSceneObject_getMesh(flat);
    EXPECT_EQ(KezMesh_getElementAssemblyMethod(mesh), c.flatMethod) << c.label;
    EXPECT_EQ(elementsOf(mesh), c.flatElements) << c.label;
    EXPECT_EQ(KezSceneObject_getShader(flat), KezShader_makeDefaultShader()) << c.label;
  }
}

TEST(SceneFlatten, WorldSpaceFamiliesAndSettings) {
  KezMesh first = meshOf(3, {}, KezMesh_IndividualTriangles);
  // The two triangle meshes get different culling on purpose, so the merged mesh shows which of
  // the two settings was kept.
  KezMesh_setFaceCulling(first, KezMesh_FaceCulling_None);
  KezMesh second = meshOf(3, {}, KezMesh_IndividualTriangles);
  KezMesh_setFaceCulling(second, KezMesh_FaceCulling_Front);
  KezMesh points = meshOf(2, {}, KezMesh_Points);
  KezMesh_setPrimitiveSize(points, 4);
  // The points and the second triangle mesh sit one level down in a group moved by 100 in x.
  // Merging therefore has to reach across levels and combine the transforms on the way. The camera
  // and the light have nothing to flatten.
  Held tree(groupOf({KezSceneObject_makeMesh(first, nullptr, KezTransform_makeIdentity()),
                     groupOf({KezSceneObject_makeMesh(points, nullptr, KezTransform_makeIdentity()),
                              KezSceneObject_makeMesh(second, nullptr, at(0, 0, 10))},
                             at(100, 0, 0)),
                     KezSceneObject_makeDefaultCamera(), KezSceneObject_makeAmbientLight(KezColor{1, 1, 1, 1}, 1)}));
  Held flat(KezSceneObject_flatten(tree));
  ASSERT_EQ(KezSceneObject_getType(flat), KezSceneObjectSubType_Group);
  KezList_KezSceneObject families = KezSceneObject_getChildObjects(flat);
  // Both triangle meshes end up in one child and the points in another; the camera and the light
  // add no child of their own.
  ASSERT_EQ(KezListGetCount_KezSceneObject(families), 2u);
  KezMesh triangles = KezSceneObject_getMesh(KezListGetValue_KezSceneObject(families, 1));
  KezMesh flatPoints = KezSceneObject_getMesh(KezListGetValue_KezSceneObject(families, 2));
  EXPECT_EQ(KezMesh_getElementAssemblyMethod(triangles), KezMesh_IndividualTriangles);
  EXPECT_EQ(KezMesh_getFaceCulling(triangles), KezMesh_FaceCulling_Front);  // the last mesh met wins
  EXPECT_EQ(KezMesh_getElementAssemblyMethod(flatPoints), KezMesh_Points);
  EXPECT_EQ(KezMesh_getPrimitiveSize(flatPoints), 4);

  // The second triangle mesh follows the first, moved into world space.
  unsigned count = 0;
  float *p = nullptr;
  KezMesh_getCPUBuffers(triangles, &count, &p, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(count, 6u);
  // Vertex 4 of the merged mesh is vertex 1 of the second one, at (1, 2, 3). Its own offset of 10
  // in z and the group's 100 in x make it (101, 2, 13). Positions take three floats per vertex,
  // hence 3 * 4.
  EXPECT_FLOAT_EQ(p[3 * 4 + 0], 101);
  EXPECT_FLOAT_EQ(p[3 * 4 + 1], 2);
  EXPECT_FLOAT_EQ(p[3 * 4 + 2], 13);
  // The second mesh's indices 0, 1, 2 are shifted by the three vertices ahead of them and become
  // 3, 4, 5.
  EXPECT_EQ(elementsOf(triangles), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));

  // A tree without any mesh flattens to null, not to an empty group, so callers must check the
  // result.
  Held onlyLights(groupOf({KezSceneObject_makeDefaultCamera(), KezSceneObject_makeAmbientLight(KezColor{1, 1, 1, 1}, 1)}));
  EXPECT_EQ(KezSceneObject_flatten(onlyLights), nullptr);
  EXPECT_EQ(KezSceneObject_flatten(nullptr), nullptr);
}

// ---- JSON and summaries with meshes

TEST(SceneJsonWithMeshes, GroupRoundTripAndBlendModeKey) {
  KezSceneObject a = KezSceneObject_makeQuad(KezShader_makeUnlitColorShader(KezColor{1, 0, 0, 1}),
                                             KezPoint3d_make(1, 0, 0), KezPoint3d_make(0, 0, 45), 2, 1);
  KezSceneObject_setName(a, KezText_make("a"));
  KezSceneObject_setId(a, 11);
  KezSceneObject b = KezSceneObject_makeCube1(at(0, 1, 0), nullptr);
  // The mode is set on b and left alone on a, because the key is written just for an object whose
  // mode was changed from the default.
  KezSceneObject_setBlendMode(b, KezBlendMode_Screen);
  KezSceneObject_setId(b, 12);
  Held tree(groupOf({a, b}));

  json_object *js = KezSceneObject_getJson(a);
  // json-c accepts a null value pointer here, which makes the call a plain test for the key.
  EXPECT_FALSE(json_object_object_get_ex(js, "blendMode", nullptr));
  // The caller owns the JSON object it is given; json_object_put drops that reference.
  json_object_put(js);
  js = KezSceneObject_getJson(b);
  EXPECT_TRUE(json_object_object_get_ex(js, "blendMode", nullptr));
  json_object_put(js);

  char *string = KezSceneObject_getString(tree);
  Held back(KezSceneObject_makeFromString(string));
  // The parsed tree does not depend on the text, so it can be freed before the tree is examined.
  free(string);
  KezList_KezSceneObject children = KezSceneObject_getChildObjects(back);
  ASSERT_EQ(KezListGetCount_KezSceneObject(children), 2u);
  KezSceneObject originals[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    KezSceneObject o = originals[i], r = KezListGetValue_KezSceneObject(children, i + 1);
    EXPECT_EQ(KezSceneObject_getId(r), KezSceneObject_getId(o));
    EXPECT_TRUE(KezText_areEqual(KezSceneObject_getName(r), KezSceneObject_getName(o)));
    // Mesh and shader are compared as pointers: reading the JSON has to find the same shared
    // instances again, not build equal copies.
    EXPECT_EQ(KezSceneObject_getMesh(r), KezSceneObject_getMesh(o));
    EXPECT_EQ(KezSceneObject_getShader(r), KezSceneObject_getShader(o));
    EXPECT_EQ(KezSceneObject_getBlendMode(r), KezSceneObject_getBlendMode(o));
    // The transforms are compared through their text form, which avoids a field-by-field check.
    // Both strings belong to the caller.
    char *t1 = KezTransform_getString(KezSceneObject_getTransform(r));
    char *t2 = KezTransform_getString(KezSceneObject_getTransform(o));
    EXPECT_STREQ(t1, t2);
    free(t1);
    free(t2);
  }
}

TEST(SceneJsonWithMeshes, SummaryCountsVertices) {
  // The quad has 4 vertices and 6 elements, the one-mesh cube 24 and 36, which gives the totals of
  // 28 and 42. The group has no mesh, so its own line reads 0 and 0. Children and descendants are
  // both 2 because the tree is one level deep.
  Held quad(KezSceneObject_makeQuad(nullptr, KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 0, 0), 1, 1));
  Held tree(groupOf({quad, KezSceneObject_makeCube1(KezTransform_makeIdentity(), nullptr)}));
  std::string summary = take(KezSceneObject_getSummary(tree));
  EXPECT_NE(summary.find("<div>0 vertices, 0 elements</div>"), std::string::npos) << summary;
  EXPECT_NE(summary.find("<div>2 child objects</div><div>2 descendants</div><div>Total, including descendants:</div>"
                         "<div>28 vertices, 42 elements</div>"),
            std::string::npos)
      << summary;
  // Neither object was given a shader, so the default one is listed, and the closing tag right
  // after it shows that it ends the list.
  EXPECT_NE(summary.find("<li>Default Shader (Checkerboard)</li></ul>"), std::string::npos) << summary;
}

// ---- Solid operations

TEST(SceneSolids, UnionIntersectionAndSubtractionOfCubes) {
  KezSceneObject a = KezSceneObject_makeCube1(KezTransform_makeIdentity(), nullptr);
  KezSceneObject b = KezSceneObject_makeCube1(at(0.5f, 0, 0), KezShader_makeUnlitColorShader(KezColor{1, 0, 0, 1}));
  KezList_KezSceneObject both = KezListCreate_KezSceneObject();
  // The list is used by two operations and released at the end of the test, so it needs a
  // reference of its own.
  KezRetain(both);
  KezListAppendValue_KezSceneObject(both, a);
  KezListAppendValue_KezSceneObject(both, b);

  // In x, cube a spans -0.5 to 0.5 and cube b 0 to 1. The union spans -0.5 to 1, so its centre is
  // 0.25 and its volume 1.5. The intersection is 0 to 0.5 and a minus b is -0.5 to 0, each with
  // volume 0.5. Taking nothing from b leaves the whole cube at its place in the world, centred on
  // 0.5.
  struct Case {
    const char *label;
    KezSceneObject result;
    double volume;
    KezPoint3d center, size;
  } cases[] = {
      {"union", KezSceneObject_union(both, 1), 1.5, {0.25f, 0, 0}, {1.5f, 1, 1}},
      {"intersection", KezSceneObject_intersect(both, 1), 0.5, {0.25f, 0, 0}, {0.5f, 1, 1}},
      {"subtraction", KezSceneObject_subtract(a, b, 1), 0.5, {-0.25f, 0, 0}, {0.5f, 1, 1}},
      {"cube minus nothing", KezSceneObject_subtract(b, nullptr, 1), 1, {0.5f, 0, 0}, {1, 1, 1}},
  };
  for (const Case &c : cases) {
    Held held(c.result);
    ASSERT_EQ(KezSceneObject_getType(c.result), KezSceneObjectSubType_Mesh) << c.label;
    // The red shader of b is not carried over: a result has the default shader, whatever its
    // operands had.
    EXPECT_EQ(KezSceneObject_getShader(c.result), KezShader_makeDefaultShader()) << c.label;
    // An identity transform means the vertices are already in world space, which is what lets
    // volumeOf ignore the transform.
    EXPECT_STREQ(take(KezTransform_getString(KezSceneObject_getTransform(c.result))).c_str(), "\"identity\"");
    EXPECT_EQ(KezMesh_getElementAssemblyMethod(KezSceneObject_getMesh(c.result)), KezMesh_IndividualTriangles);
    EXPECT_NEAR(volumeOf(c.result), c.volume, 1e-4) << c.label;
    expectBox(KezSceneObject_bounds(c.result), c.center, c.size, c.label);
  }

  // With nothing taken away, every vertex keeps its own texture coordinates.
  Held whole(KezSceneObject_subtract(a, nullptr, 1));
  unsigned sourceCount = 0, resultCount = 0;
  float *sp, *st, *rp, *rt;
  KezMesh_getCPUBuffers(KezMesh_makeCube(), &sourceCount, &sp, nullptr, &st, nullptr, nullptr, nullptr);
  KezMesh_getCPUBuffers(KezSceneObject_getMesh(whole), &resultCount, &rp, nullptr, &rt, nullptr, nullptr, nullptr);
  // Without this check an empty result would skip the loop below and pass.
  ASSERT_GT(resultCount, 0u);
  // The operation may reorder or repeat vertices, so each result vertex is looked up among all
  // those of the source cube. Position and texture coordinates must match at the same k, because a
  // corner occurs on several faces with different coordinates. Positions may differ by rounding;
  // the coordinates must be exactly equal.
  for (unsigned i = 0; i < resultCount; ++i) {
    bool matched = false;
    for (unsigned k = 0; k < sourceCount && !matched; ++k)
      matched = fabsf(rp[3 * i] - sp[3 * k]) < 1e-5f && fabsf(rp[3 * i + 1] - sp[3 * k + 1]) < 1e-5f &&
                fabsf(rp[3 * i + 2] - sp[3 * k + 2]) < 1e-5f && rt[2 * i] == st[2 * k] && rt[2 * i + 1] == st[2 * k + 1];
    EXPECT_TRUE(matched) << "vertex " << i;
  }
  KezRelease(both);
}

TEST(SceneSolids, OperandEdgeCases) {
  Held cube(KezSceneObject_makeCube1(KezTransform_makeIdentity(), nullptr));
  // This cube spans x from 4.5 to 5.5, well clear of the one at the origin, so the two have no
  // volume in common.
  Held far(KezSceneObject_makeCube1(at(5, 0, 0), nullptr));
  Held mixed(groupOf({KezSceneObject_makeCube1(at(0, 3, 0), nullptr),
                                  KezSceneObject_makeMesh(meshOf(2, {}, KezMesh_Points), nullptr,
                                                          KezTransform_makeIdentity())}));
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  KezRetain(list);

  EXPECT_EQ(KezSceneObject_union(nullptr, 1), nullptr);
  // No operands at all gives null. That differs from the cases further down, where the operation
  // runs and yields an object with an empty mesh.
  EXPECT_EQ(KezSceneObject_union(list, 1), nullptr);
  EXPECT_EQ(KezSceneObject_intersect(list, 1), nullptr);

  KezListAppendValue_KezSceneObject(list, mixed);
  EXPECT_EQ(KezSceneObject_union(list, 1), mixed.object);  // one operand: itself, not flattened

  // A tree that mixes triangles with points contributes nothing.
  KezListAppendValue_KezSceneObject(list, cube);
  {
    Held result(KezSceneObject_union(list, 1));
    // The cube inside the mixed tree would bring the volume to 2 if it were counted; 1 shows that
    // the tree was left out as a whole.
    EXPECT_NEAR(volumeOf(result), 1, 1e-4);
  }
  KezListRemoveAll_KezSceneObject(list);
  KezListAppendValue_KezSceneObject(list, cube);
  KezListAppendValue_KezSceneObject(list, far);
  {
    // Cubes that don't touch give an object with no vertices, not null, so a caller can't detect
    // an empty intersection by a null check.
    Held result(KezSceneObject_intersect(list, 0.5f));
    ASSERT_NE(result.object, nullptr);
    EXPECT_EQ(KezSceneObject_getVertexCount(result), 0u);
  }
  {
    // Unlike a union of nothing, a subtraction without a first operand still returns an object,
    // with an empty mesh.
    Held result(KezSceneObject_subtract(nullptr, nullptr, 1));
    ASSERT_NE(result.object, nullptr);
    EXPECT_EQ(KezSceneObject_getVertexCount(result), 0u);
  }
  KezRelease(list);
}

// ---- Layers

TEST(SceneLayers, ShapeAndImageMakers) {
  KezImage image = fakeImage(200, 100);
  KezRetain(image);
  KezText name = KezText_make("L");
  KezRetain(name);
  KezList_KezColor colors = KezListCreate_KezColor();
  KezRetain(colors);
  KezListAppendValue_KezColor(colors, KezColor{1, 0, 0, 1});
  KezListAppendValue_KezColor(colors, KezColor{0, 0, 1, 1});

  // The images have a 2:1 aspect ratio, so a width of 1 gives a height of 0.5, and a fixed height
  // of 1 gives a width of 2. The oval and the rounded rectangle are asked for 0.5 by 0.25 but get
  // a quad twice as large in both directions. The checkmark, the plain colour and the gradients
  // keep the size given.
  struct Case {
    const char *label;
    KezLayer layer;
    float width, height;
  } cases[] = {
      {"image", KezLayer_make(name, image, KezPoint2d_make(0.5f, -0.5f), 30, 1, 0, 1), 1, 0.5f},
      {"image, height fixed", KezLayer_make(name, image, KezPoint2d_make(0.5f, -0.5f), 30, 1, 1, 1), 2, 1},
      {"color", KezLayer_makeColor(name, KezColor{1, 1, 1, 1}, KezPoint2d_make(0.5f, -0.5f), 30, 0.5, 0.25), 0.5f, 0.25f},
      {"oval", KezLayer_makeOval(name, KezColor{1, 1, 1, 1}, KezPoint2d_make(0.5f, -0.5f), 30, 0.5, 0.25, 1), 1, 0.5f},
      {"rounded", KezLayer_makeRoundedRectangle(name, KezColor{1, 1, 1, 1}, KezPoint2d_make(0.5f, -0.5f), 30, 0.5, 0.25,
                                                1, 0.5),
       1, 0.5f},
      {"checkmark", KezLayer_makeCheckmark(name, KezColor{1, 1, 1, 1}, KezColor{0, 0, 0, 1}, 0.1f,
                                           KezPoint2d_make(0.5f, -0.5f), 30, 0.5, 0.25),
       0.5f, 0.25f},
      {"linear", KezLayer_makeLinearGradient(name, colors, KezPoint2d_make(-1, 0), KezPoint2d_make(1, 0),
                                             KezPoint2d_make(0.5f, -0.5f), 30, 0.5, 0.25, 0),
       0.5f, 0.25f},
      {"radial", KezLayer_makeRadialGradient(name, colors, KezPoint2d_make(0, 0), 1, KezPoint2d_make(0.5f, -0.5f), 30,
                                             0.5, 0.25, 0),
       0.5f, 0.25f},
  };
  for (const Case &c : cases) {
    Held held(c.layer);
    ASSERT_EQ(KezSceneObject_getType(c.layer), KezSceneObjectSubType_Mesh) << c.label;
    EXPECT_STREQ(KezSceneObject_getName(c.layer), "L") << c.label;
    // The shapes share one quad mesh, and what sets them apart is the shader and the transform.
    EXPECT_EQ(KezSceneObject_getMesh(c.layer), KezMesh_makeQuadWithoutNormals()) << c.label;
    KezTransform t = KezSceneObject_getTransform(c.layer);
    EXPECT_FLOAT_EQ(t.scale.x, c.width) << c.label;
    EXPECT_FLOAT_EQ(t.scale.y, c.height) << c.label;
    EXPECT_TRUE(KezPoint3d_areEqual(t.translation, KezPoint3d_make(0.5f, -0.5f, 0))) << c.label;
    EXPECT_NEAR(t.eulerRotation.z, M_PI / 6, 1e-6) << c.label;
  }

  // A transform given directly is used as it is: the angle is already in radians, and the scale of
  // 3 by 4 is not corrected for the image's 2:1 shape.
  Held transformed(KezLayer_makeWithTransform(
      name, image, KezTransform2d_make(KezPoint2d_make(1, 2), M_PI / 2, KezPoint2d_make(3, 4)), 1));
  KezTransform t = KezSceneObject_getTransform(transformed);
  EXPECT_FLOAT_EQ(t.scale.x, 3);
  EXPECT_FLOAT_EQ(t.scale.y, 4);
  EXPECT_NEAR(t.eulerRotation.z, M_PI / 2, 1e-6);

  Held realSize(KezLayer_makeRealSize(name, image, KezPoint2d_make(0, 0), 1, true));
  EXPECT_TRUE(KezSceneObject_isRealSize(realSize));
  EXPECT_TRUE(KezSceneObject_shouldPreservePhysicalSize(realSize));

  // Without an image there is nothing to size the layer by, so these makers return null instead of
  // an untextured layer.
  EXPECT_EQ(KezLayer_make(name, nullptr, KezPoint2d_make(0, 0), 0, 1, 0, 1), nullptr);
  EXPECT_EQ(KezLayer_makeRealSize(name, nullptr, KezPoint2d_make(0, 0), 1, false), nullptr);
  EXPECT_EQ(KezLayer_makeWithShadow(name, nullptr, KezPoint2d_make(0, 0), 0, 1, 1, KezColor{0, 0, 0, 1}, 1, 0, 1),
            nullptr);
  KezRelease(colors);
  KezRelease(name);
  KezRelease(image);
}

TEST(SceneLayers, GroupsAndChildLayers) {
  KezLayer a = KezLayer_makeColor(nullptr, KezColor{1, 0, 0, 1}, KezPoint2d_make(0, 0), 0, 1, 1);
  // An empty layer still counts as a child and keeps its place in the list, although it is not
  // populated.
  KezLayer b = KezLayer_makeEmpty();
  KezLayer c = KezLayer_makeColor(nullptr, KezColor{0, 1, 0, 1}, KezPoint2d_make(1, 0), 0, 1, 1);
  Held group(KezLayer_makeGroup3(a, b, c, KezTransform2d_make(KezPoint2d_make(2, 3), 0, KezPoint2d_make(1, 1))));
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(group).y, 3);

  KezList_KezLayer children = KezLayer_getChildLayers(group);
  // The returned list is retained for as long as it is read and released again below, which leaves
  // its reference count balanced.
  KezRetain(children);
  ASSERT_EQ(KezListGetCount_KezLayer(children), 3u);
  EXPECT_EQ(KezListGetValue_KezLayer(children, 1), a);
  EXPECT_EQ(KezListGetValue_KezLayer(children, 2), b);
  EXPECT_EQ(KezListGetValue_KezLayer(children, 3), c);
  KezRelease(children);
  // Null stands both for a layer that can't have children and, below, for a group without any, so
  // null alone doesn't tell the two apart.
  EXPECT_EQ(KezLayer_getChildLayers(a), nullptr);
  Held emptyGroup(KezLayer_makeGroup(nullptr, KezTransform2d_makeIdentity()));
  EXPECT_EQ(KezLayer_getChildLayers(emptyGroup), nullptr);
  EXPECT_TRUE(KezLayer_isPopulated(group));
  EXPECT_FALSE(KezLayer_isPopulated(b));
}

TEST(SceneLayers, BoundingRectangles) {
  KezImage image = fakeImage(200, 100);
  KezRetain(image);
  // Unrotated, the layer is 1 wide and 0.5 high; a quarter turn swaps the sides of its bounding
  // rectangle.
  Held rotated(KezLayer_make(nullptr, image, KezPoint2d_make(0, 0), 90, 1, 0, 1));
  KezRectangle r = KezLayer_getBoundingRectangle(rotated, 640, 480, 1);
  EXPECT_NEAR(r.size.x, 0.5, 1e-5);
  EXPECT_NEAR(r.size.y, 1, 1e-5);

  // An oval's shader draws the circle in the inner half of its doubled quad.
  Held oval(KezLayer_makeOval(nullptr, KezColor{1, 1, 1, 1}, KezPoint2d_make(1, 0), 0, 0.5, 0.25, 1));
  // The quad is 1 by 0.5, but the rectangle reports the visible half of it, 0.5 by 0.25, which is
  // the size asked for.
  r = KezLayer_getBoundingRectangle(oval, 640, 480, 1);
  EXPECT_NEAR(r.center.x, 1, 1e-5);
  EXPECT_NEAR(r.size.x, 0.5, 1e-5);
  EXPECT_NEAR(r.size.y, 0.25, 1e-5);

  // A group joins its children's rectangles in its own parent's units.
  Held group(KezLayer_makeGroup2(KezLayer_makeColor(nullptr, KezColor{1, 1, 1, 1}, KezPoint2d_make(-1, 0), 0, 1, 1),
                                 KezLayer_makeColor(nullptr, KezColor{1, 1, 1, 1}, KezPoint2d_make(1, 0), 0, 1, 1),
                                 KezTransform2d_make(KezPoint2d_make(0, 1), 0, KezPoint2d_make(2, 2))));
  // The children span x from -1.5 to 1.5 and are 1 high. The group's scale of 2 makes that 6 by 2,
  // and its translation puts the centre at y = 1.
  r = KezLayer_getBoundingRectangle(group, 640, 480, 1);
  EXPECT_NEAR(r.center.y, 1, 1e-5);
  EXPECT_NEAR(r.size.x, 6, 1e-5);
  EXPECT_NEAR(r.size.y, 2, 1e-5);

  Held nothing(KezLayer_makeGroup2(KezLayer_makeEmpty(), KezSceneObject_makeDefaultCamera(),
                                   KezTransform2d_makeIdentity()));
  // When nothing can be measured the rectangle has a NaN centre, which callers must test with
  // isnan, since NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(KezLayer_getBoundingRectangle(nothing, 640, 480, 1).center.x));
  EXPECT_TRUE(std::isnan(KezLayer_getBoundingRectangle(nullptr, 640, 480, 1).center.x));
  KezRelease(image);
}

TEST(SceneLayers, Anchor) {
  KezImage image = fakeImage(200, 100);
  KezRetain(image);
  KezText name = KezText_make("L");
  KezRetain(name);

  // The layer is 1 wide and 0.5 high, so its edges are 0.5 and 0.25 away from its centre.
  KezLayer layer = KezLayer_make(name, image, KezPoint2d_make(0.3f, 0.2f), 0, 1, 0, 1);
  // Anchoring wraps the layer in a new group that takes over its name and translation. The layer
  // itself is changed: it is renamed and moved inside the group, so that the chosen corner lands
  // on the group's origin. Use the returned object from here on, not the layer passed in.
  Held anchored(KezLayer_setAnchor(layer, KezAnchor_make(KezHorizontalAlignment_Left, KezVerticalAlignment_Top), 640,
                                   480, 1));
  ASSERT_EQ(KezSceneObject_getType(anchored), KezSceneObjectSubType_Group);
  EXPECT_STREQ(KezSceneObject_getName(anchored), "L");
  EXPECT_TRUE(KezPoint3d_areEqual(KezSceneObject_getTranslation(anchored), KezPoint3d_make(0.3f, 0.2f, 0)));
  KezSceneObject child = KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(anchored), 1);
  EXPECT_EQ(child, layer);
  EXPECT_STREQ(KezSceneObject_getName(child), "L (Child)");
  KezPoint3d world = worldPosition(anchored, "L (Child)");
  // To bring its top-left corner to the old position, the layer's centre moves right by half the
  // width and down by half the height.
  EXPECT_NEAR(world.x, 0.3 + 0.5, 1e-5);
  EXPECT_NEAR(world.y, 0.2 - 0.25, 1e-5);
  // The layer's top-left corner sits at the old translation.
  KezRectangle r = KezLayer_getBoundingRectangle(anchored, 640, 480, 1);
  EXPECT_NEAR(r.center.x - r.size.x / 2, 0.3, 1e-5);
  EXPECT_NEAR(r.center.y + r.size.y / 2, 0.2, 1e-5);

  // The offset points away from the anchored side: right and bottom move the centre by -0.5 and
  // +0.25. A centred axis gets no offset, so centre and top move it just by -0.25 in y.
  struct Case {
    KezAnchor anchor;
    float x, y;
  } cases[] = {
      {KezAnchor_make(KezHorizontalAlignment_Right, KezVerticalAlignment_Bottom), -0.5f, 0.25f},
      {KezAnchor_make(KezHorizontalAlignment_Center, KezVerticalAlignment_Top), 0, -0.25f},
  };
  for (const Case &c : cases) {
    // A new layer is made for each case because setAnchor changes the one it is given.
    Held other(KezLayer_setAnchor(KezLayer_make(name, image, KezPoint2d_make(0, 0), 0, 1, 0, 1), c.anchor, 640, 480, 1));
    KezPoint3d p = worldPosition(other, "L (Child)");
    EXPECT_NEAR(p.x, c.x, 1e-5);
    EXPECT_NEAR(p.y, c.y, 1e-5);
  }

  // A centred anchor, or a layer with nothing to measure, changes nothing.
  Held centred(KezLayer_make(name, image, KezPoint2d_make(0.3f, 0.2f), 0, 1, 0, 1));
  // The same pointer comes back, so no group is added and the name stays as it was.
  EXPECT_EQ(KezLayer_setAnchor(centred, KezAnchor_makeCentered(), 640, 480, 1), centred.object);
  Held empty(KezLayer_makeGroup(nullptr, KezTransform2d_make(KezPoint2d_make(1, 1), 0, KezPoint2d_make(1, 1))));
  EXPECT_EQ(KezLayer_setAnchor(empty, KezAnchor_make(KezHorizontalAlignment_Left, KezVerticalAlignment_Top), 640, 480, 1),
            empty.object);
  EXPECT_TRUE(KezPoint3d_areEqual(KezSceneObject_getTranslation(empty), KezPoint3d_make(1, 1, 0)));
  KezRelease(name);
  KezRelease(image);
}

TEST(SceneLayers, DropShadow) {
  // A real image is needed here, as the shadow's own image is computed from its pixels. At 40 by
  // 20 a layer of width 2 has 20 pixels to the unit.
  KezImage image = KezImage_makeColorImage(KezColor{1, 0, 0, 1}, 40, 20);
  ASSERT_NE(image, nullptr);
  KezRetain(image);
  KezText name = KezText_make("shadowed");
  KezRetain(name);

  // Without blur the shadow has the layer's width. With blur its image may gain a margin, and the
  // width is then checked against the pixels it really has.
  struct Case {
    double blur;
    bool wider;
  } cases[] = {{0, false}, {2, true}};
  for (const Case &c : cases) {
    Held layer(KezLayer_makeWithShadow(name, image, KezPoint2d_make(0.5f, 0), 0, 2, 1, KezColor{0, 0, 0, 0.5f}, c.blur,
                                       0, 0.1));
    ASSERT_EQ(KezSceneObject_getType(layer), KezSceneObjectSubType_Group);
    EXPECT_EQ(KezSceneObject_getName(layer), nullptr);
    KezList_KezSceneObject children = KezSceneObject_getChildObjects(layer);
    ASSERT_EQ(KezListGetCount_KezSceneObject(children), 2u);
    // The shadow comes first and the layer second. The name goes to the layer alone, so a search
    // by name finds neither the group nor the shadow.
    KezSceneObject shadow = KezListGetValue_KezSceneObject(children, 1), front = KezListGetValue_KezSceneObject(children, 2);
    EXPECT_EQ(KezSceneObject_getName(shadow), nullptr);
    EXPECT_STREQ(KezSceneObject_getName(front), "shadowed");
    EXPECT_NEAR(KezSceneObject_getTranslation(front).x, 0.5, 1e-6);
    // The shadow's distance is a fraction of the layer's width: 0.1 × 2 = 0.2, added to the
    // layer's 0.5. At an angle of 0 the offset is along x, so y stays 0.
    EXPECT_NEAR(KezSceneObject_getTranslation(shadow).x, 0.7, 1e-6);
    EXPECT_NEAR(KezSceneObject_getTranslation(shadow).y, 0, 1e-6);
    KezImage shadowImage = KezShader_getUniform_KezImage(KezSceneObject_getShader(shadow), "texture");
    ASSERT_NE(shadowImage, nullptr);
    // The shadow must have an image of its own; recolouring the source in place would spoil the
    // layer in front.
    EXPECT_NE(shadowImage, image);
    float shadowWidth = KezSceneObject_getTransform(shadow).scale.x;
    // The shadow keeps the layer's number of pixels to the unit, so a margin widens the quad
    // without enlarging the shape: an image 50 pixels wide would give 2 × 50 / 40 = 2.5.
    if (c.wider)
      EXPECT_NEAR(shadowWidth, 2.0 * shadowImage->pixelsWide / 40, 1e-5);
    else
      EXPECT_FLOAT_EQ(shadowWidth, 2);
  }

  Held real(KezLayer_makeRealSizeWithShadow(name, image, KezPoint2d_make(0, 0), 1, true, KezColor{0, 0, 0, 1}, 1, 90,
                                            0.1));
  KezList_KezSceneObject children = KezSceneObject_getChildObjects(real);
  ASSERT_EQ(KezListGetCount_KezSceneObject(children), 2u);
  // Both children need the two settings. If just one had them, shadow and layer would be drawn at
  // different scales.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(KezSceneObject_isRealSize(KezListGetValue_KezSceneObject(children, i)));
    EXPECT_TRUE(KezSceneObject_shouldPreservePhysicalSize(KezListGetValue_KezSceneObject(children, i)));
  }
  // An angle of 90 degrees turns the offset to +y. A real-size layer has no width in scene units
  // to multiply by, so the distance of 0.1 is used as it is.
  EXPECT_NEAR(KezSceneObject_getTranslation(KezListGetValue_KezSceneObject(children, 1)).y, 0.1, 1e-6);
  KezRelease(name);
  KezRelease(image);
}

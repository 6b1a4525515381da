// Layer geometry and hit tests on known layer trees: quads, rotated and scaled layers, nested
// groups, real-size images, text layers, rectangles, point mappings and interactions.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImageText.h"
#include "KezImageTextCache.h"
#include "KezInteraction.h"
#include "KezLayer.h"
#include "KezList_KezInteraction.h"
#include "KezList_KezSceneObject.h"
#include "KezRenderedLayers.h"
#include "KezRenderedLayersHitTest.h"
#include "KezSceneText.h"

namespace {

class SurfacelessEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// GoogleTest owns the environment after this call and deletes it, so it must not be deleted here.
// The call has to come before RUN_ALL_TESTS, which static initialisation takes care of.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new SurfacelessEnvironment);

constexpr double kPi = 3.14159265358979323846;

// The angle is in radians and turns about z, whereas quad() takes degrees; z keeps translation 0
// and scale 1, so the scenes stay flat.
KezTransform transform(float tx, float ty, float sx = 1, float sy = 1, float radians = 0) {
  return KezTransform_makeEuler(KezPoint3d_make(tx, ty, 0), KezPoint3d_make(0, 0, radians),
                                KezPoint3d_make(sx, sy, 1));
}

/// Names the object and gives it an id of its own (new objects have id 0).
KezSceneObject named(KezSceneObject object, const char *name) {
  // A null name leaves the object nameless. Without fresh ids, a lookup by id could not tell the
  // objects apart. Returning the object lets calls nest inside a group's list.
  if (name) KezSceneObject_setName(object, KezText_make(name));
  KezSceneObject_setId(object, KezSceneObject_getNextId());
  return object;
}

/// A coloured quad layer centred at (cx, cy), w by h, turned by `degrees`.
KezSceneObject quad(const char *name, float cx, float cy, float w, float h, float degrees = 0) {
  KezShader shader = KezShader_makeUnlitColorShader(KezColor_makeWithRGBA(1, 0, 0, 1));
  return named(KezSceneObject_makeQuad(shader, KezPoint3d_make(cx, cy, 0), KezPoint3d_make(0, 0, degrees), w, h),
               name);
}

KezSceneObject group(const char *name, KezTransform t, std::initializer_list<KezSceneObject> children) {
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  for (KezSceneObject child : children) KezListAppendValue_KezSceneObject(list, child);
  return named(KezSceneObject_makeGroup(list, t), name);
}

/// A 250 × 100 image over a texture name that is never drawn.
KezImage fakeImage(unsigned long w, unsigned long h) {
  // The empty callback means that releasing the image deletes nothing in GL. The tests use only
  // its size, so texture name 1 need not exist.
  return KezImage_makeClientOwned(1, GL_RGBA8, w, h, [](KezImage) {}, nullptr);
}

// A NaN coordinate makes the comparison false, so a broken result does not count as near.
bool near(KezPoint2d p, float x, float y, float tolerance = 1e-5f) {
  return std::fabs(p.x - x) <= tolerance && std::fabs(p.y - y) <= tolerance;
}

// Holds the records a test makes. A test builds a tree, wraps it with layers() and asks about it
// by name or id; the records stay until TearDown, so several of them can share one tree.
class LayerGeometry : public testing::Test {
 protected:
  void TearDown() override {
    // The releases match the retains in layers(). The text cache is emptied afterwards so that no
    // measured text carries over into the next test.
    for (KezRenderedLayers rl : kept_) KezRenderedLayers_release(rl);
    KezImageTextCache_evictAll();
  }

  /// A record of the root in a window of w × h pixels, released when the test ends.
  KezRenderedLayers layers(KezSceneObject root, unsigned long w, unsigned long h, float backing = 1,
                           KezList_KezInteraction interactions = nullptr) {
    // The root may be null and the size 0. The release is left to TearDown, so an ASSERT that ends
    // a test early leaks no record.
    KezRenderedLayers rl = KezRenderedLayers_make(root, w, h, backing, interactions);
    KezRenderedLayers_retain(rl);
    kept_.push_back(rl);
    return rl;
  }

  /// The window-space rectangle of a named layer with its children and ancestors.
  static KezRectangle windowRect(KezRenderedLayers rl, const char *name) {
    // The search fills the list with the path from the root to the layer's parent, which
    // getTransformedLayer needs to carry the corners into window space. Children are included, so
    // this works for groups too.
    KezList_KezSceneObject ancestors = KezListCreate_KezSceneObject();
    KezRetain(ancestors);
    KezSceneObject layer = nullptr;
    // A layer that is not found or has no corners gives NaN, which fails each EXPECT_NEAR instead
    // of passing as an empty rectangle.
    KezRectangle r = KezRectangle_make(NAN, NAN, NAN, NAN);
    KezText text = KezText_make(name);
    KezRetain(text);
    if (KezRenderedLayers_findLayer(rl, text, ancestors, &layer)) {
      KezPoint2d center, corners[4];
      if (KezRenderedLayers_getTransformedLayer(rl, ancestors, layer, &center, corners, true))
        r = KezRenderedLayers_getBoundingBox(corners);
    }
    KezRelease(text);
    KezRelease(ancestors);
    return r;
  }

  static bool inLayer(KezRenderedLayers rl, const char *name, float x, float y) {
    // Points are in window space: x runs from -1 to 1 and y uses the same unit, so a 1000 × 800
    // window reaches from -0.8 to 0.8 in y.
    KezText text = KezText_make(name);
    KezRetain(text);
    bool inside = KezRenderedLayers_isPointInLayer(rl, text, KezPoint2d_make(x, y));
    KezRelease(text);
    return inside;
  }

  std::vector<KezRenderedLayers> kept_;
};

// ---- Quads and boxes

TEST_F(LayerGeometry, PointInQuad) {
  // Corners come row by row, not around the outline: bottom-left, bottom-right, top-left,
  // top-right. Corners 1 and 2 are therefore opposite ends of a diagonal, and walking 0, 1, 2, 3
  // as an outline would cross itself.
  const KezPoint2d square[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const KezPoint2d kite[4] = {{0, -1}, {1, 0}, {-1, 0}, {0, 1}};  // a diamond in the same corner order
  const KezPoint2d line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};    // zero area
  // Edges and corners count as inside. The diamond holds |x| + |y| <= 1: 0.4 + 0.4 = 0.8 is in,
  // 0.6 + 0.6 = 1.2 is out. A quad without area holds nothing, not even points on its line.
  struct Case {
    const KezPoint2d *quad;
    float x, y;
    bool inside;
  } cases[] = {
      {square, 0, 0, true},         {square, 0.99f, -0.99f, true}, {square, -1, -1, true},
      {square, 1, 1, true},         {square, 1.01f, 0, false},     {square, 0, -1.01f, false},
      {kite, 0.4f, 0.4f, true},     {kite, 0.6f, 0.6f, false},     {kite, -0.45f, -0.5f, true},
      {line, 1, 1, false},          {line, 0.5f, 0.5f, false},     {square, NAN, 0, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KezRenderedLayers_isPointInQuad(c.quad, KezPoint2d_make(c.x, c.y)), c.inside) << c.x << "," << c.y;
}

TEST_F(LayerGeometry, BoundingBoxAndQuadCentre) {
  const KezPoint2d corners[4] = {{0.5f, -1}, {2, 0}, {-1, 3}, {0, 1}};
  KezRectangle r = KezRenderedLayers_getBoundingBox(corners);
  EXPECT_FLOAT_EQ(r.center.x, 0.5f);
  EXPECT_FLOAT_EQ(r.center.y, 1);
  EXPECT_FLOAT_EQ(r.size.x, 3);
  EXPECT_FLOAT_EQ(r.size.y, 4);
  for (int i = 0; i < 4; ++i) {
    // One NaN in y has to spoil x as well. Each corner gets its turn because a minimum or maximum
    // built from comparisons can lose a NaN depending on where it stands.
    KezPoint2d withNan[4] = {corners[0], corners[1], corners[2], corners[3]};
    withNan[i].y = NAN;
    r = KezRenderedLayers_getBoundingBox(withNan);
    EXPECT_TRUE(std::isnan(r.center.x) && std::isnan(r.center.y) && std::isnan(r.size.x) && std::isnan(r.size.y))
        << i;
  }
  const KezPoint3d c3[4] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 8}};
  KezPoint3d c = KezRenderedLayers_getQuadCenter(c3);
  EXPECT_FLOAT_EQ(c.x, 1);
  EXPECT_FLOAT_EQ(c.y, 2);
  EXPECT_FLOAT_EQ(c.z, 2);
}

// ---- Hit tests on one tree

TEST_F(LayerGeometry, PointsInLayersOfATree) {
  // 1000 × 800 pixels: y runs from -0.8 to 0.8.
  KezSceneObject root = group(
      "root", KezTransform_makeIdentity(),
      {quad("box", 0.5f, 0, 0.4f, 0.2f),             // x 0.3…0.7, y -0.1…0.1
       quad("rotated", -0.5f, 0, 0.2f, 0.2f, 45),  // a diamond reaching 0.1414 from its centre
       group("scaled", transform(0, 0.5f, 2, 2), {quad("child", 0.1f, 0, 0.1f, 0.1f)}),  // x 0.1…0.3, y 0.4…0.6
       group("outer", transform(0, -0.5f, 0.5f, 0.5f),
             {group("inner", transform(0.4f, 0), {quad("leaf", 0, 0, 0.2f, 0.2f)})}),  // x 0.15…0.25, y -0.55…-0.45
       quad("zeroArea", 0, 0, 0, 0)});
  // Transforms apply from the inside out: the leaf moves to 0.4 with inner and is halved by outer
  // to 0.2, its width going from 0.2 to 0.1. Halving before moving would leave it at 0.4.
  KezRenderedLayers rl = layers(root, 1000, 800);
  struct Case {
    const char *name;
    float x, y;
    bool inside;
  } cases[] = {
      {"box", 0.5f, 0.05f, true},
      {"box", 0.69f, -0.09f, true},
      {"box", 0.75f, 0, false},
      {"box", 0.5f, 0.15f, false},
      {"rotated", -0.37f, 0, true},      // along the diagonal, beyond the unturned half width
      {"rotated", -0.41f, 0.09f, false},  // inside the unturned square, outside the diamond
      {"child", 0.2f, 0.5f, true},
      {"child", 0.29f, 0.59f, true},
      {"child", 0.07f, 0.5f, false},  // inside the child were the group's scale ignored
      {"scaled", 0.2f, 0.5f, true},   // a group holds its descendants' points
      {"scaled", 0, 0.5f, false},     // a group has no area of its own
      {"leaf", 0.2f, -0.5f, true},
      {"leaf", 0.24f, -0.46f, true},
      {"leaf", 0.4f, -0.5f, false},  // where the inner translation lands unscaled
      {"outer", 0.2f, -0.5f, true},
      {"inner", 0.2f, -0.5f, true},
      {"root", 0.5f, 0, true},
      {"root", 0, 0.7f, false},
      {"zeroArea", 0, 0, false},  // zero area
      {"missing", 0.5f, 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(inLayer(rl, c.name, c.x, c.y), c.inside) << c.name << " " << c.x << "," << c.y;

  // By id, the same answers.
  KezText boxName = KezText_make("box");
  KezRetain(boxName);
  KezSceneObject box = nullptr;
  ASSERT_TRUE(KezRenderedLayers_findLayer(rl, boxName, nullptr, &box));
  KezRelease(boxName);
  EXPECT_TRUE(KezRenderedLayers_isPointInLayerId(rl, KezSceneObject_getId(box), KezPoint2d_make(0.5f, 0)));
  EXPECT_FALSE(KezRenderedLayers_isPointInLayerId(rl, KezSceneObject_getId(box), KezPoint2d_make(-0.5f, 0)));
  EXPECT_FALSE(KezRenderedLayers_isPointInLayerId(rl, 0xffffffffffffull, KezPoint2d_make(0.5f, 0)));
}

TEST_F(LayerGeometry, PointsOutsideTheWindowAreOutsideEveryLayer) {
  // The quad reaches 1.1 from the centre on each side, beyond the window, so the window's edge
  // alone decides these answers.
  KezRenderedLayers rl = layers(quad("full", 0, 0, 2.2f, 2.2f), 1920, 1080);
  // The half height of the window in units of its half width, 0.5625. The edge itself counts as
  // inside: r passes and r + 0.0001 does not.
  const float r = 1080.f / 1920.f;
  struct Case {
    float x, y;
    bool inside;
  } cases[] = {
      {1.0f, 0, true},      {1.0001f, 0, false}, {-1.0f, 0, true}, {-1.0001f, 0, false},
      {0, r, true},         {0, -r, true},       {0, r + 1e-4f, false}, {0, -r - 1e-4f, false},
      {NAN, 0, false},      {0, NAN, false},     {INFINITY, 0, false},
  };
  for (const Case &c : cases) EXPECT_EQ(inLayer(rl, "full", c.x, c.y), c.inside) << c.x << "," << c.y;

  // Without a pixel size there is no window to be inside; without a record or a root, no layer.
  KezRenderedLayers sizeless = layers(quad("full", 0, 0, 2.2f, 2.2f), 0, 0);
  EXPECT_FALSE(inLayer(sizeless, "full", 0, 0));
  EXPECT_FALSE(inLayer(nullptr, "full", 0, 0));
  KezRenderedLayers rootless = layers(nullptr, 1000, 1000);
  EXPECT_FALSE(inLayer(rootless, "full", 0, 0));
}

TEST_F(LayerGeometry, DegenerateTransformsHoldNoPoints) {
  KezSceneObject zero = quad("zero", 0, 0, 0.5f, 0.5f);
  KezSceneObject_setScale(zero, KezPoint3d_make(0, 0, 0));
  KezSceneObject nan = quad("nan", 0, 0, 0.5f, 0.5f);
  KezSceneObject_setTranslation(nan, KezPoint3d_make(NAN, 0, 0));
  // Here the zero scale sits on the group only, so it has to reach the child's corners through the
  // ancestors.
  KezSceneObject flat = group("flat", transform(0, 0, 0, 1), {quad("flatChild", 0, 0, 0.5f, 0.5f)});
  KezRenderedLayers rl = layers(group("root", KezTransform_makeIdentity(), {zero, nan, flat}), 1000, 1000);
  for (const char *name : {"zero", "nan", "flat", "flatChild"}) EXPECT_FALSE(inLayer(rl, name, 0, 0)) << name;
  // A layer whose corner is not a number has a not-a-number rectangle.
  KezRectangle r;
  // The call still succeeds: the return value says that the layer has corners, not that they are
  // numbers. Callers must check for NaN themselves.
  ASSERT_TRUE(KezRenderedLayers_getRect(rl, nan, &r));
  EXPECT_TRUE(std::isnan(r.center.x) && std::isnan(r.size.x));
}

// ---- Rectangles and transformed layers

TEST_F(LayerGeometry, RectanglesOfGroupsAreTheUnionOfTheirChildren) {
  KezSceneObject g = group("g", transform(0.1f, 0, 2, 1),
                           {quad("a", -0.2f, 0, 0.2f, 0.2f), quad("b", 0.2f, 0.3f, 0.2f, 0.2f)});
  KezSceneObject empty = group("empty", KezTransform_makeIdentity(), {group("sub", transform(1, 1), {})});
  KezRenderedLayers rl = layers(group("root", transform(0, -0.1f), {g, empty}), 1000, 1000);

  // The rectangle holds the layer's own transform but not its ancestors'.
  KezRectangle r;
  // Before g's own transform the children span x -0.3 to 0.3 and y -0.1 to 0.4; x is then doubled
  // and moved by 0.1. The root's shift would turn the centre's y of 0.15 into 0.05.
  ASSERT_TRUE(KezRenderedLayers_getRect(rl, g, &r));
  EXPECT_NEAR(r.center.x, 0.1f, 1e-5);  // x from 0.1 + 2·(-0.3) to 0.1 + 2·0.3
  EXPECT_NEAR(r.size.x, 1.2f, 1e-5);
  EXPECT_NEAR(r.center.y, 0.15f, 1e-5);  // y from -0.1 to 0.4
  EXPECT_NEAR(r.size.y, 0.5f, 1e-5);

  // Groups without meshes anywhere below them have none; the output is left alone.
  KezRectangle untouched = KezRectangle_make(7, 7, 7, 7);
  EXPECT_FALSE(KezRenderedLayers_getRect(rl, empty, &untouched));
  EXPECT_EQ(untouched.center.x, 7);

  // The transformed layer with its children adds the ancestors.
  const KezRectangle w = windowRect(rl, "g");
  EXPECT_NEAR(w.center.x, 0.1f, 1e-5);
  EXPECT_NEAR(w.center.y, 0.05f, 1e-5);
  EXPECT_NEAR(w.size.x, 1.2f, 1e-5);
}

TEST_F(LayerGeometry, TransformedLayerCornersAndFailures) {
  KezSceneObject child = quad("child", 0.1f, 0, 0.1f, 0.1f);
  KezSceneObject scaled = group("scaled", transform(0, 0.5f, 2, 2), {child});
  KezRenderedLayers rl = layers(group("root", KezTransform_makeIdentity(), {scaled}), 1000, 800);

  KezList_KezSceneObject ancestors = KezListCreate_KezSceneObject();
  KezRetain(ancestors);
  // The found layer is not needed, as the child is already at hand, so null is passed for it.
  // Ancestors are listed from the root down and leave out the layer itself.
  ASSERT_TRUE(KezRenderedLayers_findLayerId(rl, KezSceneObject_getId(child), ancestors, nullptr));
  ASSERT_EQ(KezListGetCount_KezSceneObject(ancestors), 2u);  // root, scaled
  KezPoint2d center, corners[4];
  // The child has a mesh and no children, so both modes must agree. Its centre is 2 · 0.1 = 0.2 in
  // x and 0.5 in y, and its half width 0.05 grows to 0.1.
  for (bool withChildren : {false, true}) {
    ASSERT_TRUE(KezRenderedLayers_getTransformedLayer(rl, ancestors, child, &center, corners, withChildren));
    EXPECT_TRUE(near(center, 0.2f, 0.5f)) << withChildren;
    EXPECT_TRUE(near(corners[0], 0.1f, 0.4f)) << withChildren;  // bottom-left
    EXPECT_TRUE(near(corners[1], 0.3f, 0.4f)) << withChildren;  // bottom-right
    EXPECT_TRUE(near(corners[2], 0.1f, 0.6f)) << withChildren;  // top-left
    EXPECT_TRUE(near(corners[3], 0.3f, 0.6f)) << withChildren;  // top-right
  }

  // A group has no corners of its own: the corners are left not-a-number, the centre alone.
  KezListRemoveLastValue_KezSceneObject(ancestors);
  center = KezPoint2d_make(5, 5);
  // The removed entry was scaled itself, which leaves the root as its only ancestor. The loop
  // above filled the corners, so NaN here proves that the failing call clears them.
  EXPECT_FALSE(KezRenderedLayers_getTransformedLayer(rl, ancestors, scaled, &center, corners, false));
  for (const KezPoint2d &c : corners) EXPECT_TRUE(std::isnan(c.x) && std::isnan(c.y));
  EXPECT_EQ(center.x, 5);
  KezRelease(ancestors);

  // Corners need a mesh of at least four vertices.
  KezPoint3d corners3d[4];
  EXPECT_FALSE(KezRenderedLayers_getLayerCorners(nullptr, corners3d));
  EXPECT_FALSE(KezRenderedLayers_getLayerCorners(scaled, corners3d));
  KezSceneObject triangle = KezSceneObject_makeMesh(
      KezMesh_makeEquilateralTriangle(), KezShader_makeUnlitColorShader(KezColor_makeWithRGBA(1, 1, 1, 1)),
      KezTransform_makeIdentity());
  // The triangle is in no record, so the test holds and releases it itself. Its three vertices are
  // one short of a quad.
  KezSceneObject_retain(triangle);
  EXPECT_FALSE(KezRenderedLayers_getLayerCorners(triangle, corners3d));
  KezSceneObject_release(triangle);
}

TEST_F(LayerGeometry, ObjectScaleOfTheShaderScalesTheQuad) {
  KezSceneObject layer = quad("layer", 0.2f, 0, 0.2f, 0.2f);
  // A width of 0.2 · 2 = 0.4 puts the right edge at 0.4; without the factor it would be at 0.3 and
  // the first point would miss.
  KezSceneObject_getShader(layer)->objectScale = 2;
  KezRenderedLayers rl = layers(layer, 1000, 1000);
  EXPECT_TRUE(inLayer(rl, "layer", 0.38f, 0));  // 0.4 wide about 0.2
  EXPECT_FALSE(inLayer(rl, "layer", 0.42f, 0));
  KezPoint2d out;
  // Layer coordinates run from -0.5 to 0.5 across the quad, so 0.5 is its right edge. Null for the
  // ancestors applies the layer's own transform alone.
  ASSERT_TRUE(KezRenderedLayers_getTransformedPoint(rl, nullptr, layer, KezPoint2d_make(0.5f, 0), &out));
  EXPECT_TRUE(near(out, 0.4f, 0));  // 0.5 · 2 · 0.2 + 0.2
  // The inverse has to divide by the shader's scale as well: (0.4 - 0.2) / 0.2 / 2 = 0.5.
  ASSERT_TRUE(KezRenderedLayers_getInverseTransformedPoint(rl, nullptr, layer, out, &out));
  EXPECT_TRUE(near(out, 0.5f, 0));
  // Without a shader there is no forward mapping; the output stays.
  KezSceneObject bare = group("bare", transform(1, 1), {});
  KezSceneObject_retain(bare);
  out = KezPoint2d_make(9, 9);
  EXPECT_FALSE(KezRenderedLayers_getTransformedPoint(rl, nullptr, bare, KezPoint2d_make(0, 0), &out));
  EXPECT_EQ(out.x, 9);
  KezSceneObject_release(bare);
}

// ---- Real-size images

TEST_F(LayerGeometry, RealSizeImagesKeepTheirPixelSize) {
  KezImage image = fakeImage(250, 100);
  KezRetain(image);
  KezSceneObject plain = KezLayer_makeRealSize(KezText_make("plain"), image, KezPoint2d_make(0, 0), 1, false);
  KezSceneObject scaled = group("scaledGroup", transform(0.2f, 0.1f, 3, 3),
                                {KezLayer_makeRealSize(KezText_make("inScaled"), image, KezPoint2d_make(0, 0), 1,
                                                       false)});
  KezSceneObject physical = KezLayer_makeRealSize(KezText_make("physical"), image, KezPoint2d_make(0, 0), 1, true);
  KezRelease(image);
  // Both sides are measured against the window width: 250 of 1000 pixels give 2 · 0.25 = 0.5 and
  // 100 give 0.2, while the height of 800 plays no part. The group's scale of 3 leaves the size
  // alone; only its translation shows.
  struct Case {
    KezSceneObject layer;
    float backing;
    float cx, cy, w, h;
  } cases[] = {
      {plain, 1, 0, 0, 0.5f, 0.2f},  // 250 of 1000 pixels spans 0.5
      {scaled, 1, 0.2f, 0.1f, 0.5f, 0.2f},
      {physical, 1, 0, 0, 0.5f, 0.2f},
      {physical, 2, 0, 0, 1.0f, 0.4f},  // the backing scale over the image's own
  };
  for (const Case &c : cases) {
    KezRenderedLayers rl = layers(c.layer, 1000, 800, c.backing);
    KezRectangle r;
    ASSERT_TRUE(KezRenderedLayers_getRect(rl, c.layer, &r));
    EXPECT_NEAR(r.center.x, c.cx, 1e-5);
    EXPECT_NEAR(r.center.y, c.cy, 1e-5);
    EXPECT_NEAR(r.size.x, c.w, 1e-5);
    EXPECT_NEAR(r.size.y, c.h, 1e-5);
  }
  KezRenderedLayers rl = layers(scaled, 1000, 800);
  // Half the width is 0.25, so 0.24 is in and 0.26 out. With the group's scale applied, the half
  // width would be 0.75 and both would be in.
  EXPECT_TRUE(inLayer(rl, "inScaled", 0.2f + 0.24f, 0.1f));
  EXPECT_FALSE(inLayer(rl, "inScaled", 0.2f + 0.26f, 0.1f));
}

TEST_F(LayerGeometry, RealSizeLayersWithoutAnImageOrAWindowWidthHaveNoCorners) {
  KezSceneObject noImage = quad("noImage", 0, 0, 0.5f, 0.5f);
  // The flag makes the size come from an image, and there is none; the quad's own 0.5 is not used
  // as a substitute.
  KezSceneObject_setRealSize(noImage, true);
  KezRenderedLayers rl = layers(noImage, 1000, 1000);
  KezRectangle r;
  EXPECT_FALSE(KezRenderedLayers_getRect(rl, noImage, &r));
  EXPECT_FALSE(inLayer(rl, "noImage", 0, 0));

  KezImage image = fakeImage(250, 100);
  KezRetain(image);
  KezSceneObject real = KezLayer_makeRealSize(KezText_make("real"), image, KezPoint2d_make(0, 0), 1, false);
  KezRelease(image);
  // The image has pixels, but with a window width of 0 they cannot be turned into scene units.
  KezRenderedLayers sizeless = layers(real, 0, 0);
  EXPECT_FALSE(KezRenderedLayers_getRect(sizeless, real, &r));
}

// ---- Text layers

class TextLayers : public LayerGeometry {
 protected:
  void SetUp() override {
    fontName_ = KezText_make("DejaVuSans");
    KezRetain(fontName_);
    font_ = KezFont_make(fontName_, 24, false, KezColor_makeWithRGBA(1, 1, 1, 1), KezHorizontalAlignment_Left, 1, 1);
  }
  void TearDown() override {
    // Records go first: their text layers still use the font, whose name is released after them.
    LayerGeometry::TearDown();
    KezRelease(fontName_);
  }
  KezSceneObject text(const char *name, const char *content, bool scaleWithScene) {
    return named(KezSceneText_make(KezText_make(content), font_, scaleWithScene, 5, INFINITY), name);
  }
  KezText fontName_ = nullptr;
  KezFont font_;
};

TEST_F(TextLayers, TextThatScalesWithTheSceneFollowsTheGroupScale) {
  KezSceneObject plainText = text("plain", "Hello", true);
  KezSceneObject wideText = text("wide", "Hello", true);
  KezSceneObject root = group("root", KezTransform_makeIdentity(),
                              {group("g1", transform(-0.5f, 0), {plainText}),
                               group("g2", transform(0.5f, 0, 2, 1), {wideText})});
  KezRenderedLayers rl = layers(root, 1000, 800);

  const KezPoint2d size = KezRenderedLayers_getTextSize(rl, KezSceneObject_getText(plainText), true, true, 1, 0,
                                                        INFINITY, font_);
  ASSERT_GT(size.x, 0);
  ASSERT_GT(size.y, 0);
  // Scene units: the layout's pixel width over half the default window width.
  const KezRectangle px = KezImage_getTextRectangle("Hello", font_, true, 1, 1, 0, INFINITY);
  // The scene is 2 units wide at the default window width, so a layout of that many pixels would
  // give 2. The record's own 1000 pixels do not enter the formula.
  EXPECT_NEAR(size.x, 2 * px.size.x / KezGraphicsWindowDefaultWidth, 1e-6);
  EXPECT_NEAR(size.y, 2 * px.size.y / KezGraphicsWindowDefaultWidth, 1e-6);

  const KezRectangle plain = windowRect(rl, "plain"), wide = windowRect(rl, "wide");
  EXPECT_NEAR(plain.size.x, size.x, 1e-5);
  EXPECT_NEAR(plain.size.y, size.y, 1e-5);
  EXPECT_NEAR(plain.center.x, -0.5f, 1e-5);
  EXPECT_NEAR(wide.size.x, 2 * plain.size.x, 0.02 * plain.size.x);
  EXPECT_NEAR(wide.center.x, 0.5f, 1e-5);

  // The edge lies at half the width, between 0.45 and 0.55. For the wide text the half width is a
  // full size.x, so 0.9 is still inside.
  EXPECT_TRUE(inLayer(rl, "plain", -0.5f + 0.45f * size.x, 0));
  EXPECT_FALSE(inLayer(rl, "plain", -0.5f + 0.55f * size.x, 0));
  EXPECT_TRUE(inLayer(rl, "wide", 0.5f + 0.9f * size.x, 0));
}

TEST_F(TextLayers, TextThatKeepsItsPixelSizeIgnoresTheGroupScale) {
  KezSceneObject fixedText = text("fixed", "Hello", false);
  KezRenderedLayers rl = layers(group("g", transform(0.25f, 0, 3, 3), {fixedText}), 512, 512);
  const KezRectangle px = KezImage_getTextRectangle("Hello", font_, true, 1, 1, 0, INFINITY);
  KezRectangle own;
  ASSERT_TRUE(KezRenderedLayers_getRect(rl, fixedText, &own));
  EXPECT_NEAR(own.size.x, 2 * px.size.x / 512, 1e-5);  // measured on the window's own width
  EXPECT_NEAR(own.center.x, 0, 1e-5);
  // Under the group's scale the size stays; only the centre moves.
  KezRectangle inGroup;
  // The root is the group itself, so its rectangle includes the group's transform. The shift of
  // 0.25 shows, and the scale of 3 must not.
  ASSERT_TRUE(KezRenderedLayers_getRect(rl, KezRenderedLayers_getRootSceneObject(rl), &inGroup));
  EXPECT_NEAR(inGroup.size.x, own.size.x, 1e-5);
  EXPECT_NEAR(inGroup.size.y, own.size.y, 1e-5);
  EXPECT_NEAR(inGroup.center.x, 0.25f, 1e-5);
  EXPECT_TRUE(inLayer(rl, "fixed", 0.25f + 0.45f * own.size.x, 0));
  EXPECT_FALSE(inLayer(rl, "fixed", 0.25f + 0.55f * own.size.x, 0));

  // No pixel size: nothing to measure such text on.
  KezRenderedLayers sizeless = layers(nullptr, 0, 0);
  const KezPoint2d none = KezRenderedLayers_getTextSize(sizeless, "Hello", false, true, 1, 0, INFINITY, font_);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);
}

TEST_F(TextLayers, TextSizesStayNumbers) {
  KezRenderedLayers rl = layers(nullptr, 1000, 1000);
  struct Case {
    const char *text;
    bool trailing;
    float backing, verticalScale;
  } cases[] = {
      {" ", false, 1, 1},  // no ink: no width, yet the height stays a number
      {"", true, 1, 1},
      {nullptr, true, 1, 1},
      {"Hello", true, 1, INFINITY},
      {"Hello", true, 1, NAN},
  };
  for (const Case &c : cases) {
    // Blank, empty and null text as well as an infinite or NaN vertical scale must give finite
    // sizes, because a NaN would spread into rectangles built from them.
    const KezPoint2d s = KezRenderedLayers_getTextSize(rl, c.text, true, c.trailing, c.verticalScale, 0, INFINITY,
                                                       font_);
    EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y)) << (c.text ? c.text : "NULL");
  }
  for (float backing : {0.f, NAN, -1.f}) {
    KezRenderedLayers odd = layers(nullptr, 1000, 1000, backing);
    // A backing scale has to be positive. For 0, a negative number or NaN the size is exactly 0, a
    // stronger demand than being finite.
    const KezPoint2d s = KezRenderedLayers_getTextSize(odd, "Hello", true, true, 1, 0, INFINITY, font_);
    EXPECT_EQ(s.x, 0) << backing;
    EXPECT_EQ(s.y, 0) << backing;
  }
  // A text layer in a group scaled to nothing in x has no extent and holds no point.
  KezRenderedLayers flat = layers(group("g", transform(0, 0, 0, 1), {text("t", "Hello", true)}), 1000, 1000);
  EXPECT_FALSE(inLayer(flat, "t", 0, 0));
}

// ---- Point mappings

TEST_F(LayerGeometry, InverseUndoesTheForwardMapping) {
  // A translated group inside a scaled group, and a turned layer inside an unevenly scaled group
  // (a shear), each holding a layer with a transform of its own.
  KezSceneObject a = quad("a", 0.05f, -0.1f, 0.3f, 0.2f, 30);
  KezSceneObject b = quad("b", 0.1f, 0.2f, 0.2f, 0.2f, 40);
  KezSceneObject root = group(
      "root", KezTransform_makeIdentity(),
      {group("scaled", transform(0, 0, 2, 2), {group("moved", transform(0.1f, 0.2f), {a})}),
       group("uneven", transform(0.3f, -0.2f, 3, 0.5f, 0.2f), {b})});
  KezRenderedLayers rl = layers(root, 1000, 1000);
  for (KezSceneObject layer : {a, b}) {
    KezList_KezSceneObject ancestors = KezListCreate_KezSceneObject();
    KezRetain(ancestors);
    ASSERT_TRUE(KezRenderedLayers_findLayerId(rl, KezSceneObject_getId(layer), ancestors, nullptr));
    // Both layers are turned within their groups, so the order of turning and scaling matters: an
    // inverse that undoes the steps in the wrong order fails on the first two points. The origin
    // tests translation alone.
    for (KezPoint2d p : {KezPoint2d_make(0.3f, -0.4f), KezPoint2d_make(-0.25f, 0.1f), KezPoint2d_make(0, 0)}) {
      KezPoint2d forward, back;
      ASSERT_TRUE(KezRenderedLayers_getTransformedPoint(rl, ancestors, layer, p, &forward));
      ASSERT_TRUE(KezRenderedLayers_getInverseTransformedPoint(rl, ancestors, layer, forward, &back));
      EXPECT_TRUE(near(back, p.x, p.y, 1e-4f)) << back.x << "," << back.y << " from " << p.x << "," << p.y;
    }
    // The layer's centre in window space maps back to its translation in its parent's space.
    KezPoint2d center, parentSpace;
    ASSERT_TRUE(KezRenderedLayers_getTransformedPoint(rl, ancestors, layer, KezPoint2d_make(0, 0), &center));
    // This function takes an id, finds the ancestors itself and undoes only their transforms. The
    // layer's own one remains, so the layer's centre comes back as its translation.
    ASSERT_TRUE(KezRenderedLayers_getInverseTransformedPointLayer(rl, KezSceneObject_getId(layer), center,
                                                                  &parentSpace));
    const KezPoint3d t = KezSceneObject_getTranslation(layer);
    EXPECT_TRUE(near(parentSpace, t.x, t.y, 1e-4f)) << parentSpace.x << "," << parentSpace.y;
    KezRelease(ancestors);
  }
  // The forward mapping of "a": 2 · (0.1 + 0.05), 2 · (0.2 - 0.1).
  KezPoint2d center;
  ASSERT_TRUE(KezRenderedLayers_getTransformedPoint(rl, nullptr, a, KezPoint2d_make(0, 0), &center));
  EXPECT_TRUE(near(center, 0.05f, -0.1f));  // without ancestors only its own transform
  KezPoint2d untouched = KezPoint2d_make(4, 4);
  EXPECT_FALSE(KezRenderedLayers_getInverseTransformedPointLayer(rl, 0xffffffffffffull, center, &untouched));
  EXPECT_EQ(untouched.x, 4);
}

TEST_F(LayerGeometry, InverseOfAZeroScaleStaysANumber) {
  KezSceneObject layer = quad("layer", 0.2f, 0, 0.2f, 0.2f);
  // x and y cannot be divided by a scale of 0. The call still reports success, and no particular
  // value is asked for, only that it is finite.
  KezSceneObject_setScale(layer, KezPoint3d_make(0, 0, 1));
  KezRenderedLayers rl = layers(layer, 1000, 1000);
  KezPoint2d out;
  ASSERT_TRUE(KezRenderedLayers_getInverseTransformedPoint(rl, nullptr, layer, KezPoint2d_make(0.5f, 0.5f), &out));
  EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y));
}

// ---- Interactions

TEST_F(LayerGeometry, EventsInALayer) {
  // Covers x from 0.3 to 0.7 and y from -0.1 to 0.1, which decides which of the positions below
  // are inside.
  KezSceneObject box = quad("box", 0.5f, 0, 0.4f, 0.2f);
  const uint64_t id = KezSceneObject_getId(box);
  auto interaction = [](float x, float y, bool pressed, KezInteractionType type) {
    KezInteraction i = KezInteraction_makeFromJson(nullptr);
    i.position = KezPoint2d_make(x, y);
    i.isPressed = pressed;
    i.type = type;
    return i;
  };
  struct Case {
    const char *name;
    std::vector<KezInteraction> interactions;
    // any is true for an interaction of whatever type inside the layer, as the move shows; the
    // others need a matching press, release or click there.
    bool any, pressed, released, clicked;
  } cases[] = {
      {"click and press inside",
       {interaction(0.5f, 0, false, KezInteractionType_Click), interaction(0.5f, 0, true, KezInteractionType_Press)},
       true, true, false, true},
      {"release inside", {interaction(0.4f, 0.05f, false, KezInteractionType_Release)}, true, false, true, false},
      {"everything outside",
       {interaction(-0.5f, 0, true, KezInteractionType_Press), interaction(0.9f, 0, false, KezInteractionType_Click),
        interaction(0.5f, 0.5f, false, KezInteractionType_Release)},
       false, false, false, false},
      {"a move inside", {interaction(0.6f, 0, false, KezInteractionType_Move)}, true, false, false, false},
      {"none", {}, false, false, false, false},
  };
  for (const Case &c : cases) {
    KezList_KezInteraction list = KezListCreate_KezInteraction();
    for (const KezInteraction &i : c.interactions) KezListAppendValue_KezInteraction(list, i);
    KezRenderedLayers rl = layers(box, 1000, 800, 1, list);
    // Starting from true, each flag has to be written even when the answer is false; for "none" a
    // function that returned early would leave all four true.
    bool any = true, pressed = true, released = true, clicked = true;
    KezRenderedLayers_getEventsInLayer(rl, id, &any, &pressed, &released, &clicked);
    EXPECT_EQ(any, c.any) << c.name;
    EXPECT_EQ(pressed, c.pressed) << c.name;
    EXPECT_EQ(released, c.released) << c.name;
    EXPECT_EQ(clicked, c.clicked) << c.name;
  }
  // No interaction list at all.
  KezRenderedLayers rl = layers(box, 1000, 800);
  bool any = true, pressed = true, released = true, clicked = true;
  KezRenderedLayers_getEventsInLayer(rl, id, &any, &pressed, &released, &clicked);
  EXPECT_FALSE(any || pressed || released || clicked);
  // A null record and null outputs must both be tolerated; the call only has to return.
  KezRenderedLayers_getEventsInLayer(nullptr, id, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

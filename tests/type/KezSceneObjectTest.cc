// Scene objects without geometry: makers, traversal order, searches, lights, JSON forms and
// summaries, hostile JSON, and the solid-geometry kit on hand-made models.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KezCsg.h"
#include "KezHeap.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"

namespace {

/// Holds one reference to a value for the scope of a test.
struct Held {
  KezSceneObject object;
  // The retain here pairs with the release in the destructor. Some tests construct a Held from
  // NULL, as the hostile JSON cases do, so both calls have to accept NULL.
  explicit Held(KezSceneObject o) : object(o) { KezSceneObject_retain(o); }
  ~Held() { KezSceneObject_release(object); }
  // The implicit conversion lets a Held go straight into calls that take a KezSceneObject. The
  // holder still owns its reference, so a pointer obtained this way should not outlive it.
  operator KezSceneObject() const { return object; }
};

// Takes over a heap-allocated C string: the characters are copied into a std::string and the
// buffer is freed, so callers can compare the result inline without leaking. NULL becomes
// "(null)", which shows up readably in a failed comparison, and free accepts NULL as well.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

// Returns the text without retaining it, so it suits calls whose object takes the text over. Where
// nothing would hold on to the text, as with a search key, use Texts instead.
KezText text(const char *s) { return KezText_make(s); }

/// Texts that a test passes to searches, held until the end of the test.
struct Texts {
  // One entry for each call of the operator, duplicates included, so that the releases in the
  // destructor match the retains one for one.
  std::vector<KezText> held;
  KezText operator()(const char *s) {
    KezText t = KezText_make(s);
    KezRetain(t);
    held.push_back(t);
    return t;
  }
  ~Texts() {
    for (KezText t : held) KezRelease(t);
  }
};

// The result carries no reference taken by this helper. Put it in a Held, a list or a group, so
// that something owns it.
KezSceneObject namedEmpty(const char *name) {
  KezSceneObject o = KezSceneObject_makeEmpty();
  KezSceneObject_setName(o, text(name));
  return o;
}

// Builds bottom-up: the children exist before their parent, and their order in the braces becomes
// their order in the child list, counted from 1. The transform places the whole group, so it also
// affects the world positions of everything below.
KezSceneObject group(const char *name, std::vector<KezSceneObject> children,
                     KezTransform transform = KezTransform_makeIdentity()) {
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  for (KezSceneObject c : children) KezListAppendValue_KezSceneObject(list, c);
  KezSceneObject g = KezSceneObject_makeGroup(list, transform);
  KezSceneObject_setName(g, text(name));
  return g;
}

/// R with children A (children B, C) and D (child E).
KezSceneObject exampleTree() {
  // Two levels with uneven branches, so that the different visiting orders give different
  // sequences. There are six objects in all, R included, and several tests rely on that count and
  // on A being the first child.
  return group("R", {group("A", {namedEmpty("B"), namedEmpty("C")}), group("D", {namedEmpty("E")})});
}

std::vector<std::string> names(KezList_KezSceneObject list) {
  std::vector<std::string> out;
  // List positions start at 1 and run up to and including the count. Each listed object needs a
  // name, because a std::string cannot be built from a null pointer.
  for (uint64_t i = 1; i <= KezListGetCount_KezSceneObject(list); ++i)
    out.push_back(KezSceneObject_getName(KezListGetValue_KezSceneObject(list, i)));
  return out;
}

std::vector<std::string> keysOf(json_object *js) {
  std::vector<std::string> keys;
  // Anything other than a JSON object has no keys to walk, so the result is empty and the
  // comparison in the test fails instead of the macro reading a wrong type.
  if (json_object_get_type(js) != json_type_object) return keys;
  // json-c walks an object's keys in the order they were added, which is what lets a test check
  // the written order. The keys are copied into strings, so they outlive the JSON value.
  json_object_object_foreach(js, key, value) {
    (void)value;
    keys.push_back(key);
  }
  return keys;
}

// Zero rotation and unit scale leave only the offset, so expected world positions can be found by
// plain addition.
KezTransform translation(float x, float y, float z) {
  return KezTransform_makeEuler(KezPoint3d_make(x, y, z), KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1));
}

}  // namespace

// ---- Makers and the record

TEST(SceneObjectRecord, NextIdsAreDistinctAcrossThreads) {
  std::vector<std::thread> threads;
  // One vector per thread, all created before the threads start. Each thread appends only to its
  // own, so the test needs no lock and the id counter is the only thing under contention.
  std::vector<std::vector<uint64_t>> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < 1000; ++i) ids[t].push_back(KezSceneObject_getNextId());
    });
  // All threads must have finished before their vectors are read below.
  for (std::thread &t : threads) t.join();
  std::set<uint64_t> all;
  for (auto &v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
  // 8 threads times 1000 calls give 8000 ids. If they are distinct and the largest is 7999 above
  // the smallest, they form one unbroken run: no id was skipped or handed out twice. This holds
  // only while nothing else draws ids during the test.
  EXPECT_EQ(*all.rbegin() - *all.begin(), 7999u);
}

TEST(SceneObjectRecord, DefaultCameraAndFisheyeDistances) {
  Held camera(KezSceneObject_makeDefaultCamera());
  EXPECT_EQ(KezSceneObject_getType(camera), KezSceneObjectSubType_PerspectiveCamera);
  EXPECT_STREQ(KezSceneObject_getName(camera), "default camera");
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(camera).z, 1);
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraFieldOfView(camera), 90);
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraDistanceMin(camera), 0.1f);
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraDistanceMax(camera), 10);
  // Width belongs to orthographic cameras, so a perspective camera reports 0 for it.
  EXPECT_EQ(KezSceneObject_getCameraWidth(camera), 0);

  // The maker takes no depth distances, yet the getters still answer for this kind of camera, with
  // 0 and 1000. The summary test below expects the same pair.
  Held fisheye(KezSceneObject_makeFisheyeCamera(nullptr, KezTransform_makeIdentity(), 180, 0.5, 0.25));
  EXPECT_EQ(KezSceneObject_getCameraDistanceMin(fisheye), 0);
  EXPECT_EQ(KezSceneObject_getCameraDistanceMax(fisheye), 1000);
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraVignetteSharpness(fisheye), 0.25f);
}

TEST(SceneObjectRecord, LightSharpnessIsClamped) {
  // Values above 1 come down to 1 and negative ones go up to 0, while 0.25 passes unchanged. NaN
  // compares false with everything, so a clamp made of plain comparisons could let it through;
  // here it has to become 0. The numbers are exact in binary, which allows EXPECT_EQ.
  struct Case {
    float given, stored;
  } cases[] = {{3, 1}, {-1, 0}, {0.25f, 0.25f}, {NAN, 0}};
  for (const Case &c : cases) {
    Held point(KezSceneObject_makePointLight(KezColor{1, 1, 1, 1}, 1, KezPoint3d_make(1, 2, 3), 5, c.given));
    Held spot(KezSceneObject_makeSpotlight(KezColor{1, 1, 1, 1}, 1, KezTransform_makeIdentity(), 1, 5, c.given));
    EXPECT_EQ(KezSceneObject_getLightSharpness(point), c.stored) << c.given;
    EXPECT_EQ(KezSceneObject_getLightSharpness(spot), c.stored) << c.given;
  }
  Held point(KezSceneObject_makePointLight(KezColor{1, 1, 1, 1}, 1, KezPoint3d_make(1, 2, 3), 5, 0));
  EXPECT_STREQ(KezSceneObject_getName(point), "Point Light");
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(point).y, 2);
}

TEST(SceneObjectRecord, KindOnlySettersAndGetters) {
  Held mesh(KezSceneObject_makeMesh(nullptr, nullptr, KezTransform_makeIdentity()));
  EXPECT_EQ(KezSceneObject_getShader(mesh), nullptr);  // no mesh, no default shader
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  // A new list starts with a count of 0, so this one retain makes it 1. If the setter had kept the
  // list, the count checked below would be 2.
  KezRetain(list);
  KezSceneObject_setChildObjects(mesh, list);
  EXPECT_EQ(KezSceneObject_getChildObjects(mesh), nullptr);
  EXPECT_EQ(KezHeap_getReferenceCount(list), 1);  // not retained by the mesh object
  KezRelease(list);

  Held textObject(KezSceneObject_makeText(text("hi"), KezFont_makeDefault(), false, 1));
  Held groupObject(group("g", {}));
  EXPECT_EQ(KezSceneObject_getChildObjects(textObject), nullptr);
  EXPECT_EQ(KezSceneObject_getText(groupObject), nullptr);
  // Setting a field that the object's kind does not have is ignored, and reading it gives the zero
  // value.
  KezSceneObject_setCameraFieldOfView(groupObject, 30);
  EXPECT_EQ(KezSceneObject_getCameraFieldOfView(groupObject), 0);

  // NULL objects give the zero values.
  EXPECT_EQ(KezSceneObject_getType(nullptr), KezSceneObjectSubType_Empty);
  EXPECT_EQ(KezSceneObject_getBlendMode(nullptr), KezBlendMode_Normal);
  EXPECT_EQ(KezSceneObject_copy(nullptr), nullptr);
  EXPECT_FALSE(KezSceneObject_isPopulated(nullptr));
  // A NULL object cannot take the text over, so Texts owns it and releases it when the test ends.
  Texts texts;
  KezSceneObject_setName(nullptr, texts("x"));
}

TEST(SceneObjectRecord, CopyIsDeepAndKeepsIds) {
  Held tree(exampleTree());
  // Fixed ids make the check meaningful: a copy that drew new ids would not show 7 here and 8 on
  // the child.
  KezSceneObject_setId(tree, 7);
  // The pointer is borrowed from the tree's list and stays valid because tree is held for the
  // whole test.
  KezSceneObject a = KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(tree), 1);
  KezSceneObject_setId(a, 8);
  Held copy(KezSceneObject_copy(tree));
  // The casts make the macro compare the two pointers rather than the holders around them.
  EXPECT_NE((KezSceneObject)copy, (KezSceneObject)tree);
  EXPECT_EQ(KezSceneObject_getId(copy), 7u);
  KezSceneObject copiedA = KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(copy), 1);
  EXPECT_NE(copiedA, a);
  EXPECT_EQ(KezSceneObject_getId(copiedA), 8u);
  EXPECT_EQ(KezSceneObject_getName(copiedA), KezSceneObject_getName(a));  // the same text, shared
  EXPECT_EQ(names(KezSceneObject_getChildObjects(copiedA)), (std::vector<std::string>{"B", "C"}));

  // Moving the copied child must leave the source child at x = 0. Had the copy shared its children
  // with the source, both would now read 5.
  KezSceneObject_setTranslation(copiedA, KezPoint3d_make(5, 0, 0));
  EXPECT_EQ(KezSceneObject_getTranslation(a).x, 0);
}

TEST(SceneObjectRecord, BlendModeReachesEveryDescendant) {
  Held tree(exampleTree());
  KezSceneObject_setBlendMode(tree, KezBlendMode_Multiply);
  int count = 0;
  KezSceneObject_visit(tree, [&](KezSceneObject o, const float *) {
    EXPECT_EQ(KezSceneObject_getBlendMode(o), KezBlendMode_Multiply);
    ++count;
    return true;
  });
  // Six objects are R, A, B, C, D and E. The count also guards against a visit that calls back too
  // seldom and so passes without checking anything.
  EXPECT_EQ(count, 6);
}

// ---- Traversal and searches

TEST(SceneObjectTraversal, VisitOrderAndEarlyStop) {
  Held tree(exampleTree());
  // A visit reports all children of an object before going below any of them, and then goes below
  // the last child first: R, then A and D, then E under D, then B and C under A. The case that
  // stops at E shows this, since B and C are not reached.
  struct Case {
    const char *stopAt;
    std::vector<std::string> visited;
  } cases[] = {
      {nullptr, {"R", "A", "D", "E", "B", "C"}},
      {"A", {"R", "A"}},
      {"E", {"R", "A", "D", "E"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> visited;
    KezSceneObject_visit(tree, [&](KezSceneObject o, const float *) {
      visited.push_back(KezSceneObject_getName(o));
      // The name is recorded before the answer is given, so the object that stops the visit is
      // itself in the list. With a null stopAt the callback answers true throughout and the visit
      // runs to the end.
      return !(c.stopAt && visited.back() == c.stopAt);
    });
    EXPECT_EQ(visited, c.visited) << (c.stopAt ? c.stopAt : "no stop");
  }

  std::vector<std::string> applied;
  KezSceneObject_apply(tree, [&](KezSceneObject o, const float *) { applied.push_back(KezSceneObject_getName(o)); });
  // Unlike visit, apply goes fully below a child before moving to its next sibling. Code that
  // depends on order cannot swap one for the other.
  EXPECT_EQ(applied, (std::vector<std::string>{"R", "A", "B", "C", "D", "E"}));

  int calls = 0;
  // The comma expression counts the call and then returns true; a NULL root must produce no call.
  KezSceneObject_visit(nullptr, [&](KezSceneObject, const float *) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
}

TEST(SceneObjectTraversal, WorldMatrixAppliesOwnTransformFirst) {
  // The child sits at y = 3 and its parent scales by 2, so the world y is 3 * 2 = 6. Applying the
  // matrices the other way round would leave it at 3. The parent's own offset is along x, so it
  // cannot disturb the y being checked.
  KezTransform scaled = KezTransform_makeEuler(KezPoint3d_make(1, 0, 0), KezPoint3d_make(0, 0, 0),
                                               KezPoint3d_make(2, 2, 2));
  Held tree(group("root", {group("child", {}, translation(0, 3, 0))}, scaled));
  std::vector<float> ys;
  KezSceneObject_visit(tree, [&](KezSceneObject, const float *m) {
    // Element 13 is the y translation of a column-major 4x4 matrix. The entries follow the visit
    // order: the root first, then its child.
    ys.push_back(m[13]);
    return true;
  });
  ASSERT_EQ(ys.size(), 2u);
  EXPECT_FLOAT_EQ(ys[1], 6);  // the child's translation scaled by its parent
}

TEST(SceneObjectSearch, FindWithAncestors) {
  Held tree(exampleTree());
  // B is the first child of A, which is the first child of R.
  KezSceneObject b = KezListGetValue_KezSceneObject(
      KezSceneObject_getChildObjects(KezListGetValue_KezSceneObject(KezSceneObject_getChildObjects(tree), 1)), 1);
  KezSceneObject_setId(b, 42);
  // Only the kind is changed, so that the search by type below has exactly one match in a tree
  // otherwise made of groups and empties.
  KezSceneObject_setType(b, KezSceneObjectSubType_AmbientLight);

  // Ancestors are listed from the root down and leave out the object that was found: B gives R, A,
  // while R itself gives an empty list. A failed search adds nothing.
  struct Case {
    const char *name;
    bool found;
    std::vector<std::string> ancestors;
  } cases[] = {
      {"R", true, {}},
      {"B", true, {"R", "A"}},
      {"E", true, {"R", "D"}},
      {"D", true, {"R"}},
      {"Z", false, {}},
  };
  Texts texts;
  for (const Case &c : cases) {
    // A search appends to the list it is given and does not clear it, so each case needs a fresh
    // one.
    KezList_KezSceneObject ancestors = KezListCreate_KezSceneObject();
    KezRetain(ancestors);
    KezSceneObject found = nullptr;
    EXPECT_EQ(KezSceneObject_find(tree, texts(c.name), ancestors, &found), c.found) << c.name;
    EXPECT_EQ(names(ancestors), c.ancestors) << c.name;
    // After a failed search found is still null and there is no name to read.
    if (c.found) {
      EXPECT_STREQ(KezSceneObject_getName(found), c.name);
    }
    KezRelease(ancestors);
  }

  KezList_KezSceneObject ancestors = KezListCreate_KezSceneObject();
  KezRetain(ancestors);
  // The entry already in the list must survive both searches. The failed one for id 99 leaves it
  // alone, and the successful one for id 42 adds R and A after it.
  KezListAppendValue_KezSceneObject(ancestors, namedEmpty("before"));
  KezSceneObject found = nullptr;
  EXPECT_FALSE(KezSceneObject_findById(tree, 99, ancestors, &found));
  EXPECT_EQ(names(ancestors), (std::vector<std::string>{"before"}));
  EXPECT_TRUE(KezSceneObject_findById(tree, 42, ancestors, &found));
  EXPECT_EQ(found, b);
  EXPECT_EQ(names(ancestors), (std::vector<std::string>{"before", "R", "A"}));
  KezRelease(ancestors);

  // The ancestors list is optional; null means that the caller does not want the path.
  EXPECT_TRUE(KezSceneObject_findWithType(tree, KezSceneObjectSubType_AmbientLight, nullptr, &found));
  EXPECT_EQ(found, b);
  EXPECT_FALSE(KezSceneObject_find(nullptr, texts("R"), nullptr, &found));
}

TEST(SceneObjectSearch, FindCamera) {
  // The unnamed camera comes first in the tree, so it is the one found when no name part is given.
  // The other lies inside a moved group, which makes its world position differ from its own
  // translation.
  KezSceneObject unnamed =
      KezSceneObject_makeOrthographicCamera(nullptr, KezTransform_makeIdentity(), 2, 0.1f, 10);
  KezSceneObject left = KezSceneObject_makePerspectiveCamera(text("the left eye"), translation(0, 0, 1), 60, 0.1f, 10);
  Held tree(group("root", {unnamed, group("g", {left}, translation(1, 2, 3))}));

  // A null part accepts a camera without regard to its name. Any other part must occur somewhere
  // within the name, as "left" does in "the left eye". On failure the output stays null.
  struct Case {
    const char *part;
    bool found;
    KezSceneObjectSubType type;
  } cases[] = {
      {nullptr, true, KezSceneObjectSubType_OrthographicCamera},
      {"left", true, KezSceneObjectSubType_PerspectiveCamera},
      {"", true, KezSceneObjectSubType_PerspectiveCamera},  // an empty part matches named cameras only
      {"right", false, KezSceneObjectSubType_Empty},
  };
  Texts texts;
  for (const Case &c : cases) {
    KezSceneObject camera = nullptr;
    EXPECT_EQ(KezSceneObject_findCamera(tree, c.part ? texts(c.part) : nullptr, &camera), c.found);
    if (!c.found) {
      EXPECT_EQ(camera, nullptr);
      continue;
    }
    // The camera handed back is a new object, distinct from the one in the tree as checked below,
    // so the test must hold it and let it go on each pass.
    Held held(camera);
    EXPECT_EQ(KezSceneObject_getType(camera), c.type);
    EXPECT_NE(camera, unnamed);
    EXPECT_NE(camera, left);
  }

  // The world transform, the same on every call; the tree is not changed.
  for (int i = 0; i < 2; ++i) {
    KezSceneObject camera = nullptr;
    ASSERT_TRUE(KezSceneObject_findCamera(tree, texts("eye"), &camera));
    Held held(camera);
    // The group's (1, 2, 3) plus the camera's (0, 0, 1) gives (1, 2, 4). If the first call had
    // written this back into the tree, the second would add the group again and give (2, 4, 7).
    KezPoint3d t = KezSceneObject_getTranslation(camera);
    EXPECT_FLOAT_EQ(t.x, 1);
    EXPECT_FLOAT_EQ(t.y, 2);
    EXPECT_FLOAT_EQ(t.z, 4);
    EXPECT_FLOAT_EQ(KezSceneObject_getCameraFieldOfView(camera), 60);
  }
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(left).z, 1);
}

// The example tree holds no light at all, which is what brings out the default set: a dim ambient
// light and three point lights, with an empty list of spotlights.
TEST(SceneObjectSearch, DefaultLighting) {
  Held tree(exampleTree());
  KezColor ambient;
  float brightness;
  KezList_KezSceneObject points, spots;
  KezSceneObject_findLights(tree, &ambient, &brightness, &points, &spots);
  // Both lists come back through the output pointers, and the test takes its own references to
  // them, dropped at the end.
  KezRetain(points);
  KezRetain(spots);
  EXPECT_TRUE(KezColor_areEqual(ambient, KezColor{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(brightness, 0.05f);
  EXPECT_EQ(KezListGetCount_KezSceneObject(spots), 0u);
  struct Expected {
    KezPoint3d position;
    float brightness, sharpness;
  } expected[] = {{{-1, 1, 1}, 0.7f, 0.5f}, {{0.5f, 0, 1}, 0.2f, 0}, {{1, 0.75f, -0.5f}, 0.15f, 0}};
  ASSERT_EQ(KezListGetCount_KezSceneObject(points), 3u);
  for (int i = 0; i < 3; ++i) {
    // The list counts from 1 and the expected array from 0, hence the offset.
    KezSceneObject light = KezListGetValue_KezSceneObject(points, i + 1);
    EXPECT_TRUE(KezPoint3d_areEqual(KezSceneObject_getTranslation(light), expected[i].position)) << i;
    EXPECT_FLOAT_EQ(KezSceneObject_getLightBrightness(light), expected[i].brightness) << i;
    EXPECT_FLOAT_EQ(KezSceneObject_getLightSharpness(light), expected[i].sharpness) << i;
    EXPECT_FLOAT_EQ(KezSceneObject_getLightRange(light), 5) << i;
    EXPECT_TRUE(KezColor_areEqual(KezSceneObject_getLightColor(light), KezColor{1, 1, 1, 1}));
  }
  KezRelease(points);
  KezRelease(spots);
}

TEST(SceneObjectSearch, LightsFoundInWorldSpace) {
  // The spotlight is at (0, 1, 0) inside a group moved by (2, 0, 0), so it must be reported at (2,
  // 1, 0). Its cone does not depend on position and stays 0.3.
  KezSceneObject spot = KezSceneObject_makeSpotlight(KezColor{1, 0, 0, 1}, 0.5f, translation(0, 1, 0), 0.3f, 4, 0.5f);
  Held tree(group("root", {group("g", {spot}, translation(2, 0, 0))}));
  KezColor ambient;
  // Starting from -1 shows that the search really writes the 0. One light of any kind is enough to
  // turn the defaults off, so the ambient colour is all zeros, alpha included.
  float brightness = -1;
  KezList_KezSceneObject points, spots;
  KezSceneObject_findLights(tree, &ambient, &brightness, &points, &spots);
  KezRetain(points);
  KezRetain(spots);
  EXPECT_TRUE(KezColor_areEqual(ambient, KezColor{0, 0, 0, 0}));
  EXPECT_EQ(brightness, 0);
  EXPECT_EQ(KezListGetCount_KezSceneObject(points), 0u);
  ASSERT_EQ(KezListGetCount_KezSceneObject(spots), 1u);
  KezSceneObject found = KezListGetValue_KezSceneObject(spots, 1);
  EXPECT_NE(found, spot);
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(found).x, 2);
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(found).y, 1);
  EXPECT_FLOAT_EQ(KezSceneObject_getLightCone(found), 0.3f);
  KezRelease(points);
  KezRelease(spots);

  // Two ambient lights: their colours averaged, their brightnesses summed.
  Held ambientTree(group("a", {KezSceneObject_makeAmbientLight(KezColor{1, 0, 0, 1}, 0.25f),
                               KezSceneObject_makeAmbientLight(KezColor{0, 0, 1, 1}, 0.5f)}));
  // Both list outputs may be null when only the ambient values are wanted.
  KezSceneObject_findLights(ambientTree, &ambient, &brightness, nullptr, nullptr);
  // Red is (1 + 0) / 2 = 0.5, blue is (0 + 1) / 2 = 0.5 and alpha stays 1. The brightness is 0.25
  // + 0.5 = 0.75, so adding ambient lights brightens the scene while their colours blend.
  EXPECT_TRUE(KezColor_areEqual(ambient, KezColor{0.5f, 0, 0.5f, 1}));
  EXPECT_FLOAT_EQ(brightness, 0.75f);
}

// ---- JSON

TEST(SceneObjectJson, KeyOrderByKind) {
  KezText name = text("n");
  // Vectors compare element by element, so the order of the keys counts as well as their presence.
  // The id and type lead, the kind's own fields follow, and name and transform close the list.
  // Absent values leave their key out: no name for the perspective case, no childObjects for a
  // group without a list. An ambient light has no transform, and a fisheye camera writes no
  // distances.
  struct Case {
    const char *label;
    KezSceneObject object;
    std::vector<std::string> keys;
  } cases[] = {
      {"stereo", KezSceneObject_makeStereoCamera(name, translation(1, 0, 0), 45, 0.1, 10, 2, 0.06),
       {"id", "type", "cameraDistanceMin", "cameraDistanceMax", "cameraFieldOfView", "cameraConfocalDistance",
        "cameraIntraocularDistance", "name", "transform"}},
      {"perspective", KezSceneObject_makePerspectiveCamera(nullptr, KezTransform_makeIdentity(), 45, 0.1f, 10),
       {"id", "type", "cameraDistanceMin", "cameraDistanceMax", "cameraFieldOfView", "transform"}},
      {"orthographic", KezSceneObject_makeOrthographicCamera(name, KezTransform_makeIdentity(), 2, 0.1f, 10),
       {"id", "type", "cameraDistanceMin", "cameraDistanceMax", "cameraWidth", "name", "transform"}},
      {"fisheye", KezSceneObject_makeFisheyeCamera(name, KezTransform_makeIdentity(), 180, 1, 0.5),
       {"id", "type", "cameraFieldOfView", "cameraVignetteWidth", "cameraVignetteSharpness", "name", "transform"}},
      {"ambient", KezSceneObject_makeAmbientLight(KezColor{1, 1, 1, 1}, 1),
       {"id", "type", "lightColor", "lightBrightness", "name"}},
      {"point", KezSceneObject_makePointLight(KezColor{1, 1, 1, 1}, 1, KezPoint3d_make(0, 0, 0), 1, 1),
       {"id", "type", "lightColor", "lightBrightness", "lightRange", "lightSharpness", "name", "transform"}},
      {"spot", KezSceneObject_makeSpotlight(KezColor{1, 1, 1, 1}, 1, KezTransform_makeIdentity(), 1, 1, 1),
       {"id", "type", "lightColor", "lightBrightness", "lightRange", "lightSharpness", "lightCone", "name",
        "transform"}},
      {"text", KezSceneObject_makeText(name, KezFont_makeDefault(), true, 1),
       {"id", "type", "text", "textFont", "textScaleWithScene", "textWrapWidth", "transform"}},
      {"group", group("g", {}), {"id", "type", "childObjects", "name", "transform"}},
      {"group without list", KezSceneObject_makeGroup(nullptr, KezTransform_makeIdentity()), {"id", "type", "transform"}},
      {"mesh without mesh", KezSceneObject_makeMesh(nullptr, nullptr, KezTransform_makeIdentity()),
       {"id", "type", "isRealSize", "preservePhysicalSize", "transform"}},
      {"empty", namedEmpty("e"), {"id", "type", "name", "transform"}},
  };
  for (const Case &c : cases) {
    Held held(c.object);
    json_object *js = KezSceneObject_getJson(c.object);
    EXPECT_EQ(keysOf(js), c.keys) << c.label;
    // Drops the JSON value that getJson returned; the keys compared above were already copied out
    // of it.
    json_object_put(js);
  }
}

TEST(SceneObjectJson, RoundTrips) {
  KezSceneObject stereo = KezSceneObject_makeStereoCamera(text("eyes"), translation(1, 2, 3), 45, 0.1, 10, 2, 0.06);
  // This id needs more than 32 bits, so a reader that narrows it would return 5.
  KezSceneObject_setId(stereo, (1ULL << 32) + 5);
  KezSceneObject ambient = KezSceneObject_makeAmbientLight(KezColor{1, 0.5f, 0, 1}, 0.3f);
  // The value is 2^63 + 1: too large for a signed 64-bit integer, and a double would round off the
  // final 1. Only a true unsigned 64-bit path brings it back unchanged.
  KezSceneObject_setId(ambient, 0x8000000000000001ULL);
  Held tree(group("root", {stereo, ambient, KezSceneObject_makeText(text("hello"), KezFont_makeDefault(), true, 3)}));
  KezSceneObject_setId(tree, 3);

  char *string = KezSceneObject_getString(tree);
  Held back(KezSceneObject_makeFromString(string));
  // The string is freed before the object is examined, so nothing in the object may still point
  // into it.
  free(string);
  ASSERT_EQ(KezSceneObject_getType(back), KezSceneObjectSubType_Group);
  EXPECT_EQ(KezSceneObject_getId(back), 3u);
  EXPECT_STREQ(KezSceneObject_getName(back), "root");
  KezList_KezSceneObject children = KezSceneObject_getChildObjects(back);
  ASSERT_EQ(KezListGetCount_KezSceneObject(children), 3u);

  KezSceneObject s = KezListGetValue_KezSceneObject(children, 1);
  EXPECT_EQ(KezSceneObject_getId(s), (1ULL << 32) + 5);
  EXPECT_EQ(KezSceneObject_getType(s), KezSceneObjectSubType_StereoCamera);
  EXPECT_STREQ(KezSceneObject_getName(s), "eyes");
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraIntraocularDistance(s), 0.06f);
  EXPECT_FLOAT_EQ(KezSceneObject_getCameraDistanceMin(s), 0.1f);
  EXPECT_TRUE(KezPoint3d_areEqual(KezSceneObject_getTranslation(s), KezPoint3d_make(1, 2, 3)));

  KezSceneObject a = KezListGetValue_KezSceneObject(children, 2);
  EXPECT_EQ(KezSceneObject_getId(a), 0x8000000000000001ULL);
  // The test gave this light no name; the maker supplies one, and it survives the round trip.
  EXPECT_STREQ(KezSceneObject_getName(a), "Ambient Light");
  EXPECT_TRUE(KezColor_areEqual(KezSceneObject_getLightColor(a), KezColor{1, 0.5f, 0, 1}));

  KezSceneObject t = KezListGetValue_KezSceneObject(children, 3);
  EXPECT_STREQ(KezSceneObject_getText(t), "hello");
  EXPECT_TRUE(KezSceneObject_shouldTextScaleWithScene(t));
  EXPECT_FLOAT_EQ(KezSceneObject_getTextWrapWidth(t), 3);
  EXPECT_TRUE(KezFont_areEqual(KezSceneObject_getTextFont(t), KezFont_makeDefault()));
}

TEST(SceneObjectJson, ReadingRules) {
  // Floats are written as the doubles they are.
  Held camera(KezSceneObject_makePerspectiveCamera(nullptr, KezTransform_makeIdentity(), 90, 0.1f, 10));
  // The nearest float to 0.1 is slightly larger, and these digits show it as a double. Text
  // shortened to 0.1 would fail the search.
  EXPECT_NE(take(KezSceneObject_getString(camera)).find("\"cameraDistanceMin\":0.10000000149011612"),
            std::string::npos);

  // A point light takes only the translation of its transform; lights keep their makers' names.
  Held point(KezSceneObject_makeFromString(
      "{\"type\":\"light-point\",\"name\":\"mine\",\"lightRange\":2,\"transform\":{\"translation\":[1,2,3],"
      "\"eulerRotation\":[1,0,0],\"scale\":[2,2,2]}}"));
  ASSERT_EQ(KezSceneObject_getType(point), KezSceneObjectSubType_PointLight);
  EXPECT_STREQ(KezSceneObject_getName(point), "Point Light");
  // The JSON asked for a rotation of (1, 0, 0) and a scale of 2, yet both read back as the
  // identity, while the translation arrives whole.
  KezTransform t = KezSceneObject_getTransform(point);
  EXPECT_TRUE(KezPoint3d_areEqual(t.translation, KezPoint3d_make(1, 2, 3)));
  EXPECT_TRUE(KezPoint3d_areEqual(t.scale, KezPoint3d_make(1, 1, 1)));
  EXPECT_TRUE(KezPoint3d_areEqual(t.eulerRotation, KezPoint3d_make(0, 0, 0)));

  // A text object without a wrap width wraps nowhere; "inf" reads as infinity too.
  for (const char *json : {"{\"type\":\"text\",\"text\":\"a\"}", "{\"type\":\"text\",\"textWrapWidth\":\"inf\"}"}) {
    Held textObject(KezSceneObject_makeFromString(json));
    EXPECT_TRUE(std::isinf(KezSceneObject_getTextWrapWidth(textObject))) << json;
  }
}

TEST(SceneObjectJson, HostileInputGivesNullOrDefaults) {
  struct Case {
    // Only a missing, unknown or non-string type makes the whole object NULL, and the type "empty"
    // does so too, although it is a name the writer knows. Once the type is accepted, a wrong
    // value in another field does not reject the object.
    const char *json;
    KezSceneObjectSubType type;  // Empty: NULL expected
  } cases[] = {
      {"", KezSceneObjectSubType_Empty},
      {"null", KezSceneObjectSubType_Empty},
      {"not json", KezSceneObjectSubType_Empty},
      {"[1,2]", KezSceneObjectSubType_Empty},
      {"5", KezSceneObjectSubType_Empty},
      {"\"group\"", KezSceneObjectSubType_Empty},
      {"{}", KezSceneObjectSubType_Empty},
      {"{\"type\":\"empty\",\"name\":\"x\"}", KezSceneObjectSubType_Empty},
      {"{\"type\":\"cube\"}", KezSceneObjectSubType_Empty},
      {"{\"type\":5}", KezSceneObjectSubType_Empty},
      {"{\"type\":[\"group\"]}", KezSceneObjectSubType_Empty},
      {"{\"type\":\"group\",\"childObjects\":5}", KezSceneObjectSubType_Group},
      {"{\"type\":\"group\",\"childObjects\":[1,\"x\",null,{},[]]}", KezSceneObjectSubType_Group},
      {"{\"type\":\"camera-perspective\",\"cameraFieldOfView\":\"wide\",\"name\":7,\"transform\":[1],"
       "\"id\":1e300}",
       KezSceneObjectSubType_PerspectiveCamera},
      {"{\"type\":\"light-spot\",\"lightColor\":\"red\",\"lightSharpness\":1e308,\"lightCone\":{}}",
       KezSceneObjectSubType_Spotlight},
      {"{\"type\":\"text\",\"text\":5,\"textFont\":[],\"textScaleWithScene\":\"yes\"}", KezSceneObjectSubType_Text},
      {"{\"type\":\"mesh\",\"mesh\":{\"pointer\":12345},\"shader\":{\"pointer\":-1},\"blendMode\":99}",
       KezSceneObjectSubType_Mesh},
  };
  for (const Case &c : cases) {
    KezSceneObject o = KezSceneObject_makeFromString(c.json);
    Held held(o);
    EXPECT_EQ(KezSceneObject_getType(o), c.type) << c.json;
    // The type of NULL also reads as Empty, so the type check above cannot tell a missing object
    // from an empty one. The pointer itself has to be checked.
    if (c.type == KezSceneObjectSubType_Empty) {
      EXPECT_EQ(o, nullptr) << c.json;
    }
  }
  EXPECT_EQ(KezSceneObject_makeFromJson(nullptr), nullptr);
  EXPECT_EQ(KezSceneObject_makeFromString(nullptr), nullptr);
  // A NULL object is written as the JSON word null, not as a null pointer, which take would turn
  // into "(null)".
  EXPECT_EQ(take(KezSceneObject_getString(nullptr)), "null");

  // A number is not accepted as a name, which stays null, and an id far beyond 64 bits must not
  // stop the camera from being made.
  Held camera(KezSceneObject_makeFromString("{\"type\":\"camera-perspective\",\"id\":1e300,\"name\":7}"));
  EXPECT_EQ(KezSceneObject_getName(camera), nullptr);
  Held spot(KezSceneObject_makeFromString("{\"type\":\"light-spot\",\"lightSharpness\":1e308}"));
  // 1e308 is far beyond the range of a float, and the clamp must still end at exactly 1.
  EXPECT_EQ(KezSceneObject_getLightSharpness(spot), 1);
}

TEST(SceneObjectJson, DeepNestingIsBounded) {
  // Built as a json-c tree, so no tokenizer depth limit applies: 5000 nested groups.
  json_object *root = nullptr;
  // Builds from the inside out: the first pass makes the innermost group with an empty child
  // array, and each later pass wraps what exists so far.
  for (int i = 0; i < 5000; ++i) {
    json_object *js = json_object_new_object();
    json_object_object_add(js, "type", json_object_new_string("group"));
    json_object *children = json_object_new_array();
    // Adding to the array passes ownership of root to it, so at the end only the outermost object
    // is left to release.
    if (root) json_object_array_add(children, root);
    json_object_object_add(js, "childObjects", children);
    root = js;
  }
  Held tree(KezSceneObject_makeFromJson(root));
  // Frees all 5000 levels at once. The scene tree is inspected only afterwards, so it must not
  // depend on the JSON.
  json_object_put(root);
  ASSERT_NE((KezSceneObject)tree, nullptr);
  int depth = 0;
  // Follows the first child from level to level until a group has none. The increment runs after
  // each object, so the outermost group counts as 1.
  for (KezSceneObject o = tree; o; ++depth) {
    KezList_KezSceneObject children = KezSceneObject_getChildObjects(o);
    o = KezListGetCount_KezSceneObject(children) ? KezListGetValue_KezSceneObject(children, 1) : nullptr;
  }
  // Levels past the limit are cut off and the ones above are kept, so a nested tree that is too
  // deep loses its lower part instead of failing as a whole.
  EXPECT_EQ(depth, (int)KezSceneObject_maxJsonDepth);

  // The same through text: the parser's own depth limit gives NULL.
  std::string text;
  // Each repeat opens an object and an array, so the text nests 4000 levels deep. The closing loop
  // balances them, which leaves depth as the only reason to refuse it.
  for (int i = 0; i < 2000; ++i) text += "{\"type\":\"group\",\"childObjects\":[";
  for (int i = 0; i < 2000; ++i) text += "]}";
  EXPECT_EQ(KezSceneObject_makeFromString(text.c_str()), nullptr);
}

// ---- Summaries and statistics

TEST(SceneObjectSummary, Texts) {
  // 1.5707964 radians is a quarter turn, 90 degrees. The summary prints rotations with their sign
  // reversed, hence -90, and the zeros on the other axes appear as -0.
  KezTransform rotated = KezTransform_makeEuler(KezPoint3d_make(1, 2, 3), KezPoint3d_make(0, 1.5707964f, 0),
                                                KezPoint3d_make(1, 1, 1));
  // A transform made from a target is summarised by the point it looks at instead of by angles.
  KezTransform targeted =
      KezTransform_makeFromTarget(KezPoint3d_make(0, 0, 1), KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 1, 0));
  // The strings are compared whole, so spacing, tag order and number formats are all fixed here. A
  // camera without a name still shows empty quotes, while lights show no name. The spotlight's
  // cone of 0.5 radians prints as 28.6479 degrees.
  struct Case {
    KezSceneObject object;
    std::string summary;
  } cases[] = {
      {nullptr, "No object"},
      {KezSceneObject_makeEmpty(), "No object"},
      {KezSceneObject_makePerspectiveCamera(text("cam"), rotated, 60, 0.5f, 20),
       "<div>Camera-perspective named \"cam\"</div><div>At (1, 2, 3)</div><div>Rotated (-0, -90, -0)</div>"
       "<div>60° field of view</div><div>Shows objects between depth 0.5 and 20</div>"},
      {KezSceneObject_makeStereoCamera(nullptr, targeted, 45, 1, 2, 3, 4),
       "<div>Camera-stereo named \"\"</div><div>At (0, 0, 1)</div><div>Target (0, 0, 0)</div>"
       "<div>45° field of view (stereoscopic)</div><div>Shows objects between depth 1 and 2</div>"},
      {KezSceneObject_makeOrthographicCamera(text("o"), KezTransform_makeIdentity(), 2.5f, 0, 1),
       "<div>Camera-orthographic named \"o\"</div><div>At (0, 0, 0)</div><div>Rotated (-0, -0, -0)</div>"
       "<div>2.5 unit width</div><div>Shows objects between depth 0 and 1</div>"},
      {KezSceneObject_makeFisheyeCamera(text("f"), KezTransform_makeIdentity(), 180, 1, 1),
       "<div>Camera-fisheye named \"f\"</div><div>At (0, 0, 0)</div><div>Rotated (-0, -0, -0)</div>"
       "<div>180° field of view (fisheye)</div><div>Shows objects between depth 0 and 1000</div>"},
      {KezSceneObject_makeAmbientLight(KezColor{1, 1, 1, 1}, 0.5f),
       "<div>Light-ambient</div><div>Color <span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
       "</span> 1.00, 1.00, 1.00, 1.00</div><div>Brightness 0.5</div>"},
      {KezSceneObject_makePointLight(KezColor{1, 1, 1, 1}, 0.5f, KezPoint3d_make(1, 0, 0), 4, 0.25f),
       "<div>Light-point</div><div>Color <span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
       "</span> 1.00, 1.00, 1.00, 1.00</div><div>Brightness 0.5</div><div>Position (1, 0, 0)</div>"
       "<div>Range 4 units (0.25 sharpness)</div>"},
      {KezSceneObject_makeSpotlight(KezColor{1, 1, 1, 1}, 0.5f, KezTransform_makeIdentity(), 0.5f, 4, 0.25f),
       "<div>Light-spot</div><div>Color <span style='background-color:#ffffff;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
       "</span> 1.00, 1.00, 1.00, 1.00</div><div>Brightness 0.5</div><div>Position (0, 0, 0)</div>"
       "<div>Range 4 units (0.25 sharpness)</div><div>Direction (1, 0, -0)</div><div>Cone 28.6479°</div>"},
  };
  for (const Case &c : cases) {
    Held held(c.object);
    EXPECT_EQ(take(KezSceneObject_getSummary(c.object)), c.summary);
  }
}

TEST(SceneObjectSummary, GroupCountsAndSharedShaderOnce) {
  // The same shader is used by the first and third mesh. The summary must list it once, at the
  // place where it first appears, so Shared comes before Other.
  KezShader shared = KezShader_make("Shared");
  KezShader other = KezShader_make("Other");
  KezSceneObject a = KezSceneObject_makeMesh(nullptr, shared, KezTransform_makeIdentity());
  KezSceneObject b = KezSceneObject_makeMesh(nullptr, other, KezTransform_makeIdentity());
  KezSceneObject c = KezSceneObject_makeMesh(nullptr, shared, KezTransform_makeIdentity());
  Held tree(group("outer", {group("inner", {a, b, c})}));
  KezSceneObject_setId(tree, 9);
  // The outer group has one direct child but four descendants: the inner group and its three
  // meshes. The count of one also takes the singular "child object". The meshes have no geometry,
  // which keeps every vertex and element total at 0.
  EXPECT_EQ(take(KezSceneObject_getSummary(tree)),
            "<div>Object named \"outer\"</div><div>0 vertices, 0 elements</div><div>Identity transform (no change)"
            "</div><div>ID 9</div><div>1 child object</div><div>4 descendants</div><div>Total, including "
            "descendants:</div><div>0 vertices, 0 elements</div><div>Shaders:<ul><li>Shared</li><li>Other</li>"
            "</ul></div>");

  Held lone(group("lone", {}));
  // A group with no children stops after the child count: the lines on descendants, totals and
  // shaders are absent.
  EXPECT_EQ(take(KezSceneObject_getSummary(lone)),
            "<div>Object named \"lone\"</div><div>0 vertices, 0 elements</div><div>Identity transform (no change)"
            "</div><div>ID 0</div><div>0 child objects</div>");

  uint64_t descendants = 0, vertices = 0, elements = 0;
  KezSceneObject_getStatistics(tree, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 4u);
  // The variables still hold the results of the first call, so a NULL object must neither reset
  // them nor add to them.
  KezSceneObject_getStatistics(nullptr, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 4u);
}

// ---- Solid geometry: the tolerance and the kit

TEST(SceneObjectSolids, QualityToEpsilon) {
  // The tolerance is 10 to the power of -5 times the quality: 0.4 gives 10^-2 = 0.01 and 1 gives
  // 10^-5. Quality is first limited to 0 through 1, so 7 acts as 1 and -3 as 0, and NaN counts as
  // 0. The allowed error scales with the expected value, since a fixed one would be meaningless
  // across five orders of magnitude.
  struct Case {
    float quality, epsilon;
  } cases[] = {{1, 0.00001f}, {7, 0.00001f}, {0, 1}, {-3, 1}, {NAN, 1}, {0.4f, 0.01f}, {0.5f, powf(10, -2.5f)}};
  for (const Case &c : cases)
    EXPECT_NEAR(KezSceneObject_convertQualityToEpsilon(c.quality), c.epsilon, c.epsilon * 1e-5) << c.quality;
}

namespace {

/// A closed box of triangles facing outwards, four vertices per face.
csgjs_model boxModel(float cx, float cy, float cz, float half) {
  csgjs_model model;
  float c[3] = {cx, cy, cz};
  for (int axis = 0; axis < 3; ++axis)
    for (int sign = -1; sign <= 1; sign += 2) {
      // Taking the next two axes in cyclic order makes u cross v point along the positive axis;
      // for axis x these are y and z.
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      // The face on the negative side needs the opposite winding to look outwards, and swapping u
      // and v reverses it.
      if (sign < 0) std::swap(u, v);
      int first = (int)model.vertices.size();
      // The corners go round the square anticlockwise in u and v, so the two triangles 0-1-2 and
      // 0-2-3 share a diagonal and face the same way.
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto &corner : corners) {
        float p[3] = {c[0], c[1], c[2]};
        p[axis] += sign * half;
        p[u] += corner[0] * half;
        p[v] += corner[1] * half;
        csgjs_vertex vertex;
        vertex.pos = {p[0], p[1], p[2]};
        model.vertices.push_back(vertex);
      }
      for (int k : {0, 1, 2, 0, 2, 3}) model.indices.push_back(first + k);
    }
  return model;
}

// Adds up the signed volumes of the tetrahedra between the origin and each triangle, a dot (b
// cross c) / 6. For a closed surface the parts outside the solid cancel, so the origin may lie
// anywhere. Triangles facing inwards would give a negative result, so the tests also check the
// winding. The indices are used as they are, so each must name an existing vertex.
double volumeOf(const csgjs_model &m) {
  double volume = 0;
  // Written as i + 2 < size because size - 2 would wrap round for an empty model, whose volume is
  // 0.
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const csgjs_vector &a = m.vertices[m.indices[i]].pos, &b = m.vertices[m.indices[i + 1]].pos,
                       &c = m.vertices[m.indices[i + 2]].pos;
    volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6;
  }
  return volume;
}

// The expected array holds the three lower bounds followed by the three upper ones. All vertices
// count, including any that no triangle uses.
void expectBounds(const csgjs_model &m, std::array<float, 6> expected) {
  // Starting from reversed infinities lets the first vertex set both ends, and a model without
  // vertices fails the comparison.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const csgjs_vertex &v : m.vertices) {
    float p[3] = {v.pos.x, v.pos.y, v.pos.z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], expected[a], 1e-4) << "axis " << a;
    EXPECT_NEAR(hi[a], expected[3 + a], 1e-4) << "axis " << a;
  }
}

}  // namespace

TEST(SceneObjectSolids, KitOperationsOnTwoBoxes) {
  // Box a spans x from -0.5 to 0.5 and b from 0 to 1, so they overlap in a slab of 0.5 by 1 by 1.
  // That gives a union of 1 + 1 - 0.5 = 1.5, and 0.5 for both the intersection and the difference.
  csgjs_model a = boxModel(0, 0, 0, 0.5f), b = boxModel(0.5f, 0, 0, 0.5f);
  // Checks the helpers first: if the box or the volume sum were wrong, the results below would say
  // nothing about the kit.
  ASSERT_NEAR(volumeOf(a), 1, 1e-6);
  struct Case {
    const char *label;
    csgjs_model result;
    double volume;
    std::array<float, 6> bounds;
  } cases[] = {
      {"union", csgjs_union(a, b, 1e-5f), 1.5, {-0.5f, -0.5f, -0.5f, 1, 0.5f, 0.5f}},
      {"intersection", csgjs_intersection(a, b, 1e-5f), 0.5, {0, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}},
      {"difference", csgjs_difference(a, b, 1e-5f), 0.5, {-0.5f, -0.5f, -0.5f, 0, 0.5f, 0.5f}},
      {"union, coarse tolerance", csgjs_union(a, b, 0.01f), 1.5, {-0.5f, -0.5f, -0.5f, 1, 0.5f, 0.5f}},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(volumeOf(c.result), c.volume, 1e-4) << c.label;
    expectBounds(c.result, c.bounds);
    EXPECT_EQ(c.result.indices.size() % 3, 0u);
    // The cast turns a negative index into a huge unsigned number, so this one comparison catches
    // both ends of the range.
    for (int index : c.result.indices) EXPECT_LT((size_t)index, c.result.vertices.size());
  }
  // The inputs are left as they were.
  EXPECT_NEAR(volumeOf(a), 1, 1e-6);
  // Six faces of two triangles with three indices each make 36.
  EXPECT_EQ(a.indices.size(), 36u);
}

TEST(SceneObjectSolids, KitEdgeCases) {
  // The far box starts at x = 4.5, well clear of a, so the two neither overlap nor touch.
  csgjs_model a = boxModel(0, 0, 0, 0.5f), far = boxModel(5, 0, 0, 0.5f), empty;
  EXPECT_TRUE(csgjs_intersection(a, far, 1e-5f).vertices.empty());
  EXPECT_NEAR(volumeOf(csgjs_difference(a, empty, 1e-5f)), 1, 1e-5);
  // An empty model acts as nothing at all: subtracting it or joining it leaves the other box with
  // its volume of 1.
  EXPECT_NEAR(volumeOf(csgjs_union(empty, a, 1e-5f)), 1, 1e-5);
  EXPECT_TRUE(csgjs_union(empty, empty, 1e-5f).vertices.empty());

  // Indices outside the vertices and degenerate triangles are left out, never read.
  csgjs_model broken = boxModel(0, 0, 0, 0.5f);
  // These are three extra triangles: one with an index past the end, one with a negative index,
  // and one whose corners are all the same vertex.
  broken.indices.insert(broken.indices.end(), {0, 1, 100000, -4, 2, 3, 5, 5, 5});
  // The two boxes are apart, so their volumes simply add up to 2, which shows that the good
  // triangles of the broken box were all kept.
  EXPECT_NEAR(volumeOf(csgjs_union(broken, far, 1e-5f)), 2, 1e-4);
}

// Scene objects: walking a tree, searching it, measuring it and flattening it into world space.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"
#include "KezSceneObjectInternal.h"

namespace {

// Walks trees of scene objects, combining matrices from parent to child, and builds searches,
// measurements and mesh merging on those walks. KezSceneObject_visit uses an explicit stack and
// can stop early; it feeds the camera and light searches, the bounds and the flattening. The
// recursive walk behind KezSceneObject_apply tolerates child lists that change under it, and
// findIn is a separate depth-first search that records the path to its match. Both matrix walks
// start from this identity, so a root's own transform counts as part of its world matrix.
// Centering and normalizing rely on that when they adjust the root's transform from its measured
// box.
const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

/// The object's world matrix: the parent's world matrix times the object's own.
void worldMatrix(KezSceneObject object, const float parent[16], float out[16]) {
  float own[16];
  KezTransform_getMatrix(object->transform, own);
  // The object's own matrix goes first and the parent's second. Both walks get their matrices
  // here, so swapping the arguments would misplace everything below a transformed group.
  KezTransform_multiplyMatrices4x4(own, parent, out);
}

/// One run of sibling objects waiting to be visited, with their parent's world matrix.
struct TreeState {
  // The run is held as a count and a pointer to the first object, not as a copy of the list. Both
  // are taken once, when the run is pushed, so they must stay valid until the run is popped and
  // walked through.
  uint64_t count;
  KezSceneObject *objects;
  float parentMatrix[16];
};

// Calls the function on the object before its children. The matrix is computed before that call,
// so a transform changed by the function does not affect the matrix handed to this object's
// children in the same walk.
void applyFrom(KezSceneObject object, const float parent[16], const KezSceneObjectFunction &function) {
  float matrix[16];
  worldMatrix(object, parent, matrix);
  function(object, matrix);
  if (object->type != KezSceneObjectSubType_Group || !object->childObjects) return;
  // The count is read after the function has run on this object, so children it adds or removes
  // here are taken into account. Children appended later, while the loop runs, lie beyond this
  // count and are not visited.
  uint64_t count = KezListGetCount_KezSceneObject(object->childObjects);
  for (uint64_t i = 1; i <= count; ++i) {
    // Read each child through the list: the function may change the list it is walking.
    if (i > KezListGetCount_KezSceneObject(object->childObjects)) break;
    // List positions passed to this getter start at 1, unlike the zero-based data pointers used by
    // the other walks.
    KezSceneObject child = KezListGetValue_KezSceneObject(object->childObjects, i);
    if (child) applyFrom(child, matrix, function);
  }
}

// Depth-first search that tests an object before its children and stops at the first match. On
// success the ancestors list keeps the groups from the root down to the match's parent, without
// the match itself; on failure it ends as it began. Entries already in the list stay in front of
// the new ones.
template <class Match>
bool findIn(KezSceneObject object, const Match &matches, KezList_KezSceneObject ancestors, KezSceneObject *found) {
  if (!object) return false;
  if (matches(object)) {
    if (found) *found = object;
    return true;
  }
  if (object->type != KezSceneObjectSubType_Group || !object->childObjects) return false;
  // The group is pushed before its children are searched and popped only if none of them matches.
  // A successful return skips the pop, which is what leaves the path in the list.
  KezListAppendValue_KezSceneObject(ancestors, object);
  uint64_t count = KezListGetCount_KezSceneObject(object->childObjects);
  KezSceneObject *children = KezListGetData_KezSceneObject(object->childObjects);
  for (uint64_t i = 0; i < count; ++i)
    if (findIn(children[i], matches, ancestors, found)) return true;
  KezListRemoveLastValue_KezSceneObject(ancestors);
  return false;
}

/// A copy of the object whose transform is its world transform.
KezSceneObject copyInWorldSpace(KezSceneObject object, const float matrix[16]) {
  KezSceneObject copy = KezSceneObject_copy(object);
  copy->transform = KezTransform_makeFromMatrix4x4(matrix);
  return copy;
}

// ---- Flattening

enum Family { Triangles = 0, Lines = 1, Points = 2, FamilyCount = 3 };
// Vertex indices per primitive, indexed by Family, so the order must follow the enum.
const unsigned int familyArity[FamilyCount] = {3, 2, 1};

// Groups assembly methods by the kind of primitive they split into, so strips and fans can be
// merged with individual triangles. A method without a family gives -1, and KezSceneObject_flatten
// skips such meshes.
int familyOf(KezMesh_ElementAssemblyMethod method) {
  switch (method) {
    case KezMesh_IndividualTriangles:
    case KezMesh_TriangleStrip:
    case KezMesh_TriangleFan: return Triangles;
    case KezMesh_IndividualLines:
    case KezMesh_LineStrip: return Lines;
    case KezMesh_Points: return Points;
    default: return -1;
  }
}

/// The CPU arrays of one mesh met in the tree, with the world matrix it was met with.
struct FlattenSource {
  KezMesh mesh;
  int family;
  KezMesh_ElementAssemblyMethod method;
  float matrix[16];
  unsigned int vertexCount;
  // These pointers are borrowed from the mesh, which must stay alive and unchanged until
  // flattening has finished copying. Normals and texture coordinates may be null.
  float *positions, *normals, *textureCoordinates;
  unsigned int elementCount;
  unsigned int *elements;
};

/// Calls emit(a, b, c) for each primitive of the mesh split into individual primitives (b and c
/// unused by lines and points). Primitives with an index outside the mesh's vertices are left out,
/// and so is an incomplete last primitive of individual triangles or lines.
template <class Emit>
void forEachPrimitive(const FlattenSource &s, const Emit &emit) {
  // Without an element array the vertices are taken in their stored order, so e(k) is simply k.
  bool hasElements = s.elements && s.elementCount;
  uint64_t count = hasElements ? s.elementCount : s.vertexCount;
  uint64_t n = s.vertexCount;
  auto e = [&](uint64_t k) -> uint64_t { return hasElements ? s.elements[k] : k; };
  auto emitChecked = [&](uint64_t a, uint64_t b, uint64_t c, unsigned int arity) {
    // Only the indices the primitive really uses are checked. With a vertex count of 0 everything
    // is rejected, which is how a mesh without positions ends up with no primitives.
    if (a >= n || (arity > 1 && b >= n) || (arity > 2 && c >= n)) return;
    emit((unsigned int)a, (unsigned int)b, (unsigned int)c);
  };
  switch (s.method) {
    case KezMesh_IndividualTriangles:
      // Testing i + 3 against the count drops leftovers: with 7 indices, triangles start at 0 and
      // 3, and the seventh index is ignored.
      for (uint64_t i = 0; i + 3 <= count; i += 3) emitChecked(e(i), e(i + 1), e(i + 2), 3);
      break;
    case KezMesh_TriangleStrip:
      for (uint64_t i = 2; i < count; ++i) {
        // Each further strip triangle reverses the winding, so the odd ones swap their first two
        // corners to keep all faces turned the same way. Indices 0, 1, 2, 3 give (0, 1, 2) and
        // then (2, 1, 3).
        if (i % 2 == 0)
          emitChecked(e(i - 2), e(i - 1), e(i), 3);
        else
          emitChecked(e(i - 1), e(i - 2), e(i), 3);
      }
      break;
    case KezMesh_TriangleFan:
      // Fan triangles all share the first index: 0, 1, 2, 3 give (0, 1, 2) and (0, 2, 3).
      for (uint64_t i = 2; i < count; ++i) emitChecked(e(0), e(i - 1), e(i), 3);
      break;
    case KezMesh_IndividualLines:
      for (uint64_t i = 0; i + 2 <= count; i += 2) emitChecked(e(i), e(i + 1), 0, 2);
      break;
    case KezMesh_LineStrip:
      for (uint64_t i = 1; i < count; ++i) emitChecked(e(i - 1), e(i), 0, 2);
      break;
    case KezMesh_Points:
      for (uint64_t i = 0; i < count; ++i) emitChecked(e(i), 0, 0, 1);
      break;
    default: break;
  }
}

// Sums for one family over all its source meshes. The counts are 64-bit so that they can exceed
// the 32-bit limit and be caught before any narrowing.
struct FamilyTotals {
  uint64_t vertices = 0;
  uint64_t primitives = 0;
  KezMesh_FaceCulling faceCulling = KezMesh_FaceCulling_Back;
  double primitiveSize = 0;
  bool hasTextureCoordinates = false;
};

}  // namespace

// Visits a whole run of siblings before going down, then takes the most recently pushed run. For a
// root holding groups A and B the order is root, A, B, B's children, A's children. Searches built
// on this return the first match in that order, which is not plain depth-first order. A visitor
// returning false ends the entire walk, not just the current branch.
void KezSceneObject_visit(KezSceneObject root, const KezSceneObjectVisitor &visitor) {
  if (!root) return;
  std::vector<TreeState> stack;
  stack.push_back(TreeState{1, &root, {}});
  KezTransform_copyMatrix4x4(identityMatrix, stack.back().parentMatrix);
  while (!stack.empty()) {
    // The state is copied out before the pop because the pushes below may reallocate the vector
    // and would invalidate a reference into it.
    TreeState state = stack.back();
    stack.pop_back();
    for (uint64_t i = 0; i < state.count; ++i) {
      KezSceneObject object = state.objects[i];
      if (!object) continue;
      float matrix[16];
      worldMatrix(object, state.parentMatrix, matrix);
      if (!visitor(object, matrix)) return;
      if (object->type == KezSceneObjectSubType_Group) {
        // Children are looked up after the visitor has returned, so changes it makes to this
        // object's own child list are seen.
        uint64_t childCount = KezListGetCount_KezSceneObject(object->childObjects);
        if (childCount) {
          stack.push_back(TreeState{childCount, KezListGetData_KezSceneObject(object->childObjects), {}});
          KezTransform_copyMatrix4x4(matrix, stack.back().parentMatrix);
        }
      }
    }
  }
}

void KezSceneObject_apply(KezSceneObject root, const KezSceneObjectFunction &function) {
  if (root) applyFrom(root, identityMatrix, function);
}

extern "C" {

bool KezSceneObject_find(KezSceneObject root, KezText name, KezList_KezSceneObject ancestors, KezSceneObject *found) {
  return findIn(root, [name](KezSceneObject o) { return KezText_areEqual(o->name, name); }, ancestors, found);
}

bool KezSceneObject_findById(KezSceneObject root, uint64_t id, KezList_KezSceneObject ancestors,
                             KezSceneObject *found) {
  return findIn(root, [id](KezSceneObject o) { return o->id == id; }, ancestors, found);
}

bool KezSceneObject_findWithType(KezSceneObject root, KezSceneObjectSubType type, KezList_KezSceneObject ancestors,
                                 KezSceneObject *found) {
  return findIn(root, [type](KezSceneObject o) { return o->type == type; }, ancestors, found);
}

// Accepts any camera when namePart is null; otherwise the name must contain namePart, case
// included. The result is a copy carrying its world transform, so it can be used outside the tree.
// When nothing is found, the output is left untouched.
bool KezSceneObject_findCamera(KezSceneObject root, KezText namePart, KezSceneObject *camera) {
  bool foundOne = false;
  KezSceneObject_visit(root, [&](KezSceneObject o, const float *matrix) {
    if (!kez::sceneobject::isCamera(o->type)) return true;
    if (namePart && (!o->name || !strstr(o->name, namePart))) return true;
    if (camera) *camera = copyInWorldSpace(o, matrix);
    foundOne = true;
    return false;
  });
  return foundOne;
}

// Collects lights as copies in world space. Ambient lights merge into one: brightnesses add up
// while colors are averaged, so two of brightness 0.3 and 0.4 give 0.7.
void KezSceneObject_findLights(KezSceneObject root, KezColor *ambientColor, float *ambientBrightness,
                               KezList_KezSceneObject *pointLights, KezList_KezSceneObject *spotLights) {
  float brightness = 0;
  KezList_KezSceneObject points = KezListCreate_KezSceneObject();
  KezList_KezSceneObject spots = KezListCreate_KezSceneObject();
  KezList_KezColor ambientColors = KezListCreate_KezColor();
  KezRetain(ambientColors);
  bool anyLight = false;
  KezSceneObject_visit(root, [&](KezSceneObject o, const float *matrix) {
    if (o->type == KezSceneObjectSubType_AmbientLight) {
      KezListAppendValue_KezColor(ambientColors, o->lightColor);
      brightness += o->lightBrightness;
      anyLight = true;
    } else if (o->type == KezSceneObjectSubType_PointLight) {
      KezListAppendValue_KezSceneObject(points, copyInWorldSpace(o, matrix));
      anyLight = true;
    } else if (o->type == KezSceneObjectSubType_Spotlight) {
      KezListAppendValue_KezSceneObject(spots, copyInWorldSpace(o, matrix));
      anyLight = true;
    }
    return true;
  });

  KezColor color;
  if (anyLight) {
    // If there are point lights or spotlights but no ambient light, the ambient color is all zeros
    // and its brightness stays 0. The default lighting applies only when no light of any kind was
    // found.
    color = KezListGetCount_KezColor(ambientColors) ? KezColor_average(ambientColors) : KezColor{0, 0, 0, 0};
  } else {
    color = KezColor{1, 1, 1, 1};
    brightness = 0.05f;
    struct DefaultLight {
      KezPoint3d position;
      float brightness, sharpness;
    };
    const DefaultLight defaults[3] = {
        {{-1, 1, 1}, 0.7f, 0.5f}, {{0.5f, 0, 1}, 0.2f, 0}, {{1, 0.75f, -0.5f}, 0.15f, 0}};
    for (const DefaultLight &d : defaults)
      KezListAppendValue_KezSceneObject(
          points, KezSceneObject_makePointLight(KezColor{1, 1, 1, 1}, d.brightness, d.position, 5, d.sharpness));
  }
  KezRelease(ambientColors);

  if (ambientColor) *ambientColor = color;
  if (ambientBrightness) *ambientBrightness = brightness;
  // Lists the caller does not take are disposed of.
  if (pointLights)
    *pointLights = points;
  else {
    // The list has not been retained yet, so it is retained first to give the release a matching
    // count to drop.
    KezRetain(points);
    KezRelease(points);
  }
  if (spotLights)
    *spotLights = spots;
  else {
    KezRetain(spots);
    KezRelease(spots);
  }
}

// Returns false, leaving the output untouched, for an object without vertices. Text and real-size
// objects count as a single point at the matrix's translation, held in elements 12 to 14, so they
// affect where a box reaches but add no extent of their own.
bool KezSceneObject_meshBounds(KezSceneObject object, KezBox *bounds, const float modelviewMatrix[16]) {
  if (!object || !KezSceneObject_getVertexCount(object)) return false;
  KezBox box;
  if (object->isRealSize || object->type == KezSceneObjectSubType_Text) {
    box.center = KezPoint3d_make(modelviewMatrix[12], modelviewMatrix[13], modelviewMatrix[14]);
    box.size = KezPoint3d_make(0, 0, 0);
  } else {
    box = KezMesh_bounds(object->mesh, modelviewMatrix);
    // The shader's object scale enlarges the size only; the center stays where the mesh put it.
    if (object->shader) {
      float s = object->shader->objectScale;
      box.size = KezPoint3d_make(box.size.x * s, box.size.y * s, box.size.z * s);
    }
  }
  if (bounds) *bounds = box;
  return true;
}

// Merges the boxes of all objects that have vertices. The result is in the space of the root's
// parent, since the root's own transform is included. A null or empty tree gives a box of zeros.
KezBox KezSceneObject_bounds(KezSceneObject object) {
  KezBox result;
  memset(&result, 0, sizeof result);
  bool haveBox = false;
  KezSceneObject_visit(object, [&](KezSceneObject o, const float *matrix) {
    KezBox box;
    if (!KezSceneObject_meshBounds(o, &box, matrix)) return true;
    // The first box is taken whole. Merging it with the zeroed result would wrongly pull the
    // origin into the bounds.
    if (!haveBox) {
      result = box;
      haveBox = true;
      return true;
    }
    float a[3][2] = {{result.center.x, result.size.x}, {result.center.y, result.size.y},
                     {result.center.z, result.size.z}};
    float b[3][2] = {{box.center.x, box.size.x}, {box.center.y, box.size.y}, {box.center.z, box.size.z}};
    float center[3], size[3];
    for (int axis = 0; axis < 3; ++axis) {
      // Boxes are stored as center and full size, so they are turned into low and high ends to be
      // joined. Center 0 with size 2 and center 3 with size 2 span -1 to 4, giving center 1.5 and
      // size 5.
      double low = std::min((double)a[axis][0] - a[axis][1] / 2., (double)b[axis][0] - b[axis][1] / 2.);
      double high = std::max((double)a[axis][0] + a[axis][1] / 2., (double)b[axis][0] + b[axis][1] / 2.);
      center[axis] = (float)((low + high) / 2);
      size[axis] = (float)(high - low);
    }
    result.center = KezPoint3d_make(center[0], center[1], center[2]);
    result.size = KezPoint3d_make(size[0], size[1], size[2]);
    return true;
  });
  return result;
}

void KezSceneObject_center(KezSceneObject object) {
  if (!object) return;
  KezBox box = KezSceneObject_bounds(object);
  KezPoint3d &t = object->transform.translation;
  // The box center and the translation are in the same space, so subtracting moves the center to
  // the origin. A translation of 2 with a box center at 5 becomes -3.
  t = KezPoint3d_make(t.x - box.center.x, t.y - box.center.y, t.z - box.center.z);
}

void KezSceneObject_normalize(KezSceneObject object) {
  if (!object) return;
  KezBox box = KezSceneObject_bounds(object);
  float m = std::max({box.size.x, box.size.y, box.size.z});
  // Leaves the object alone when its largest side is close to zero, avoiding a huge factor.
  // Written as a negated comparison, the test also rejects NaN.
  if (!(fabsf(m) >= 0.00001f)) return;
  float f = 1.f / m;
  KezPoint3d &s = object->transform.scale;
  s = KezPoint3d_make(s.x * f, s.y * f, s.z * f);
  KezPoint3d &t = object->transform.translation;
  // The translation shrinks by the same factor as the scale, so the whole box is scaled about the
  // parent's origin. A largest side of 4 gives a factor of 0.25, and a box center at 8 moves to 2.
  t = KezPoint3d_make(t.x * f, t.y * f, t.z * f);
}

unsigned long KezSceneObject_getVertexCount(KezSceneObject object) {
  if (!object || !object->mesh) return 0;
  unsigned int count = 0;
  KezMesh_getCPUBuffers(object->mesh, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return count;
}

unsigned long KezSceneObject_getElementCount(KezSceneObject object) {
  if (!object || !object->mesh) return 0;
  unsigned int count = 0;
  KezMesh_getCPUBuffers(object->mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr);
  return count;
}

// Merges the tree's meshes into at most one mesh per family, first counting and then filling.
// Returns null if there is nothing to draw, the totals are too large or no family could be built.
KezSceneObject KezSceneObject_flatten(KezSceneObject root) {
  if (!root) return nullptr;

  // Gather every mesh with its world matrix; the totals and the filling both read from this
  // one gathering, so the arrays are sized by exactly what is written into them.
  std::vector<FlattenSource> sources;
  FamilyTotals totals[FamilyCount];
  KezSceneObject_visit(root, [&](KezSceneObject o, const float *matrix) {
    if (!o->mesh) return true;
    FlattenSource s{};
    s.mesh = o->mesh;
    s.method = KezMesh_getElementAssemblyMethod(o->mesh);
    s.family = familyOf(s.method);
    if (s.family < 0) return true;
    KezTransform_copyMatrix4x4(matrix, s.matrix);
    KezMesh_getCPUBuffers(o->mesh, &s.vertexCount, &s.positions, &s.normals, &s.textureCoordinates, nullptr,
                          &s.elementCount, &s.elements);
    // Zero vertices makes forEachPrimitive reject everything from this mesh, so the missing
    // positions are not read when filling.
    if (!s.positions) s.vertexCount = 0;
    FamilyTotals &t = totals[s.family];
    if (s.family == Triangles)
      t.faceCulling = KezMesh_getFaceCulling(o->mesh);
    else
      t.primitiveSize = KezMesh_getPrimitiveSize(o->mesh);
    t.vertices += s.vertexCount;
    // Counting runs the same splitting and index checks as the filling pass, so the two agree on
    // which primitives are kept.
    forEachPrimitive(s, [&](unsigned, unsigned, unsigned) { ++t.primitives; });
    sources.push_back(s);
    return true;
  });

  for (FamilyTotals &t : totals)
    if (t.vertices > 0xffffffffULL || t.primitives * 3 > 0xffffffffULL) {
      KEZ_LOG("Error: The scene has too many vertices or elements to flatten into one mesh.");
      return nullptr;
    }
  if (!totals[Triangles].primitives && !totals[Lines].primitives && !totals[Points].primitives) return nullptr;

  KezMesh meshes[FamilyCount] = {};
  for (int family = 0; family < FamilyCount; ++family) {
    FamilyTotals &t = totals[family];
    if (!t.primitives) continue;
    unsigned int arity = familyArity[family];
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    KezMesh_allocateCPUBuffers((unsigned int)t.vertices, &positions, &normals, &textureCoordinates, nullptr,
                               (unsigned int)(t.primitives * arity), &elements);
    if (!positions || !normals || !textureCoordinates || !elements) {
      free(positions);
      free(normals);
      free(textureCoordinates);
      free(elements);
      KEZ_LOG("Error: Couldn't allocate the flattened mesh.");
      // Only this family is given up; its entry in meshes stays null and the others are still
      // built.
      continue;
    }
    uint64_t vertexIndex = 0, elementIndex = 0;
    for (const FlattenSource &s : sources) {
      if (s.family != family) continue;
      // Vertices already written for this family offset the next mesh's indices. After a first
      // mesh of 4 vertices, index 2 of the second becomes 6.
      unsigned int base = (unsigned int)vertexIndex;
      if (s.textureCoordinates) t.hasTextureCoordinates = true;
      for (unsigned int v = 0; v < s.vertexCount; ++v, ++vertexIndex) {
        const float *p = s.positions + 3 * (size_t)v;
        KezPoint3d world = KezTransform_transformPoint(s.matrix, KezPoint3d_make(p[0], p[1], p[2]));
        float *out = positions + 3 * vertexIndex;
        out[0] = world.x, out[1] = world.y, out[2] = world.z;
        float *outNormal = normals + 3 * vertexIndex;
        if (s.normals) {
          const float *nv = s.normals + 3 * (size_t)v;
          KezPoint3d normal = KezTransform_transformVector(s.matrix, KezPoint3d_make(nv[0], nv[1], nv[2]));
          outNormal[0] = normal.x, outNormal[1] = normal.y, outNormal[2] = normal.z;
        } else {
          // Meshes lacking normals or texture coordinates get zeros, keeping the arrays in step
          // with the positions of the merged mesh.
          outNormal[0] = outNormal[1] = outNormal[2] = 0;
        }
        float *outUv = textureCoordinates + 2 * vertexIndex;
        if (s.textureCoordinates) {
          outUv[0] = s.textureCoordinates[2 * (size_t)v];
          outUv[1] = s.textureCoordinates[2 * (size_t)v + 1];
        } else {
          outUv[0] = outUv[1] = 0;
        }
      }
      forEachPrimitive(s, [&](unsigned a, unsigned b, unsigned c) {
        elements[elementIndex++] = base + a;
        if (arity > 1) elements[elementIndex++] = base + b;
        if (arity > 2) elements[elementIndex++] = base + c;
      });
    }
    // The texture coordinate array was allocated before it was known whether any source had them.
    // If none did, it is freed and null is passed on instead of an array of zeros.
    if (!t.hasTextureCoordinates) {
      free(textureCoordinates);
      textureCoordinates = nullptr;
    }
    KezMesh_ElementAssemblyMethod method = family == Triangles ? KezMesh_IndividualTriangles
                                           : family == Lines   ? KezMesh_IndividualLines
                                                               : KezMesh_Points;
    KezMesh mesh = KezMesh_makeFromCPUBuffers((unsigned int)t.vertices, positions, normals, textureCoordinates,
                                              nullptr, (unsigned int)elementIndex, elements, method);
    if (family == Triangles)
      KezMesh_setFaceCulling(mesh, t.faceCulling);
    else
      KezMesh_setPrimitiveSize(mesh, t.primitiveSize);
    meshes[family] = mesh;
  }

  std::vector<KezSceneObject> objects;
  // World matrices are already applied to the vertices, so the new objects use identity
  // transforms. They come in family order: triangles, lines, points.
  for (KezMesh mesh : meshes)
    if (mesh) objects.push_back(KezSceneObject_makeMesh(mesh, nullptr, KezTransform_makeIdentity()));
  if (objects.empty()) return nullptr;
  // A single mesh object is returned directly; a group is made only for two or three.
  if (objects.size() == 1) return objects[0];
  KezList_KezSceneObject children = KezListCreate_KezSceneObject();
  for (KezSceneObject o : objects) KezListAppendValue_KezSceneObject(children, o);
  return KezSceneObject_makeGroup(children, KezTransform_makeIdentity());
}

}  // extern "C"

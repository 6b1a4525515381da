/*
 * Recomputes a mesh's vertex data on the CPU: averaged normals, spherical or box-projected texture
 * coordinates, a duplicated seam, and a compacted vertex list. The operations fetch the mesh's
 * array pointers through read, fill newly allocated arrays, and give these to
 * KezMesh_setCPUBuffers together with the pointers that didn't change. Spherical mapping runs the
 * seam step first and uses the old vertex count to recognise the duplicates. Box projection needs
 * normals, so a mesh without them must have them calculated beforehand. Allocation is checked
 * before a handover, so a failed step leaves the arrays it was working from in place.
 */
#include "KezMeshUtility.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KezHeap.h"

extern "C" {
const char *KezMeshUtility__moduleDetails =
    "{\"title\":\"KezMeshUtility\",\"dependencies\":[\"KezMesh\",\"KezPoint3d\"]}";
}

namespace {

struct Vec {
  float x, y, z;
};

Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Follows the right-hand rule: x cross y gives z, so swapping the arguments flips the result.
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
/// Divides by the length; a zero vector gives NaN components.
Vec normalize(Vec a) {
  float l = length(a);
  return {a.x / l, a.y / l, a.z / l};
}
Vec at(const float *array, size_t index) { return {array[index * 3], array[index * 3 + 1], array[index * 3 + 2]}; }
Vec toVec(KezPoint3d p) { return {p.x, p.y, p.z}; }
KezPoint3d toPoint(Vec v) { return KezPoint3d_make(v.x, v.y, v.z); }

/// The mesh's CPU arrays as the mesh holds them (not owned here).
struct Arrays {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
};

Arrays read(KezMesh mesh) {
  Arrays a;
  KezMesh_getCPUBuffers(mesh, &a.vertexCount, &a.positions, &a.normals, &a.textureCoordinates, &a.colors,
                        &a.elementCount, &a.elements);
  // With no element array the count becomes zero, so callers can test elementCount alone before
  // reading elements.
  if (!a.elements) a.elementCount = 0;
  // A mesh whose positions could not be read back has nothing to work on.
  if (!a.positions) a.vertexCount = 0;
  return a;
}

/// A malloc'ed array of `count` items (at least one byte), for handing over to the mesh.
template <typename T>
T *allocate(size_t count) {
  // malloc(0) may return NULL, which callers would take for a failed allocation.
  return static_cast<T *>(malloc(count ? count * sizeof(T) : 1));
}

template <typename T>
T *copyOut(const std::vector<T> &v) {
  // NULL means that memory ran out; an empty vector still gives a pointer that has to be freed or
  // handed over.
  T *p = allocate<T>(v.size());
  if (p && !v.empty()) memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

// Writes the size only when it returns true; for other assembly methods the caller must choose its
// own.
bool isIndividualPrimitives(KezMesh_ElementAssemblyMethod method, unsigned int *size) {
  if (method == KezMesh_IndividualTriangles) *size = 3;
  else if (method == KezMesh_IndividualLines) *size = 2;
  else return false;
  return true;
}

/// The plane's (u, v) of a position relative to the bounding box.
void projectOnPlane(int plane, Vec r, float *uv) {
  // Planes 3 to 5 are the opposite sides of 0 to 2 and share their axes: plane 4 gives 4 % 3 = 1
  // and so uses x and z.
  switch (plane % 3) {
    case 0: uv[0] = r.z; uv[1] = r.y; break;
    case 1: uv[0] = r.x; uv[1] = r.z; break;
    default: uv[0] = r.x; uv[1] = r.y; break;
  }
}

// Maps the box to the range 0 to 1 on each axis: with min 2 and size 4, a coordinate of 5 becomes
// 0.75.
Vec relative(Vec p, Vec min, Vec size) { return {(p.x - min.x) / size.x, (p.y - min.y) / size.y, (p.z - min.z) / size.z}; }

/// The seam step; `originalVertexCount` receives the vertex count before it (the duplicates
/// follow). Returns whether the mesh was rewritten.
bool insertSeam(KezMesh mesh, unsigned int *originalVertexCount) {
  Arrays a = read(mesh);
  // Set before the early returns, so the caller gets the count even when no seam is made.
  if (originalVertexCount) *originalVertexCount = a.vertexCount;
  if (!a.vertexCount || !a.elementCount) return false;

  KezPoint3d lo, hi;
  if (!KezMeshUtility_bounds(mesh, &lo, &hi)) return false;
  // Directions are taken from the middle of the bounding box, the same centre that the spherical
  // mapping uses.
  Vec centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};

  const size_t n = a.vertexCount;
  // The work is done on copies, so the mesh's own arrays stay intact if a later step fails.
  std::vector<unsigned int> elements(a.elements, a.elements + a.elementCount);
  std::vector<float> positions(a.positions, a.positions + n * 3);
  std::vector<float> normals, textureCoordinates, colors;
  if (a.normals) normals.assign(a.normals, a.normals + n * 3);
  if (a.textureCoordinates) textureCoordinates.assign(a.textureCoordinates, a.textureCoordinates + n * 2);
  if (a.colors) colors.assign(a.colors, a.colors + n * 4);
  size_t vertexCount = n;

  // Appends a copy of one vertex with all the attributes the mesh has. It reads from the mesh's
  // arrays and not from the growing vectors, whose storage may move during an insert. The new
  // vertex has index vertexCount - 1 afterwards.
  auto duplicate = [&](unsigned int vertex) -> bool {
    // Indices are unsigned int, so the vertex count must still fit that type after the increment.
    if (vertexCount >= UINT_MAX) return false;
    positions.insert(positions.end(), a.positions + (size_t)vertex * 3, a.positions + (size_t)vertex * 3 + 3);
    if (a.normals) normals.insert(normals.end(), a.normals + (size_t)vertex * 3, a.normals + (size_t)vertex * 3 + 3);
    if (a.textureCoordinates)
      textureCoordinates.insert(textureCoordinates.end(), a.textureCoordinates + (size_t)vertex * 2,
                                a.textureCoordinates + (size_t)vertex * 2 + 2);
    if (a.colors) colors.insert(colors.end(), a.colors + (size_t)vertex * 4, a.colors + (size_t)vertex * 4 + 4);
    ++vertexCount;
    return true;
  };
  // A vertex straight above or below the centre has no angle around the y axis, so edges that
  // touch one can't be said to cross the seam.
  auto isPole = [](Vec d) {
    return KezPoint3d_areEqual(toPoint(d), KezPoint3d_make(0, 1, 0)) ||
           KezPoint3d_areEqual(toPoint(d), KezPoint3d_make(0, -1, 0));
  };

  // One or two leftover indices at the end form no triangle; they stay in the copied elements
  // unchanged.
  const size_t triangles = a.elementCount / 3;
  for (size_t t = 0; t < triangles; ++t) {
    // Points at the original indices, so a slot already redirected to a duplicate doesn't affect
    // the tests on the triangle's other edges.
    const unsigned int *index = a.elements + t * 3;
    if (index[0] >= a.vertexCount || index[1] >= a.vertexCount || index[2] >= a.vertexCount) {
      KEZ_LOG("Triangle indices are referencing out of bounds vertices. (%u, %u, %u)  Vertex Count: %u", index[0],
              index[1], index[2], a.vertexCount);
      continue;
    }
    static const int edges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto &edge : edges) {
      int slotA = edge[0], slotB = edge[1];
      Vec da = normalize(sub(at(a.positions, index[slotA]), centre));
      Vec db = normalize(sub(at(a.positions, index[slotB]), centre));
      if (isPole(da) || isPole(db)) continue;
      // The seam lies where x is negative and z changes sign, because atan2 jumps by a full turn
      // there. The end with negative z is copied and only this triangle's slot is redirected, so
      // neighbours keep the original. With 100 vertices, the first copy is vertex 100.
      if (da.x < 0 && da.z < 0 && db.z >= 0) {
        if (!duplicate(index[slotA])) {
          KEZ_LOG("Error: The mesh has too many vertices to insert a seam.");
          return false;
        }
        elements[t * 3 + slotA] = (unsigned int)(vertexCount - 1);
      }
      // The same test with the edge's ends swapped. The two can't both hold, as one needs da.z
      // below zero and the other needs it at or above zero.
      if (db.x < 0 && db.z < 0 && da.z >= 0) {
        if (!duplicate(index[slotB])) {
          KEZ_LOG("Error: The mesh has too many vertices to insert a seam.");
          return false;
        }
        elements[t * 3 + slotB] = (unsigned int)(vertexCount - 1);
      }
    }
  }

  float *newPositions = copyOut(positions);
  float *newNormals = a.normals ? copyOut(normals) : nullptr;
  float *newTextureCoordinates = a.textureCoordinates ? copyOut(textureCoordinates) : nullptr;
  float *newColors = a.colors ? copyOut(colors) : nullptr;
  unsigned int *newElements = copyOut(elements);
  // An attribute the mesh lacks is NULL on purpose, so a null copy counts as a failure only when
  // its source exists. free accepts the null ones.
  if (!newPositions || !newElements || (a.normals && !newNormals) || (a.textureCoordinates && !newTextureCoordinates) ||
      (a.colors && !newColors)) {
    free(newPositions), free(newNormals), free(newTextureCoordinates), free(newColors), free(newElements);
    KEZ_LOG("Error: Not enough memory to insert a seam.");
    return false;
  }
  KezMesh_setCPUBuffers(mesh, (unsigned int)vertexCount, newPositions, newNormals, newTextureCoordinates, newColors,
                        a.elementCount, newElements);
  // True even if no edge crossed the seam; the count is then unchanged, so no vertex is treated as
  // a duplicate.
  return true;
}

// Projects positions along the main axis of a normal and scales them by the bounding box. The
// normal is the vertex's own, or with perTriangle the average of the triangle's three, which keeps
// all corners of a triangle on one plane.
void cubicUVs(KezMesh mesh, bool perTriangle) {
  KezPoint3d lo, hi;
  if (!KezMeshUtility_bounds(mesh, &lo, &hi)) return;
  Vec min = toVec(lo), size = sub(toVec(hi), min);
  Arrays a = read(mesh);
  if (!a.vertexCount || !a.normals) return;
  if (perTriangle && !a.elementCount) return;

  const size_t n = a.vertexCount;
  // The results go to a new array, so the old coordinates can still be copied from in the
  // per-triangle case.
  float *uvs = allocate<float>(n * 2);
  if (!uvs) {
    KEZ_LOG("Error: Not enough memory for the texture coordinates of %u vertices.", a.vertexCount);
    return;
  }
  if (!perTriangle) {
    for (size_t i = 0; i < n; ++i)
      projectOnPlane(KezMeshUtility_calculateBestPlane(toPoint(at(a.normals, i))), relative(at(a.positions, i), min, size),
                     uvs + i * 2);
  } else {
    // Vertices that no triangle names keep what they had.
    if (a.textureCoordinates) memcpy(uvs, a.textureCoordinates, n * 2 * sizeof(float));
    else memset(uvs, 0, n * 2 * sizeof(float));
    const size_t triangles = a.elementCount / 3;
    for (size_t t = 0; t < triangles; ++t) {
      const unsigned int *index = a.elements + t * 3;
      if (index[0] >= a.vertexCount || index[1] >= a.vertexCount || index[2] >= a.vertexCount) continue;
      Vec na = at(a.normals, index[0]), nb = at(a.normals, index[1]), nc = at(a.normals, index[2]);
      Vec average = {(na.x + nb.x + nc.x) / 3, (na.y + nb.y + nc.y) / 3, (na.z + nb.z + nc.z) / 3};
      int plane = KezMeshUtility_calculateBestPlane(toPoint(average));
      // A vertex shared by several triangles ends up with the coordinates of the last one that
      // names it, so triangles on different planes need vertices of their own.
      for (int k = 0; k < 3; ++k) projectOnPlane(plane, relative(at(a.positions, index[k]), min, size), uvs + index[k] * 2);
    }
  }
  KezMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, uvs, a.colors, a.elementCount, a.elements);
}

}  // namespace

extern "C" {

// Covers all vertices, including those no element names. Either output may be NULL, and both are
// left alone when the result is false.
bool KezMeshUtility_bounds(KezMesh mesh, KezPoint3d *min, KezPoint3d *max) {
  Arrays a = read(mesh);
  if (!a.vertexCount) return false;
  Vec lo = at(a.positions, 0), hi = lo;
  for (size_t i = 1; i < a.vertexCount; ++i) {
    Vec p = at(a.positions, i);
    // fmin and fmax prefer a number to NaN, so a single NaN coordinate doesn't spoil the box.
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  if (min) *min = toPoint(lo);
  if (max) *max = toPoint(hi);
  return true;
}

// Picks the axis with the largest magnitude: 0, 1 and 2 for positive x, y and z, and 3, 4 and 5
// for the negative sides. The normal (0.2, -0.9, 0.1) gives 4.
int KezMeshUtility_calculateBestPlane(KezPoint3d normal) {
  float a = std::fabs(normal.x), b = std::fabs(normal.y), c = std::fabs(normal.z);
  if (a > b && a > c) return normal.x < 0 ? 3 : 0;
  if (b > a && b > c) return normal.y < 0 ? 4 : 1;
  // Ties for the largest component and NaN components fail both tests above and end here, so (1,
  // 1, 0) gives 2.
  return normal.z < 0 ? 5 : 2;
}

void KezMeshUtility_calculateNormals(KezMesh mesh) {
  if (!mesh) return;
  if (KezMesh_getElementAssemblyMethod(mesh) != KezMesh_IndividualTriangles) {
    KEZ_LOG("KezMeshUtility_calculateNormals() requires element assembly method KezMesh_IndividualTriangles.");
    return;
  }
  Arrays a = read(mesh);
  if (!a.vertexCount) return;

  const size_t n = a.vertexCount;
  std::vector<float> sums(n * 3, 0.f);
  std::vector<unsigned int> counts(n, 0);
  // Without elements, successive groups of three vertices form the triangles, and the index is t *
  // 3 + k.
  const size_t triangles = a.elementCount ? a.elementCount / 3 : n / 3;
  for (size_t t = 0; t < triangles; ++t) {
    size_t index[3];
    for (int k = 0; k < 3; ++k) index[k] = a.elementCount ? a.elements[t * 3 + k] : t * 3 + k;
    if (index[0] >= n || index[1] >= n || index[2] >= n) continue;
    Vec p0 = at(a.positions, index[0]);
    // The order of the corners sets the side the normal points to: (0,0,0), (1,0,0), (0,1,0) gives
    // (0,0,1).
    Vec face = cross(sub(at(a.positions, index[1]), p0), sub(at(a.positions, index[2]), p0));
    float l = length(face);
    // A triangle of zero area has no direction; its NaN would spread to every vertex it names.
    if (!(l > 0) || !std::isfinite(l)) continue;
    // Scaling to length one before adding gives large and small triangles the same weight in a
    // vertex's average.
    face = {face.x / l, face.y / l, face.z / l};
    for (size_t i : index) {
      sums[i * 3] += face.x;
      sums[i * 3 + 1] += face.y;
      sums[i * 3 + 2] += face.z;
      ++counts[i];
    }
  }

  float *normals = allocate<float>(n * 3);
  if (!normals) {
    KEZ_LOG("Error: Not enough memory for the normals of %u vertices.", a.vertexCount);
    return;
  }
  // The average is not scaled back to length one: faces (1,0,0) and (0,1,0) give (0.5, 0.5, 0). A
  // vertex with no usable triangle gets NaN, which also avoids dividing by a zero count.
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) normals[i * 3 + k] = counts[i] ? sums[i * 3 + k] / (float)counts[i] : NAN;
  KezMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, normals, a.textureCoordinates, a.colors, a.elementCount,
                        a.elements);
}

void KezMeshUtility_insertSeam(KezMesh mesh) {
  if (mesh) insertSeam(mesh, nullptr);
}

void KezMeshUtility_calculateSphericalUVs(KezMesh mesh) {
  if (!mesh) return;
  // Stays at the maximum when no seam is made, so the loop below shifts no vertex.
  unsigned int firstDuplicate = UINT_MAX;
  if (KezMesh_getElementAssemblyMethod(mesh) == KezMesh_IndividualTriangles) {
    unsigned int before = 0;
    if (insertSeam(mesh, &before)) firstDuplicate = before;
  }
  // Read only after the seam step, which may have replaced the mesh's arrays and raised the vertex
  // count.
  Arrays a = read(mesh);
  if (!a.vertexCount) return;
  KezPoint3d lo, hi;
  if (!KezMeshUtility_bounds(mesh, &lo, &hi)) return;
  Vec centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};

  const size_t n = a.vertexCount;
  float *uvs = allocate<float>(n * 2);
  if (!uvs) {
    KEZ_LOG("Error: Not enough memory for the texture coordinates of %u vertices.", a.vertexCount);
    return;
  }
  // Starting from NaN works because fmin and fmax return the other argument, so the first real
  // value becomes both limits.
  float minU = NAN, maxU = NAN, minV = NAN, maxV = NAN;
  for (size_t i = 0; i < n; ++i) {
    Vec d = normalize(sub(at(a.positions, i), centre));
    // The angle around the y axis becomes a fraction of a turn: direction (1, 0, 0) gives 0.5. The
    // height becomes v, with 0 straight down and 1 straight up.
    float u = 1.f - (std::atan2(d.z, d.x) / 6.2831855f + 0.5f);
    float v = 1.f - (std::asin(d.y) / -3.1415927f + 0.5f);
    // The seam's duplicates stand on the other side of the seam from their triangles' vertices.
    if (i >= firstDuplicate) u -= 1.f;
    uvs[i * 2] = u;
    uvs[i * 2 + 1] = v;
    // fmin/fmax pass over NaN (a vertex at the centre), so it can't spoil every other vertex.
    minU = std::fmin(minU, u), maxU = std::fmax(maxU, u);
    minV = std::fmin(minV, v), maxV = std::fmax(maxV, v);
  }
  // Stretches the range in use to 0 to 1: u from 0.25 to 0.75 gives a scale of 2. A range of zero
  // width gets scale 0, which avoids a division by zero.
  float scaleU = maxU > minU ? 1.f / (maxU - minU) : 0.f;
  float scaleV = maxV > minV ? 1.f / (maxV - minV) : 0.f;
  for (size_t i = 0; i < n; ++i) {
    uvs[i * 2] = (uvs[i * 2] - minU) * scaleU;
    uvs[i * 2 + 1] = (uvs[i * 2 + 1] - minV) * scaleV;
  }
  KezMesh_setCPUBuffers(mesh, a.vertexCount, a.positions, a.normals, uvs, a.colors, a.elementCount, a.elements);
}

void KezMeshUtility_calculateCubicUVs(KezMesh mesh) {
  if (mesh) cubicUVs(mesh, false);
}

void KezMeshUtility_calculateCubicUVsPerTriangle(KezMesh mesh) {
  if (mesh) cubicUVs(mesh, true);
}

void KezMeshUtility_removeUnusedVertices(KezMesh mesh) {
  if (!mesh) return;
  Arrays a = read(mesh);
  // Without elements there is no way to tell which vertices are used, so the mesh is left alone.
  if (!a.vertexCount || !a.elementCount) return;
  const size_t n = a.vertexCount;

  // Elements that name no vertex go; for individual primitives the whole primitive goes, so that
  // the primitives after it keep their own vertices.
  std::vector<unsigned int> elements;
  elements.reserve(a.elementCount);
  unsigned int primitiveSize = 1;
  if (!isIndividualPrimitives(KezMesh_getElementAssemblyMethod(mesh), &primitiveSize)) primitiveSize = 1;
  // Rounds down to full primitives: 8 elements in triangles give 6. The last two are then checked
  // one at a time by the loop after this one.
  const size_t whole = (size_t)a.elementCount / primitiveSize * primitiveSize;
  for (size_t first = 0; first < whole; first += primitiveSize) {
    bool inRange = true;
    for (size_t k = 0; k < primitiveSize; ++k) inRange = inRange && a.elements[first + k] < n;
    if (inRange) elements.insert(elements.end(), a.elements + first, a.elements + first + primitiveSize);
  }
  for (size_t i = whole; i < a.elementCount; ++i)
    if (a.elements[i] < n) elements.push_back(a.elements[i]);

  // The unused vertices: those below the largest referenced index that no element references.
  std::vector<bool> referenced(n, false);
  size_t largest = 0;
  for (unsigned int e : elements) {
    referenced[e] = true;
    if (e > largest) largest = e;
  }
  // newIndex[i]: i minus the number of unused vertices below i.
  std::vector<unsigned int> newIndex(n);
  std::vector<bool> keep(n, true);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    // Vertices above the largest referenced index stay, and if no element survived all vertices
    // stay. With 6 vertices and elements 0, 2, 4, vertices 1 and 3 go while 5 stays; the elements
    // become 0, 1, 2 and kept ends at 4.
    keep[i] = elements.empty() || i >= largest || referenced[i];
    newIndex[i] = (unsigned int)kept;
    if (keep[i]) ++kept;
  }
  // Dropped vertices have an entry in newIndex too, but no remaining element names one, so those
  // entries are not read here.
  for (unsigned int &e : elements) e = newIndex[e];

  float *positions = allocate<float>(kept * 3);
  float *normals = a.normals ? allocate<float>(kept * 3) : nullptr;
  float *textureCoordinates = a.textureCoordinates ? allocate<float>(kept * 2) : nullptr;
  float *colors = a.colors ? allocate<float>(kept * 4) : nullptr;
  unsigned int *newElements = elements.empty() ? nullptr : copyOut(elements);
  // All arrays are checked before the mesh is touched, so running out of memory leaves it with its
  // old vertices and elements.
  if (!positions || (a.normals && !normals) || (a.textureCoordinates && !textureCoordinates) || (a.colors && !colors) ||
      (!elements.empty() && !newElements)) {
    free(positions), free(normals), free(textureCoordinates), free(colors), free(newElements);
    KEZ_LOG("Error: Not enough memory to remove the unused vertices of a mesh of %u vertices.", a.vertexCount);
    return;
  }
  // Copies the kept vertices in their old order, which makes each one's new place match newIndex.
  size_t to = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    memcpy(positions + to * 3, a.positions + i * 3, 3 * sizeof(float));
    if (normals) memcpy(normals + to * 3, a.normals + i * 3, 3 * sizeof(float));
    if (textureCoordinates) memcpy(textureCoordinates + to * 2, a.textureCoordinates + i * 2, 2 * sizeof(float));
    if (colors) memcpy(colors + to * 4, a.colors + i * 4, 4 * sizeof(float));
    ++to;
  }
  KezMesh_setCPUBuffers(mesh, (unsigned int)kept, positions, normals, textureCoordinates, colors,
                        (unsigned int)elements.size(), newElements);
}

}  // extern "C"

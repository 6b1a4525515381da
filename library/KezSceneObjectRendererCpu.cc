// The CPU path of the scene-object renderer: primitive expansion and the per-vertex deformer.
#include "KezSceneObjectRendererCpu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezTransform.h"

namespace {

// This limit sizes the stack arrays in deformPrimitive and the headroom that deformArrays keeps
// free before each operator call, so changing the constant in the header changes both together.
constexpr int kMaxOut = KezSceneObjectRenderer_maximumOperatorVertexCount;

// Each default has as many floats as copyElement is told to copy for that attribute (3, 3, 2 and
// 4). The two must stay in step, because copyElement reads componentCount floats from the default.
const float kDefaultPosition[3] = {0, 0, 0};
const float kDefaultNormal[3] = {0, 0, 1};
const float kDefaultTextureCoordinate[2] = {0, 0};
const float kDefaultColor[4] = {1, 1, 1, 1};

// ---- small float vector helpers (the same operation order as the deform shader) ---------------

inline KezPoint3d vec3(float x, float y, float z) {
  KezPoint3d p{};
  p.x = x, p.y = y, p.z = z;
  return p;
}
inline KezPoint2d vec2(float x, float y) {
  KezPoint2d p{};
  p.x = x, p.y = y;
  return p;
}
inline KezPoint3d add(KezPoint3d a, KezPoint3d b) { return vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline KezPoint3d sub(KezPoint3d a, KezPoint3d b) { return vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline KezPoint3d scale(KezPoint3d a, float s) { return vec3(a.x * s, a.y * s, a.z * s); }
inline float dot(KezPoint3d a, KezPoint3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KezPoint3d cross(KezPoint3d a, KezPoint3d b) {
  return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// v divided by its length; false (and v unchanged) when the length is zero or not finite.
inline bool normalize(KezPoint3d &v) {
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The negated test also catches NaN, since NaN > 0 is false. The second test catches overflow: a
  // component of 1e20 squares past the float range and gives an infinite length.
  if (!(length > 0) || !std::isfinite(length)) return false;
  v = vec3(v.x / length, v.y / length, v.z / length);
  return true;
}

// A tangent frame from the normal alone, with T × B = N.
void frameFromNormal(KezPoint3d n, KezPoint3d &t, KezPoint3d &b) {
  // The helper axis must not be nearly parallel to the normal, or the subtraction below would
  // leave almost nothing to normalise. For n = (0, 0, 1) the helper is (1, 0, 0), which gives t =
  // (1, 0, 0) and b = (0, 1, 0).
  KezPoint3d helper = std::fabs(n.x) < 0.9f ? vec3(1, 0, 0) : vec3(0, 1, 0);
  // Subtracting the part of the helper that lies along n leaves the part perpendicular to it. This
  // relies on n having unit length.
  t = sub(helper, scale(n, dot(n, helper)));
  if (!normalize(t)) t = vec3(1, 0, 0);
  b = cross(n, t);
}

// The deformer block: world-space deformation of each vertex and normals from two offset samples.
void deformPrimitive(const KezSceneObjectRenderer_Deformer &deform, const float *m, const float *mInverse, int count,
                     float *positions, float *normals, const float *textureCoordinates) {
  if (count <= 0) return;
  // The work arrays below hold kMaxOut entries, so a larger count must be cut before the loop
  // writes to them.
  if (count > kMaxOut) count = kMaxOut;

  KezPoint3d p[kMaxOut], n[kMaxOut], d[kMaxOut], t[kMaxOut], b[kMaxOut];
  KezPoint2d u[kMaxOut];
  // The first pass moves the vertices and keeps the undeformed world positions, unit normals and
  // texture coordinates. The normal pass needs them after `positions` has been overwritten.
  for (int k = 0; k < count; ++k) {
    p[k] = KezTransform_transformPoint(m, vec3(positions[3 * k], positions[3 * k + 1], positions[3 * k + 2]));
    n[k] = KezTransform_transformVector(m, vec3(normals[3 * k], normals[3 * k + 1], normals[3 * k + 2]));
    if (!normalize(n[k])) {
      // A zero normal counts as the object's (0, 0, 1), as in the deform shader.
      n[k] = KezTransform_transformVector(m, vec3(0, 0, 1));
      if (!normalize(n[k])) n[k] = vec3(0, 0, 1);
    }
    u[k] = vec2(textureCoordinates[2 * k], textureCoordinates[2 * k + 1]);
    d[k] = deform(p[k], n[k], u[k]);
    // The deformer answers in world space, while the caller's arrays are in the object's local
    // space, so the result goes back through the inverse matrix.
    KezPoint3d local = KezTransform_transformPoint(mInverse, d[k]);
    positions[3 * k] = local.x, positions[3 * k + 1] = local.y, positions[3 * k + 2] = local.z;
  }

  if (count == 3) {
    // One face tangent and bitangent from the positions before deformation and the texture
    // coordinates, each then made perpendicular to the vertex's normal.
    KezPoint3d e1 = sub(p[1], p[0]), e2 = sub(p[2], p[0]);
    float du1 = u[1].x - u[0].x, dv1 = u[1].y - u[0].y;
    float du2 = u[2].x - u[0].x, dv2 = u[2].y - u[0].y;
    // This is twice the signed area of the triangle in texture space. With texture coordinates (0,
    // 0), (1, 0) and (0, 1) it is 1 * 1 - 0 * 0 = 1, and the formulas below then give faceT = e1
    // and faceB = e2.
    float determinant = du1 * dv2 - dv1 * du2;
    float r = 1.0f / determinant;
    // A tiny determinant can be non-zero and still have an infinite reciprocal, so both are tested
    // before r is used.
    bool haveFace = determinant != 0 && std::isfinite(r);
    KezPoint3d faceT{}, faceB{};
    if (haveFace) {
      faceT = scale(sub(scale(e1, dv2), scale(e2, dv1)), r);
      faceB = scale(sub(scale(e2, du1), scale(e1, du2)), r);
    }
    for (int k = 0; k < 3; ++k) {
      bool ok = haveFace;
      if (ok) {
        // The face vectors are shared by the three vertices, but each vertex may have its own
        // normal. Removing the part along n[k] gives each vertex a tangent and bitangent in its
        // own surface plane.
        t[k] = sub(faceT, scale(n[k], dot(n[k], faceT)));
        b[k] = sub(faceB, scale(n[k], dot(n[k], faceB)));
        // If the tangent normalises and the bitangent does not, t[k] has already changed. That
        // does no harm, because frameFromNormal overwrites both.
        ok = normalize(t[k]) && normalize(b[k]);
      }
      if (!ok) frameFromNormal(n[k], t[k], b[k]);
    }
  } else {
    for (int k = 0; k < count; ++k) t[k] = vec3(1, 0, 0), b[k] = vec3(0, 1, 0);
  }

  // Normals come from finite differences: the deformer is sampled a small step along the tangent
  // and again along the bitangent, and the cross product of the two displacements is the new
  // normal. A deformer that returns its position unchanged gives a = 0.01 t and c = 0.01 b, whose
  // cross product points along t × b. The texture coordinate moves by the same 0.01, so deformers
  // driven by it also show a slope.
  for (int k = 0; k < count; ++k) {
    KezPoint3d a = sub(deform(add(p[k], scale(t[k], 0.01f)), n[k], vec2(u[k].x + 0.01f, u[k].y)), d[k]);
    KezPoint3d c = sub(deform(add(p[k], scale(b[k], 0.01f)), n[k], vec2(u[k].x, u[k].y + 0.01f)), d[k]);
    KezPoint3d normal = KezTransform_transformVector(mInverse, cross(a, c));
    // The cross product vanishes when the deformer sends the samples to one point or onto one
    // line. The undeformed world normal then stands in.
    if (!normalize(normal)) {
      normal = KezTransform_transformVector(mInverse, n[k]);
      if (!normalize(normal)) normal = vec3(0, 0, 1);
    }
    normals[3 * k] = normal.x, normals[3 * k + 1] = normal.y, normals[3 * k + 2] = normal.z;
  }
}

// Resizes the four arrays to hold `capacity` vertices, keeping their contents. Each pointer is
// stored as soon as its realloc succeeds, so after a failure part way the struct still owns every
// live block and freeResult can release them all.
bool growTo(KezSceneObjectRenderer_CPUMeshResult *r, size_t capacity) {
  // Bytes per vertex, in the order of `arrays`: 3, 3, 2 and 4 floats.
  const size_t sizes[4] = {12, 12, 8, 16};
  float **arrays[4] = {&r->positions, &r->normals, &r->textureCoordinates, &r->colors};
  for (int a = 0; a < 4; ++a) {
    void *grown = realloc(*arrays[a], capacity * sizes[a]);
    if (!grown) return false;
    *arrays[a] = static_cast<float *>(grown);
  }
  return true;
}

}  // namespace

KezSceneObjectRenderer_CPUGeometryOperator KezSceneObjectRenderer_makeDeformer(KezSceneObjectRenderer_Deformer deformer) {
  if (!deformer) return {};
  // The closure owns the deformer, so the operator can outlive the caller's copy. The colour
  // parameter has no name because deformation leaves colours as they were, and the vertex count is
  // only read, so each primitive keeps its size.
  return [deformer = std::move(deformer)](float modelviewMatrix[16], float modelviewMatrixInverse[16], int *vertexCount,
                                          float *positions, float *normals, float *textureCoordinates, float *) {
    if (!vertexCount) return;
    deformPrimitive(deformer, modelviewMatrix, modelviewMatrixInverse, *vertexCount, positions, normals,
                    textureCoordinates);
  };
}

int KezSceneObjectRenderer_getVerticesPerPrimitive(int method) {
  if (method >= 0 && method <= 2) return 3;
  if (method == 3 || method == 4) return 2;
  return 1;
}

int KezSceneObjectRenderer_getSeparatePrimitiveMethod(int method) {
  if (method >= 0 && method <= 2) return 0;
  if (method == 3 || method == 4) return 3;
  return 5;
}

unsigned int KezSceneObjectRenderer_getWholePrimitiveCount(const KezSceneObjectRenderer_CPUMeshArrays *mesh) {
  if (!mesh) return 0;
  // The primitives are counted over elements when there are any, otherwise over vertices. Five
  // triangle vertices give 5 / 3 = 1 whole triangle, and a strip of five gives 5 - 2 = 3.
  unsigned int n = (mesh->elements && mesh->elementCount) ? mesh->elementCount : mesh->vertexCount;
  switch (mesh->elementAssemblyMethod) {
    case 0: return n / 3;
    case 1:
    // The comparison comes before the subtraction because n is unsigned: with n = 1, n - 2 would
    // wrap to a huge count.
    case 2: return n >= 3 ? n - 2 : 0;
    case 3: return n / 2;
    case 4: return n >= 2 ? n - 1 : 0;
    case 5: return n;
    default: return 0;
  }
}

void KezSceneObjectRenderer_copyElement(int firstVertex, const float *source, unsigned int sourceVertexCount,
                                        unsigned int elementCount, const unsigned int *elements, int method,
                                        int verticesPerPrimitive, int componentCount, float *destination,
                                        const float *defaultValue) {
  const int v = verticesPerPrimitive, k = componentCount;
  if (!source) {
    // With no source array, the default is repeated for each vertex; j % k picks the component
    // within it.
    for (int j = 0; j < v * k; ++j) destination[j] = defaultValue[j % k];
    return;
  }
  for (int t = 0; t < v; ++t) {
    long long e;
    if (method == 1) {
      // firstVertex counts vertices after splitting, three to a triangle, so dividing by 3 gives
      // the triangle's number in the strip. Odd triangles swap their first two vertices to keep
      // the winding: triangle 0 reads 0, 1, 2 and triangle 1 reads 2, 1, 3.
      long long b = firstVertex / 3;
      static const int even[3] = {0, 1, 2}, odd[3] = {1, 0, 2};
      e = b + ((b & 1) ? odd[t] : even[t]);
    } else if (method == 2) {
      long long b = firstVertex / 3;
      // Every triangle of a fan shares position 0. Triangle 2 (firstVertex 6) reads 0, 3, 4.
      e = t == 0 ? 0 : b + t;
    } else if (method == 4) {
      e = firstVertex / 2 + t;
    } else {
      e = static_cast<long long>(firstVertex) + t;
    }
    // `e` is a position in the drawing order and `s` the vertex it names. The value -1 marks a
    // position past the end of the elements, which the range check below turns into the default.
    long long s = -1;
    if (elements && elementCount) {
      if (e >= 0 && e < elementCount) s = elements[e];
    } else {
      s = e;
    }
    const float *from = (s >= 0 && s < sourceVertexCount) ? source + s * k : defaultValue;
    std::memcpy(destination + t * k, from, sizeof(float) * k);
  }
}

// Clearing the struct after the frees makes a second call harmless, since free accepts null
// pointers.
void KezSceneObjectRenderer_freeResult(KezSceneObjectRenderer_CPUMeshResult *result) {
  if (!result) return;
  free(result->positions);
  free(result->normals);
  free(result->textureCoordinates);
  free(result->colors);
  *result = {};
}

bool KezSceneObjectRenderer_deformArrays(const KezSceneObjectRenderer_CPUMeshArrays *mesh, float modelviewMatrix[16],
                                         float modelviewMatrixInverse[16],
                                         const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator,
                                         KezSceneObjectRenderer_CPUMeshResult *result) {
  if (!result) return false;
  *result = {};
  if (!mesh) return false;
  if (!cpuGeometryOperator) {
    KEZ_LOG("Error: no cpuGeometryOperator to deform the mesh with.");
    return false;
  }

  const int method = mesh->elementAssemblyMethod;
  const int v = KezSceneObjectRenderer_getVerticesPerPrimitive(method);
  const unsigned int primitives = KezSceneObjectRenderer_getWholePrimitiveCount(mesh);
  // The product is formed in size_t because a large primitive count times 3 may not fit in an
  // unsigned int.
  const size_t splitVertexCount = static_cast<size_t>(primitives) * v;
  const unsigned int elementCount = mesh->elements ? mesh->elementCount : 0;

  // At least 1, so that realloc is not asked for zero bytes on an empty mesh and the doubling
  // below has a value it can grow from.
  size_t capacity = splitVertexCount ? splitVertexCount : 1;
  if (!growTo(result, capacity)) {
    KezSceneObjectRenderer_freeResult(result);
    return false;
  }

  size_t outputCount = 0;
  for (unsigned int primitive = 0; primitive < primitives; ++primitive) {
    const int i = static_cast<int>(primitive * static_cast<unsigned int>(v));
    // Before each call there must be room for the operator's full nine vertices, not just for the
    // input. Two triangles start with capacity 6: the first call needs 9, so it grows to 12, and
    // the second needs 3 + 9 = 12, which fits.
    if (outputCount + kMaxOut > capacity) {
      while (outputCount + kMaxOut > capacity) capacity *= 2;
      if (!growTo(result, capacity)) {
        KezSceneObjectRenderer_freeResult(result);
        return false;
      }
    }
    // These pointers are taken afresh for each primitive because growTo may have moved the arrays.
    float *positions = result->positions + 3 * outputCount;
    float *normals = result->normals + 3 * outputCount;
    float *textureCoordinates = result->textureCoordinates + 2 * outputCount;
    float *colors = result->colors + 4 * outputCount;
    KezSceneObjectRenderer_copyElement(i, mesh->positions, mesh->vertexCount, elementCount, mesh->elements, method, v,
                                       3, positions, kDefaultPosition);
    KezSceneObjectRenderer_copyElement(i, mesh->normals, mesh->vertexCount, elementCount, mesh->elements, method, v, 3,
                                       normals, kDefaultNormal);
    KezSceneObjectRenderer_copyElement(i, mesh->textureCoordinates, mesh->vertexCount, elementCount, mesh->elements,
                                       method, v, 2, textureCoordinates, kDefaultTextureCoordinate);
    KezSceneObjectRenderer_copyElement(i, mesh->colors, mesh->vertexCount, elementCount, mesh->elements, method, v, 4,
                                       colors, kDefaultColor);

    int n = v;
    cpuGeometryOperator(modelviewMatrix, modelviewMatrixInverse, &n, positions, normals, textureCoordinates, colors);
    // The unsigned comparison rejects negative counts too, as -1 becomes a very large number.
    if (static_cast<unsigned int>(n) > static_cast<unsigned int>(kMaxOut)) {
      KEZ_LOG("Error: cpuGeometryOperator must output between 0 and %d vertices.", kMaxOut);
      KezSceneObjectRenderer_freeResult(result);
      return false;
    }
    // The output is drawn as separate primitives, so a partial one would shift all that follow.
    // From a triangle, 0, 3, 6 or 9 vertices are accepted; 0 drops the triangle.
    if (n % v != 0) {
      KEZ_LOG("Error: When %d vertices are input to cpuGeometryOperator, it must output a multiple of %d vertices.", v,
              v);
      KezSceneObjectRenderer_freeResult(result);
      return false;
    }
    outputCount += n;
  }

  result->vertexCount = static_cast<unsigned int>(outputCount);
  result->elementAssemblyMethod = KezSceneObjectRenderer_getSeparatePrimitiveMethod(method);
  // The operator was given (0, 0) for each vertex of a mesh without texture coordinates. That
  // array is dropped here, so the new mesh has none either.
  if (!mesh->textureCoordinates) {
    free(result->textureCoordinates);
    result->textureCoordinates = nullptr;
  }
  return true;
}

KezMesh KezSceneObjectRenderer_deformMeshOnCPU(KezMesh mesh, float modelviewMatrix[16],
                                               const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator) {
  if (!mesh || !modelviewMatrix) return nullptr;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  KezSceneObjectRenderer_CPUMeshArrays arrays{};
  // The call fills non-const pointers, hence the separate locals that are then copied into the
  // const fields of `arrays`. Nothing here frees them.
  KezMesh_getCPUBuffers(mesh, &arrays.vertexCount, &positions, &normals, &textureCoordinates, &colors,
                        &arrays.elementCount, &elements);
  arrays.positions = positions;
  arrays.normals = normals;
  arrays.textureCoordinates = textureCoordinates;
  arrays.colors = colors;
  arrays.elements = elements;
  arrays.elementAssemblyMethod = KezMesh_getElementAssemblyMethod(mesh);

  float modelviewMatrixInverse[16];
  KezTransform_invertMatrix4x4(modelviewMatrix, modelviewMatrixInverse);

  KezSceneObjectRenderer_CPUMeshResult result{};
  if (!KezSceneObjectRenderer_deformArrays(&arrays, modelviewMatrix, modelviewMatrixInverse, cpuGeometryOperator,
                                           &result))
    return nullptr;
  // The result arrays pass to the new mesh, so freeResult must not be called on them after this
  // point.
  KezMesh deformed = KezMesh_makeFromCPUBuffers(
      result.vertexCount, result.positions, result.normals, result.textureCoordinates, result.colors, 0, nullptr,
      static_cast<KezMesh_ElementAssemblyMethod>(result.elementAssemblyMethod));
  KezMesh_setFaceCulling(deformed, KezMesh_getFaceCulling(mesh));
  KezMesh_setPrimitiveSize(deformed, KezMesh_getPrimitiveSize(mesh));
  return deformed;
}

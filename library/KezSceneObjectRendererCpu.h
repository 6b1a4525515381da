#pragma once
/**
 * The CPU path of the scene-object renderer: primitive expansion and the per-vertex deformer.
 *
 * A mesh is expanded into separate primitives (strips and fans split into individual
 * triangles, line strips into individual lines) and each primitive is handed to a
 * `KezSceneObjectRenderer_CPUGeometryOperator`, which changes its vertices in place and may
 * add vertices behind them (up to 9 in all, a multiple of the primitive's vertex count).
 * From what the operators leave a new set of vertex arrays is built: individual triangles (0),
 * individual lines (3) or points (5), without elements.
 *
 * `KezSceneObjectRenderer_makeDeformer` turns a plain per-vertex deform function into such an
 * operator: it moves each vertex in world space and derives its normal anew from two more
 * samples of the deform function beside the vertex, 0.01 along the tangent and the bitangent
 * (from the triangle's texture coordinates, or (1, 0, 0) and (0, 1, 0) in world space for
 * points and lines). The GPU twin of this arithmetic is the transform-feedback deform shader;
 * everything here is done in single precision, in the order written, so that the two agree.
 * (The shader's vertex stage sees one vertex at a time and uses the (1, 0, 0), (0, 1, 0) frame
 * for every primitive, so for triangles only the positions agree, not the derived normals.)
 *
 * Degenerate input is handled without reading outside the arrays or producing NaN:
 *  - only whole primitives are expanded (a trailing incomplete primitive is dropped), and an
 *    element that names no vertex reads as the attribute's default;
 *  - a triangle whose texture coordinates have no area (for instance a mesh without texture
 *    coordinates, all (0, 0)), or whose tangent or bitangent vanishes against the normal (a
 *    zero-area triangle), uses a tangent frame built from the normal alone: T is the unit part
 *    of (1, 0, 0) perpendicular to the normal ((0, 1, 0) when |normal.x| >= 0.9) and B = N × T;
 *  - a vector that cannot be normalised (zero or non-finite length) falls back: the world normal
 *    to M applied to the object's (0, 0, 1), then to (0, 0, 1); the derived normal to M⁻¹
 *    applied to the world normal, normalised, and then to (0, 0, 1).
 * In every other case the results are exactly the formulas above.
 */
#include <functional>

#include "KezMesh.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"

/// A per-vertex deform function: (world position, unit world normal, texture coordinate) ->
/// deformed world position.
typedef std::function<KezPoint3d(KezPoint3d position, KezPoint3d normal, KezPoint2d textureCoordinate)>
    KezSceneObjectRenderer_Deformer;

/// A per-primitive operator. `vertexCount` is in: the primitive's vertex count (3, 2 or 1);
/// out: how many vertices it leaves (0 to 9, a multiple of the in value). The four arrays
/// (3, 3, 2 and 4 floats per vertex, in the object's local space) have room for 9 vertices.
/// The matrices are the object's accumulated column-major model-view matrix and its inverse.
typedef std::function<void(float modelviewMatrix[16], float modelviewMatrixInverse[16], int *vertexCount,
                           float *positions, float *normals, float *textureCoordinates, float *colors)>
    KezSceneObjectRenderer_CPUGeometryOperator;

/// The most vertices an operator may leave for one primitive.
constexpr int KezSceneObjectRenderer_maximumOperatorVertexCount = 9;

/// An operator that deforms every vertex with `deformer` (which it keeps a copy of). An empty
/// deformer gives an empty operator.
KezSceneObjectRenderer_CPUGeometryOperator KezSceneObjectRenderer_makeDeformer(KezSceneObjectRenderer_Deformer deformer);

/// Vertex arrays of a mesh as the CPU path reads them. Any array may be NULL (then the
/// attribute's default is used: position (0, 0, 0), normal (0, 0, 1), texture coordinate
/// (0, 0), colour (1, 1, 1, 1)). With elementCount 0 the vertices are used in order.
struct KezSceneObjectRenderer_CPUMeshArrays {
  unsigned int vertexCount;
  const float *positions;           ///< 3 floats per vertex
  const float *normals;             ///< 3 floats per vertex
  const float *textureCoordinates;  ///< 2 floats per vertex
  const float *colors;              ///< 4 floats per vertex
  unsigned int elementCount;
  const unsigned int *elements;
  int elementAssemblyMethod;  ///< 0 triangles, 1 triangle strip, 2 triangle fan, 3 lines, 4 line strip, 5 points
};

/// The arrays that the CPU path builds. They are allocated with malloc and belong to the
/// caller (a mesh made from them takes them over). `textureCoordinates` is NULL when the input
/// had none; the other three are never NULL.
struct KezSceneObjectRenderer_CPUMeshResult {
  unsigned int vertexCount;
  float *positions;
  float *normals;
  float *textureCoordinates;
  float *colors;
  int elementAssemblyMethod;  ///< 0, 3 or 5
};

/// Vertices per input primitive: 3 for methods 0 to 2, 2 for methods 3 and 4, else 1.
int KezSceneObjectRenderer_getVerticesPerPrimitive(int elementAssemblyMethod);
/// The method of the expanded mesh: 0 for methods 0 to 2, 3 for methods 3 and 4, else 5.
int KezSceneObjectRenderer_getSeparatePrimitiveMethod(int elementAssemblyMethod);
/// The number of whole primitives once strips and fans are split (0 for an unknown method).
unsigned int KezSceneObjectRenderer_getWholePrimitiveCount(const KezSceneObjectRenderer_CPUMeshArrays *mesh);

/// Copies one attribute (componentCount floats per vertex) of the primitive that begins at split
/// vertex `firstVertex` into `destination` (verticesPerPrimitive × componentCount floats). A NULL
/// source, and a vertex index at or past `sourceVertexCount`, give `defaultValue`.
void KezSceneObjectRenderer_copyElement(int firstVertex, const float *source, unsigned int sourceVertexCount,
                                        unsigned int elementCount, const unsigned int *elements, int elementAssemblyMethod,
                                        int verticesPerPrimitive, int componentCount, float *destination,
                                        const float *defaultValue);

/// Expands `mesh` into whole primitives, runs `cpuGeometryOperator` on each and fills `result`.
/// False, with `result` cleared and nothing allocated, when the operator is empty or leaves a
/// count out of range (both logged as errors); the caller then keeps its old mesh.
bool KezSceneObjectRenderer_deformArrays(const KezSceneObjectRenderer_CPUMeshArrays *mesh, float modelviewMatrix[16],
                                         float modelviewMatrixInverse[16],
                                         const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator,
                                         KezSceneObjectRenderer_CPUMeshResult *result);
/// Frees the arrays of a result and clears it.
void KezSceneObjectRenderer_freeResult(KezSceneObjectRenderer_CPUMeshResult *result);

/// Deforms a mesh on the CPU: its CPU arrays (read back from the GPU if needed) are expanded and
/// operated on under `modelviewMatrix` and its inverse (`KezTransform_invertMatrix4x4`), and a new
/// mesh (heap count 0, uploaded) is made from the result, without elements, with the input's face
/// culling and primitive size. NULL for a NULL mesh, and when the operator fails (the caller
/// then keeps the old mesh). Runs outside any GL work; the upload takes the shared context.
KezMesh KezSceneObjectRenderer_deformMeshOnCPU(KezMesh mesh, float modelviewMatrix[16],
                                               const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator);


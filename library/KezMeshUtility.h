#pragma once
/**
 * KezMeshUtility: operations that rewrite a mesh's vertex data in place.
 *
 * Each operation reads the mesh's CPU arrays (`KezMesh_getCPUBuffers`, which reads them back from
 * the GPU when needed) and writes its result back with `KezMesh_setCPUBuffers`, which uploads it.
 * The mesh is changed for every holder: call these only on a mesh you own alone, and not while
 * it is in use elsewhere. The operations take no lock and run on the caller's thread.
 *
 * Every operation is safe on degenerate meshes: a NULL or empty mesh, or one without the arrays
 * an operation needs, is left unchanged without a message; elements that name vertices beyond
 * the vertex count are never followed.
 *
 * Projection planes (`KezMeshUtility_calculateBestPlane`): 0 +X, 1 +Y, 2 +Z, 3 -X, 4 -Y, 5 -Z.
 */
#include <stdbool.h>

#include "KezMesh.h"
#include "KezPoint3d.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezMeshUtility__moduleDetails;

/// Replaces the normals with vertex normals: each vertex gets the average of the unit face
/// normals of the triangles that name it (not normalised again, so shorter than 1 where faces
/// meet at an angle). Triangles are the complete groups of three elements, or of three
/// consecutive vertices for a mesh without elements. Triangles of zero area (or with a
/// non-finite position) have no face normal and add nothing; a vertex that no triangle with a
/// face normal names gets NaN in every component. Only for individual triangles: other meshes
/// are logged and left alone.
void KezMeshUtility_calculateNormals(KezMesh mesh);

/// Replaces the texture coordinates with a spherical projection about the bounding box's
/// centre, rescaled so that u and v each span 0 to 1 (an axis on which every vertex has the
/// same value gets 0). For individual triangles the seam step runs first, and the duplicates it
/// appends get u - 1, so that the triangles across the -X seam are continuous in u.
void KezMeshUtility_calculateSphericalUVs(KezMesh mesh);

/// For each triangle with an edge from a vertex at x < 0, z < 0 (relative to the bounding box's
/// centre) to one at z >= 0, appends a copy of the first vertex (position, normal, texture
/// coordinate and colour, as the mesh has them) and points that slot of the triangle at the
/// copy. Vertices at the poles (straight above or below the centre) are left alone. A triangle
/// naming a vertex beyond the vertex count is logged and skipped.
void KezMeshUtility_insertSeam(KezMesh mesh);

/// Drops elements that name no vertex (for individual triangles and lines the whole primitive
/// that holds one, so that the following primitives keep their vertices; otherwise the single
/// element), then takes out the vertices below the largest referenced index that no element
/// references, packs the rest to the front (positions, normals, texture coordinates, colours)
/// and renumbers the elements. The vertex count becomes the number of vertices kept.
void KezMeshUtility_removeUnusedVertices(KezMesh mesh);

/// Replaces the texture coordinates with a box projection: each vertex's position relative to
/// the bounding box (0 to 1 per axis; not finite on an axis of zero extent), projected on the
/// plane that its normal chooses: (z, y) for +-X, (x, z) for +-Y, (x, y) for +-Z.
void KezMeshUtility_calculateCubicUVs(KezMesh mesh);

/// The same with the plane chosen per triangle from the average of its three vertex normals. A
/// vertex shared by several triangles keeps the coordinates of the last one; a vertex that no
/// triangle names keeps its old texture coordinate (0, 0 when the mesh had none).
void KezMeshUtility_calculateCubicUVsPerTriangle(KezMesh mesh);

/// The axis-aligned bounding box of every vertex position (referenced or not; NaN components
/// are passed over). False for a mesh with no vertices, leaving `min` and `max` untouched.
bool KezMeshUtility_bounds(KezMesh mesh, KezPoint3d *min, KezPoint3d *max);

/// The projection plane (0-5) for a normal: its dominant axis and that axis's sign; a tie for
/// the largest component, or a NaN component, gives +-Z.
int KezMeshUtility_calculateBestPlane(KezPoint3d normal);

#ifdef __cplusplus
}
#endif

#pragma once
/**
 * KezMesh: a reference-counted mesh of vertex arrays with the way its elements form primitives.
 *
 * A mesh lives on both sides of the GPU: its CPU arrays (positions and normals 3 floats, texture
 * coordinates 2 floats and colours 4 premultiplied floats per vertex; 32-bit element indices)
 * are uploaded into one combined array buffer (positions first, then whichever of normals,
 * texture coordinates and colours it has, each at its offset; offset 0 means absent) and one
 * element buffer from the buffer pool. A mesh made from GPU buffers reads its CPU arrays back
 * once, when someone asks for them. A mesh without elements has no element buffer.
 *
 * Meshes are shared between threads; filling the missing side (upload or read-back) is guarded by
 * the mesh's own lock. The shared quad, triangle and cube meshes are process-wide singletons and
 * must not be changed.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezGlContext.h"
#include "KezColor.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KezMesh *KezMesh;

typedef void *KezList_KezPoint2d;
typedef void *KezList_KezPoint3d;
typedef void *KezList_KezColor;

typedef enum
#ifdef __cplusplus
    : int
#endif
{
  KezMesh_IndividualTriangles = 0,
  KezMesh_TriangleStrip = 1,
  KezMesh_TriangleFan = 2,
  KezMesh_IndividualLines = 3,
  KezMesh_LineStrip = 4,
  KezMesh_Points = 5,
} KezMesh_ElementAssemblyMethod;

typedef enum
#ifdef __cplusplus
    : int
#endif
{
  KezMesh_FaceCulling_None = 0,
  KezMesh_FaceCulling_Back = 1,
  KezMesh_FaceCulling_Front = 2,
} KezMesh_FaceCulling;

/// An axis-aligned box: centre and full extent on each axis.
typedef struct {
  KezPoint3d center;
  KezPoint3d size;
} KezBox;

extern const char *KezMesh__moduleDetails;

/// Allocates (uninitialised) each array whose out-pointer is not NULL; elements is NULL when
/// elementCount is 0.
void KezMesh_allocateCPUBuffers(unsigned int vertexCount, float **positions, float **normals, float **textureCoordinates,
                                float **colors, unsigned int elementCount, unsigned int **elements);
/// A new mesh that takes the arrays over and uploads them at once.
KezMesh KezMesh_makeFromCPUBuffers(unsigned int vertexCount, float *positions, float *normals, float *textureCoordinates,
                                   float *colors, unsigned int elementCount, unsigned int *elements,
                                   KezMesh_ElementAssemblyMethod elementAssemblyMethod);
/// A new mesh over GL buffers; takes over the caller's pool reference on each (0 = none).
KezMesh KezMesh_makeFromGPUBuffers(unsigned int vertexCount, GLuint combinedBuffer, unsigned int combinedBufferSize,
                                   unsigned long normalOffset, unsigned long textureCoordinateOffset,
                                   unsigned long colorOffset, unsigned int elementCount, GLuint elementBuffer,
                                   unsigned int elementBufferSize, KezMesh_ElementAssemblyMethod elementAssemblyMethod);
KezMesh KezMesh_make_KezPoint2d(KezList_KezPoint2d positions, KezList_KezColor colors,
                                KezMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize);
KezMesh KezMesh_make_KezPoint3d(KezList_KezPoint3d positions, KezList_KezColor colors,
                                KezMesh_ElementAssemblyMethod elementAssemblyMethod, double primitiveSize);
/// A grid of columns × rows vertices spanning -0.5..0.5; NULL below 2 columns or 2 rows.
KezMesh KezMesh_makePlane(unsigned int columns, unsigned int rows);
KezMesh KezMesh_makeQuad(void);
KezMesh KezMesh_makeQuadWithoutNormals(void);
KezMesh KezMesh_makeEquilateralTriangle(void);
KezMesh KezMesh_makeCube(void);
KezMesh KezMesh_copy(KezMesh mesh);
KezMesh KezMesh_copyShallow(KezMesh mesh);

void KezMesh_getCPUBuffers(KezMesh mesh, unsigned int *vertexCount, float **positions, float **normals,
                           float **textureCoordinates, float **colors, unsigned int *elementCount, unsigned int **elements);
void KezMesh_getGPUBuffers(KezMesh mesh, unsigned int *vertexCount, GLuint *combinedBuffer, unsigned long *normalOffset,
                           unsigned long *textureCoordinateOffset, unsigned long *colorOffset, unsigned int *elementCount,
                           GLuint *elementBuffer);
KezMesh_ElementAssemblyMethod KezMesh_getElementAssemblyMethod(KezMesh mesh);
KezMesh_FaceCulling KezMesh_getFaceCulling(KezMesh mesh);
GLenum KezMesh_getFaceCullingGL(KezMesh mesh);
double KezMesh_getPrimitiveSize(KezMesh mesh);
unsigned int KezMesh_getElementBufferSize(KezMesh mesh);
GLenum KezMesh_getGlMode(KezMesh mesh);
unsigned long KezMesh_getSplitPrimitiveCount(KezMesh mesh);
unsigned long KezMesh_getSplitVertexCount(KezMesh mesh);
unsigned long KezMesh_getCompleteElementCount(KezMesh mesh);
bool KezMesh_isPopulated(KezMesh mesh);
KezBox KezMesh_bounds(KezMesh mesh, const float modelMatrix[16]);
KezMesh_ElementAssemblyMethod KezMesh_elementAssemblyMethodFromCString(const char *text);
const char *KezMesh_cStringForElementAssemblyMethod(KezMesh_ElementAssemblyMethod method);

void KezMesh_setCPUBuffers(KezMesh mesh, unsigned int vertexCount, float *positions, float *normals,
                           float *textureCoordinates, float *colors, unsigned int elementCount, unsigned int *elements);
void KezMesh_setFaceCulling(KezMesh mesh, KezMesh_FaceCulling faceCulling);
void KezMesh_setPrimitiveSize(KezMesh mesh, double primitiveSize);
void KezMesh_removeTextureCoordinates(KezMesh mesh);

/// Uploads the CPU arrays when the mesh has no combined buffer yet.
void KezMesh_upload(KezMesh mesh);
/// Reads missing CPU arrays back from the GPU.
void KezMesh_download(KezMesh mesh);

KezMesh KezMesh_makeFromJson(struct json_object *js);
struct json_object *KezMesh_getJson(KezMesh mesh);
struct json_object *KezMesh_getInterprocessJson(KezMesh mesh);
char *KezMesh_getSummary(KezMesh mesh);
KezMesh KezMesh_makeFromString(const char *str);
char *KezMesh_getString(KezMesh mesh);
char *KezMesh_getInterprocessString(KezMesh mesh);
void KezMesh_retain(KezMesh mesh);
void KezMesh_release(KezMesh mesh);
void KezMesh_free(void *mesh);
/// Whether the pointer is a mesh of this module that is still alive.
bool KezMesh_isLive(const void *pointer);

#ifdef __cplusplus
}
#endif

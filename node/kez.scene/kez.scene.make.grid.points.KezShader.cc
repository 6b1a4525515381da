// kez.scene.make.grid.points.KezShader
#include "kez.scene/kez.scene.make.grid.points.KezShader.h"

#include <algorithm>

#include "KezMesh.h"
#include "KezHeap.h"
#include "KezNodeInstance.h"

namespace {

struct GridInstance {
  KezInteger lastRows;     // as given, before clamping
  KezInteger lastColumns;  // as given, before clamping
  KezMesh builtMesh;       // the mesh of the last build, retained
};

// The instance's heap free function.
void freeGridInstance(void *pointer) {
  GridInstance *instance = static_cast<GridInstance *>(pointer);
  if (instance->builtMesh) KezMesh_release(instance->builtMesh);
  free(instance);
}

GLuint combinedBufferOf(KezMesh mesh) {
  unsigned int vertexCount = 0, elementCount = 0;
  GLuint buffer = 0, elementBuffer = 0;
  unsigned long normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  KezMesh_getGPUBuffers(mesh, &vertexCount, &buffer, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);
  return buffer;
}

// The mesh to shallow-copy on reuse: the built mesh itself when the previous output's mesh
// shares its buffers (a shallow copy of it, possibly changed by a consumer that read its arrays
// back), so that copies are always one step from the mesh that owns the data and never hold
// each other in a chain; otherwise (a value set from outside) the previous output's mesh.
KezMesh reuseSource(GridInstance *context, KezMesh previous) {
  if (previous && context->builtMesh && previous != context->builtMesh) {
    const GLuint buffer = combinedBufferOf(previous);
    if (buffer && buffer == combinedBufferOf(context->builtMesh)) return context->builtMesh;
  }
  return previous;
}

constexpr KezInteger minimumCount = 2;
constexpr KezInteger maximumCount = 512;

KezMesh makeGridMesh(KezInteger rows, KezInteger columns, KezReal pointSize) {
  const unsigned int r = (unsigned int)std::clamp(rows, minimumCount, maximumCount);
  const unsigned int c = (unsigned int)std::clamp(columns, minimumCount, maximumCount);
  const unsigned int n = r * c;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  KezMesh_allocateCPUBuffers(n, &positions, &normals, &textureCoordinates, nullptr, 0, nullptr);
  if (!positions || !normals || !textureCoordinates) {
    free(positions);
    free(normals);
    free(textureCoordinates);
    return nullptr;
  }
  for (unsigned int j = 0; j < r; ++j) {
    const float v = (float)j / (float)(r - 1);
    for (unsigned int k = 0; k < c; ++k) {
      const float u = (float)k / (float)(c - 1);
      const unsigned int i = j * c + k;
      positions[i * 3 + 0] = u * 1.f - 0.5f;
      positions[i * 3 + 1] = v * 1.f - 0.5f;
      positions[i * 3 + 2] = 0.f;
      normals[i * 3 + 0] = 0.f;
      normals[i * 3 + 1] = 0.f;
      normals[i * 3 + 2] = 1.f;
      textureCoordinates[i * 2 + 0] = u;
      textureCoordinates[i * 2 + 1] = v;
    }
  }
  KezMesh mesh = KezMesh_makeFromCPUBuffers(n, positions, normals, textureCoordinates, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_setFaceCulling(mesh, KezMesh_FaceCulling_None);
  KezMesh_setPrimitiveSize(mesh, pointSize);
  return mesh;
}

}  // namespace

extern "C" {

const char *kez_scene_make_grid_points_KezShader__moduleDetails =
    "{\"title\": \"Make Grid Points Object\", \"keywords\": [\"heightmap\", \"plane\", \"subdivision\", \"square\", "
    "\"rectangle\", \"shape\"], \"version\": \"1.1.1\", "
    "\"genericTypes\": {\"KezShader\": {\"compatibleTypes\": [\"KezShader\", \"KezColor\", \"KezImage\"]}}, "
    "\"node\": {\"exampleCompositions\": [\"DisplaceGridOfPoints.kez\"]}}";

void *kez_scene_make_grid_points_KezShader__nodeInstanceInit(void) {
  GridInstance *instance = static_cast<GridInstance *>(calloc(1, sizeof(GridInstance)));
  if (!instance) return nullptr;
  KezRegisterF(instance, freeGridInstance, __FILE__, __LINE__, __func__, "context");
  return instance;
}

// With the same rows and columns as last time, the previous output is copied and given the new
// transform, material and point size; its vertex buffers are shared, not rebuilt. The previous
// output in *object belongs to the caller, which releases it.
void kez_scene_make_grid_points_KezShader__nodeInstanceEvent(void **instance, KezTransform transform,
                                                             KezShader material, KezInteger rows,
                                                             KezInteger columns, KezReal pointSize,
                                                             KezSceneObject *object) {
  GridInstance *context = kezNodeInstance<GridInstance>(instance);
  if (!context) return;
  if (rows == context->lastRows && columns == context->lastColumns) {
    KezSceneObject copy = KezSceneObject_copy(*object);
    KezSceneObject_setTransform(copy, transform);
    KezSceneObject_setShader(copy, KezShader_make_KezShader(material));
    KezMesh mesh = KezMesh_copyShallow(reuseSource(context, KezSceneObject_getMesh(copy)));
    KezMesh_setPrimitiveSize(mesh, pointSize);
    KezSceneObject_setMesh(copy, mesh);
    *object = copy;
    return;
  }
  KezMesh mesh = makeGridMesh(rows, columns, pointSize);
  *object = KezSceneObject_makeMesh(mesh, KezShader_make_KezShader(material), transform);
  if (mesh) KezMesh_retain(mesh);
  if (context->builtMesh) KezMesh_release(context->builtMesh);
  context->builtMesh = mesh;
  context->lastRows = rows;
  context->lastColumns = columns;
}

}  // extern "C"

// kez.scene.make.grid.points.KezShader
#include "kez.scene/kez.scene.make.grid.points.KezShader.h"

#include <algorithm>

#include "KezMesh.h"
#include "KezNodeInstance.h"

namespace {

struct GridInstance {
  KezInteger lastRows;     // as given, before clamping
  KezInteger lastColumns;  // as given, before clamping
};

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
  return KEZ_NODE_MAKE_INSTANCE(GridInstance, "context");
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
    KezMesh mesh = KezMesh_copyShallow(KezSceneObject_getMesh(copy));
    KezMesh_setPrimitiveSize(mesh, pointSize);
    KezSceneObject_setMesh(copy, mesh);
    *object = copy;
    return;
  }
  KezMesh mesh = makeGridMesh(rows, columns, pointSize);
  *object = KezSceneObject_makeMesh(mesh, KezShader_make_KezShader(material), transform);
  context->lastRows = rows;
  context->lastColumns = columns;
}

}  // extern "C"

// Scene objects: union, intersection and subtraction of solids, through the constructive-solid-
// geometry kit of platform/KezCsg. Each operand tree is flattened into one triangle mesh in world
// space and converted to a kit model (the operands' models are built in parallel); the kit's
// result becomes a new mesh object with the default shader.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "KezDispatch.h"
#include "KezHeap.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObject.h"
#include "KezSceneObjectInternal.h"

// The kit is compiled into this module.
#include "platform/KezCsg.cc"

namespace {

// Reduces the tree to one triangle mesh in world space and copies it into a kit model. A NULL
// object gives an empty model, and so does a tree that flattens to nothing, to lines or points
// alone, or to a group of several families.
csgjs_model modelOfObject(KezSceneObject object) {
  csgjs_model model;
  if (!object) return model;
  KezSceneObject flat = KezSceneObject_flatten(object);
  // Flattening hands back an object without a reference, so this retain is what lets the release
  // at the end free it. The buffers fetched below belong to its mesh and must be copied before
  // that.
  KezSceneObject_retain(flat);
  KezMesh mesh = KezSceneObject_getMesh(flat);
  if (flat && flat->type == KezSceneObjectSubType_Mesh && mesh &&
      KezMesh_getElementAssemblyMethod(mesh) == KezMesh_IndividualTriangles) {
    unsigned int vertexCount = 0, elementCount = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    KezMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, nullptr, &elementCount,
                          &elements);
    if (positions) {
      model.vertices.resize(vertexCount);
      for (unsigned int i = 0; i < vertexCount; ++i) {
        csgjs_vertex &v = model.vertices[i];
        // Positions and normals take three floats per vertex and texture coordinates two, so
        // vertex 2 reads positions 6 to 8 and texture coordinates 4 and 5. The kit's third texture
        // component is set to 0.
        v.pos = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        if (normals) v.normal = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
        if (textureCoordinates) v.uv = {textureCoordinates[2 * i], textureCoordinates[2 * i + 1], 0};
      }
      if (elements) {
        model.indices.reserve(elementCount);
        for (unsigned int k = 0; k < elementCount; ++k) model.indices.push_back((int)elements[k]);
      }
    }
  }
  KezSceneObject_release(flat);
  return model;
}

// Copies a kit model into a new mesh object that holds no reference yet, or gives NULL when the
// buffers can't be allocated.
KezSceneObject objectOfModel(const csgjs_model &model) {
  unsigned int vertexCount = (unsigned int)model.vertices.size();
  unsigned int indexCount = (unsigned int)model.indices.size();
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  KezMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, indexCount, &elements);
  // Elements are required only when there are indices. Any buffer may be the missing one, and free
  // accepts NULL, so all four are freed alike.
  if (!positions || !normals || !textureCoordinates || (indexCount && !elements)) {
    free(positions);
    free(normals);
    free(textureCoordinates);
    free(elements);
    KEZ_LOG("Error: Couldn't allocate the mesh of a solid.");
    return nullptr;
  }
  for (unsigned int i = 0; i < vertexCount; ++i) {
    const csgjs_vertex &v = model.vertices[i];
    positions[3 * i] = v.pos.x, positions[3 * i + 1] = v.pos.y, positions[3 * i + 2] = v.pos.z;
    normals[3 * i] = v.normal.x, normals[3 * i + 1] = v.normal.y, normals[3 * i + 2] = v.normal.z;
    textureCoordinates[2 * i] = v.uv.x, textureCoordinates[2 * i + 1] = v.uv.y;
  }
  for (unsigned int k = 0; k < indexCount; ++k) elements[k] = (unsigned int)model.indices[k];
  KezMesh mesh = KezMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, indexCount,
                                            elements, KezMesh_IndividualTriangles);
  // The vertices are already in world space, so the identity transform keeps the solid where its
  // operands were.
  return KezSceneObject_makeMesh(mesh, nullptr, KezTransform_makeIdentity());
}

using Operation = csgjs_model (*)(const csgjs_model &, const csgjs_model &, float);

// Applies the operation from left to right, so A, B, C gives (A op B) op C. An empty list gives
// NULL.
KezSceneObject foldList(KezList_KezSceneObject objects, float quality, Operation operation, const char *label) {
  uint64_t count = KezListGetCount_KezSceneObject(objects);
  if (count == 0) return nullptr;
  KezSceneObject *items = KezListGetData_KezSceneObject(objects);
  // A single operand comes back as the same handle, neither copied nor flattened, so later changes
  // to the result also change the operand.
  if (count == 1) return items[0];
  float epsilon = KezSceneObject_convertQualityToEpsilon(quality);

  // Sized in full before any task starts, so the slot pointers stay valid; each task writes only
  // its own slot and needs no lock.
  std::vector<csgjs_model> models(count);
  KezDispatchQueue queue = KezDispatchQueue_create(label, KezDispatchQueueConcurrent);
  for (uint64_t i = 0; i < count; ++i) {
    KezSceneObject object = items[i];
    csgjs_model *slot = &models[i];
    KezDispatch_async(queue, [object, slot] { *slot = modelOfObject(object); });
  }
  // Waits for every task queued above. The tasks write into the local vector, so it must be
  // neither read nor destroyed before this returns.
  KezDispatch_barrierSync(queue, [] {});
  KezDispatchQueue_release(queue);

  csgjs_model result = models[0];
  for (uint64_t i = 1; i < count; ++i) result = operation(result, models[i], epsilon);
  return objectOfModel(result);
}

}  // namespace

// Quality 0 gives 1, 0.5 about 0.0032 and 1 gives 0.00001, so a higher quality means a smaller
// tolerance.
float KezSceneObject_convertQualityToEpsilon(float quality) {
  float q = quality > 0 ? (quality < 1 ? quality : 1) : 0;  // not a number counts as 0
  return powf(10.f, -5.f * q);
}

extern "C" {

KezSceneObject KezSceneObject_union(KezList_KezSceneObject objects, float quality) {
  return foldList(objects, quality, csgjs_union, "org.kez.sceneobject.union");
}

KezSceneObject KezSceneObject_intersect(KezList_KezSceneObject objects, float quality) {
  return foldList(objects, quality, csgjs_intersection, "org.kez.sceneobject.intersect");
}

// Builds the model of a on a global queue while this thread builds that of b, then takes b away
// from a.
KezSceneObject KezSceneObject_subtract(KezSceneObject a, KezSceneObject b, float quality) {
  float epsilon = KezSceneObject_convertQualityToEpsilon(quality);
  csgjs_model modelA;
  KezDispatchSemaphore done = KezDispatchSemaphore_create(0);
  KezDispatch_async(KezDispatch_getGlobalQueue(), [a, &modelA, done] {
    modelA = modelOfObject(a);
    KezDispatchSemaphore_signal(done);
  });
  csgjs_model modelB = modelOfObject(b);
  // The task writes modelA by reference, so this wait must come before modelA is read and before
  // the function returns.
  KezDispatchSemaphore_wait(done, KEZ_DISPATCH_TIME_FOREVER);
  KezDispatchSemaphore_release(done);
  return objectOfModel(csgjs_difference(modelA, modelB, epsilon));
}

}  // extern "C"

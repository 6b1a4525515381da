#pragma once
// kez.scene.noise: displaces every vertex of an object by animated 4D simplex noise, on the GPU
// through a transform-feedback shader or on the CPU with the same arithmetic.
#include "KezPoint3d.h"
#include "KezReal.h"
#include "KezSceneObject.h"

extern "C" {
extern const char *kez_scene_noise__moduleDetails;
/// The vertex source of the deformation shader (the same for points, lines and triangles).
extern const char *const kez_scene_noise__vertexSource;
void *kez_scene_noise__nodeInstanceInit(void);
void kez_scene_noise__nodeInstanceEvent(void **instance, KezSceneObject object, KezReal time, KezPoint3d amount,
                                        KezReal scale, KezSceneObject *noisedObject);
void kez_scene_noise__nodeInstanceFini(void **instance);
}

/// The displacement that the deformation applies to one vertex position: position + amount × the
/// simplex noise of (position × reciprocalScale, time), each product rounded to single precision.
KezPoint3d kez_scene_noise__deform(KezPoint3d position, KezPoint3d amount, double reciprocalScale, double time);

#pragma once
// kez.scene.transform: a copy of the object with a transform applied on top of its own.
#include "KezSceneObject.h"
#include "KezTransform.h"

extern "C" {
extern const char *kez_scene_transform__moduleDetails;
void kez_scene_transform__nodeEvent(KezTransform transform, KezSceneObject object, KezSceneObject *transformedObject);
}

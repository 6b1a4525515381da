// kez.scene.transform
#include "kez.scene/kez.scene.transform.h"

extern "C" {

// Applies the transform to a copy of the incoming object and outputs that copy, keeping no state
// between events.
const char *kez_scene_transform__moduleDetails =
    "{\"title\": \"Transform 3D Object\", \"keywords\": [\"scenegraph\", \"composite\", \"rotate\", \"scale\", "
    "\"translate\"], \"version\": \"1.0.0\"}";

void kez_scene_transform__nodeEvent(KezTransform transform, KezSceneObject object, KezSceneObject *transformedObject) {
  // Copying first keeps the transform off the caller's object.
  KezSceneObject copy = KezSceneObject_copy(object);
  KezSceneObject_transform(copy, transform);
  *transformedObject = copy;
}

}  // extern "C"

#pragma once
// The scene-object record, shared by the scene-object and layer sources.
#include "KezSceneObject.h"

struct _KezSceneObject {
  KezSceneObjectSubType type;
  uint64_t id;
  KezText name;
  KezTransform transform;
  KezMesh mesh;
  KezShader shader;
  bool isRealSize;
  bool preservePhysicalSize;
  KezBlendMode blendMode;

  // Per-kind fields: only those of the object's kind are meaningful.
  KezList_KezSceneObject childObjects;  // group

  float cameraFieldOfView;
  float cameraWidth;
  float cameraDistanceMin;
  float cameraDistanceMax;
  float cameraConfocalDistance;
  float cameraIntraocularDistance;
  float cameraVignetteWidth;
  float cameraVignetteSharpness;

  KezColor lightColor;
  float lightBrightness;
  float lightRange;
  float lightCone;
  float lightSharpness;

  KezText text;
  KezFont textFont;
  bool textScaleWithScene;
  float textWrapWidth;
};

namespace kez::sceneobject {

inline bool isCamera(KezSceneObjectSubType type) {
  return type >= KezSceneObjectSubType_PerspectiveCamera && type <= KezSceneObjectSubType_FisheyeCamera;
}
inline bool isLight(KezSceneObjectSubType type) {
  return type >= KezSceneObjectSubType_AmbientLight && type <= KezSceneObjectSubType_Spotlight;
}
/// The JSON name of a kind ("empty" for a kind outside the table).
const char *typeName(KezSceneObjectSubType type);

}  // namespace kez::sceneobject

// Camera projection of the scene renderer.
#include <cmath>
#include <cstring>

#include "KezHeap.h"
#include "KezSceneRendererInternal.h"
#include "KezTransform.h"

namespace {

// Turns a camera object and a viewport size into a column-major projection matrix and the inverse
// of the camera's transform. The renderer's own function passes in its camera and viewport and
// stores both results in its record. Cameras look down negative z, and field of view and width are
// horizontal, so the aspect ratio scales y alone.
const float pi = 3.14159274f;

/// The fisheye set-up (equidistant): the frame's half width spans half the horizontal field of
/// view; the scene shaders' fisheye path reads [0][0], [1][1] and the depth terms.
void setUpFisheye(float m[16], float fieldOfView, float aspect, float n, float f) {
  float halfAngle = fieldOfView * pi / 180.f * 0.5f;
  // Negating the test also catches NaN, so a zero, negative or undefined angle becomes a half
  // angle of 90 degrees and the divisions below stay finite.
  if (!(halfAngle > 0)) halfAngle = pi * 0.5f;
  m[0] = 1.f / halfAngle;
  m[5] = aspect / halfAngle;
  m[10] = (n + f) / (n - f);
  m[11] = -1;
  m[14] = n * (2 * f) / (n - f);
}

}  // namespace

extern "C" bool KezSceneRenderer_computeProjection(KezSceneObject camera, unsigned int width, unsigned int height,
                                                   bool useLeftCamera, float projectionMatrix[16],
                                                   float cameraMatrixInverse[16]) {
  const float n = KezSceneObject_getCameraDistanceMin(camera);
  const float f = KezSceneObject_getCameraDistanceMax(camera);
  const float a = (float)width / (float)height;
  const float t = tanf(KezSceneObject_getCameraFieldOfView(camera) * pi / 180.f * 0.5f);
  float m[16] = {};
  bool known = true;
  KezSceneObjectSubType type = KezSceneObject_getType(camera);
  switch (type) {
    case KezSceneObjectSubType_PerspectiveCamera:
      m[0] = 1.f / t;
      m[5] = a / t;
      // With w = -z from m[11], m[10] and m[14] map z = -n to -1 and z = -f to 1. For n = 1 and f
      // = 3 they are -2 and -3, so z = -3 gives 6 - 3 = 3, divided by w = 3.
      m[10] = (n + f) / (n - f);
      m[11] = -1;
      m[14] = n * (2 * f) / (n - f);
      m[15] = 0;
      break;
    case KezSceneObjectSubType_StereoCamera: {
      const float d = KezSceneObject_getCameraIntraocularDistance(camera);
      const float c = KezSceneObject_getCameraConfocalDistance(camera);
      const float e = useLeftCamera ? 1.f : -1.f;
      // The factor n cancels again in m[8]; e flips the sign of both m[8] and m[12] between the
      // eyes.
      const float shift = e * (n * (d * 0.5f)) / c;
      m[0] = 1.f / t;
      m[5] = a / t;
      m[8] = 2 * shift / (a * n * t);
      m[10] = (n + f) / (n - f);
      m[11] = -1;
      m[12] = d * e * 0.5f;
      m[14] = n * (2 * f) / (n - f);
      m[15] = 0;
      break;
    }
    case KezSceneObjectSubType_OrthographicCamera: {
      const float halfWidth = KezSceneObject_getCameraWidth(camera) * 0.5f;
      m[0] = 1.f / halfWidth;
      m[5] = a / halfWidth;
      m[10] = -2.f / (f - n);
      m[14] = -(n + f) / (f - n);
      m[15] = 1;
      break;
    }
    case KezSceneObjectSubType_FisheyeCamera:
      setUpFisheye(m, KezSceneObject_getCameraFieldOfView(camera), a, n, f);
      break;
    default:
      KEZ_LOG("Unknown type %d", (int)type);
      known = false;
      break;
  }
  // An unknown camera type leaves the caller's projection as it was, but the inverse below is
  // still written.
  if (known) memcpy(projectionMatrix, m, sizeof m);
  float matrix[16];
  KezTransform_getMatrix(KezSceneObject_getTransform(camera), matrix);
  KezTransform_invertMatrix4x4(matrix, cameraMatrixInverse);
  return known;
}

void KezSceneRenderer_regenerateProjectionMatrixInternal(KezSceneRendererInternal *r) {
  // A zero-sized viewport has no aspect ratio; its render fails anyway.
  if (!r->viewportWidth || !r->viewportHeight) return;
  KezSceneRenderer_computeProjection(r->camera, r->viewportWidth, r->viewportHeight, r->useLeftCamera,
                                     r->projectionMatrix, r->cameraMatrixInverse);
}

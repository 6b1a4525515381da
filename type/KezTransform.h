#pragma once
/**
 * KezTransform: a translation, a rotation and a scale that place a scene object in 3D space,
 * together with the values the rotation was made from (Euler angles, a quaternion, or a
 * target to look at). Also the 4×4 matrix operations that scene objects, layers and renderers
 * share.
 *
 * Matrices are 16 floats in column-major order (elements 12-14 the translation); a 3×3
 * rotation is 9 floats, also column-major.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezRectangle.h"
#include "KezTransform2d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  KezTransformTypeEuler = 0,
  KezTransformTypeQuaternion = 1,
  KezTransformTypeTargeted = 2,
} KezTransformType;

typedef struct {
  KezPoint3d translation;  ///< for the target form, the object's position
  float rotation[9];       ///< kept in step with the source values by every maker
  KezPoint3d scale;
  KezTransformType type;
  KezPoint3d eulerRotation;       ///< radians about X, Y and Z (type 0)
  KezPoint4d quaternionRotation;  ///< unit length (type 1)
  KezPoint3d target;              ///< type 2
  KezPoint3d upDirection;         ///< type 2
} KezTransform;

extern const char *KezTransform__moduleDetails;

// ---- Makers

KezTransform KezTransform_makeIdentity(void);
KezTransform KezTransform_makeEuler(KezPoint3d translation, KezPoint3d eulerRotation, KezPoint3d scale);
/// The quaternion is normalised (a zero or non-finite quaternion counts as the identity).
KezTransform KezTransform_makeQuaternion(KezPoint3d translation, KezPoint4d quaternion, KezPoint3d scale);
/// Looks from position towards target: the Z axis points from the target to the position.
/// Degenerate input (target at the position, up parallel to the view) picks a fallback axis.
KezTransform KezTransform_makeFromTarget(KezPoint3d position, KezPoint3d target, KezPoint3d upDirection);
/// A quaternion transform with the translation, scale and rotation of the matrix.
KezTransform KezTransform_makeFromMatrix4x4(const float matrix[16]);
KezTransform KezTransform_makeFrom2d(KezTransform2d transform2d);
KezTransform2d KezTransform_get2d(KezTransform transform);
/// The transform that applies a and then b (always of quaternion type).
KezTransform KezTransform_composite(KezTransform a, KezTransform b);

// ---- Queries

void KezTransform_getMatrix(KezTransform transform, float matrix[16]);
/// Euler angles: the source angles for type 0, else converted from the rotation's quaternion.
KezPoint3d KezTransform_getEuler(KezTransform transform);
/// The quaternion: the source quaternion for type 1, from the angles for type 0, and from the
/// stored rotation for type 2.
KezPoint4d KezTransform_getQuaternion(KezTransform transform);
/// The unit X axis rotated by the rotation.
KezPoint3d KezTransform_getDirection(KezTransform transform);
KezPoint3d KezTransform_transform_KezPoint3d(KezPoint3d point, KezTransform transform);
KezPoint2d KezTransform_transform_KezPoint2d(KezPoint2d point, KezTransform transform);
/// The axis-aligned rectangle bounding the four transformed corners.
KezRectangle KezTransform_transformRectangle(const float matrix[16], KezRectangle rectangle);
/// The model matrix that draws an image quad at a whole number of screen pixels.
void KezTransform_getBillboardMatrix(unsigned long imageWidth, unsigned long imageHeight, double imageScaleFactor,
                                     bool preservePhysicalSize, double translationX, double translationY,
                                     int viewportWidth, int viewportHeight, double backingScaleFactor,
                                     KezPoint2d firstVertexPosition, float billboardMatrix[16]);

// ---- Matrix operations

/// R = Rz(z) × Ry(y) × Rx(x).
void KezTransform_rotationMatrixFromEuler(KezPoint3d eulerRotation, float rotation[9]);
void KezTransform_rotationMatrixFromQuaternion(KezPoint4d quaternion, float rotation[9]);
/// out = b × a (a applies first). out may be a or b.
void KezTransform_multiplyMatrices4x4(const float a[16], const float b[16], float out[16]);
/// The inverse of a rotation × scale + translation matrix; a zero column gives a zero row.
void KezTransform_invertMatrix4x4(const float matrix[16], float out[16]);
/// The quaternion of the rotation whose columns are basis[0] (X), basis[1] (Y), basis[2] (Z).
KezPoint4d KezTransform_quaternionFromBasis(const KezPoint3d basis[3]);

/// The 3×3 part of the matrix times the point, plus the translation.
static inline KezPoint3d KezTransform_transformPoint(const float m[16], KezPoint3d p) {
  KezPoint3d r = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                  m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
  return r;
}

/// The 3×3 part of the matrix times the vector.
static inline KezPoint3d KezTransform_transformVector(const float m[16], KezPoint3d v) {
  KezPoint3d r = {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
                  m[2] * v.x + m[6] * v.y + m[10] * v.z};
  return r;
}

static inline void KezTransform_copyMatrix4x4(const float source[16], float destination[16]) {
  for (int i = 0; i < 16; ++i) destination[i] = source[i];
}

// ---- Type operations

/// "identity", or an object with "translation", "scale" and one of "eulerRotation",
/// "quaternionRotation" or "target" (with "upDirection"). A missing scale reads as (1, 1, 1).
KezTransform KezTransform_makeFromJson(struct json_object *js);
struct json_object *KezTransform_getJson(KezTransform value);
char *KezTransform_getSummary(KezTransform value);
KezTransform KezTransform_makeFromString(const char *str);
char *KezTransform_getString(KezTransform value);
void KezTransform_retain(KezTransform value);
void KezTransform_release(KezTransform value);

#ifdef __cplusplus
}
#endif

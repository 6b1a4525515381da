#pragma once
/**
 * KezTransform2d: the flat transform of 2D layers: a translation, a rotation about the Z axis
 * (radians) and a scale. JSON: "identity", or {"translation": [x, y], "rotation": r,
 * "scale": [x, y]}.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezReal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  KezPoint2d translation;
  KezReal rotation;
  KezPoint2d scale;
} KezTransform2d;

extern const char *KezTransform2d__moduleDetails;

/// Translation (0, 0), rotation 0, scale (1, 1).
KezTransform2d KezTransform2d_makeIdentity(void);
KezTransform2d KezTransform2d_make(KezPoint2d translation, KezReal rotation, KezPoint2d scale);
/// The point transformed by the 3D form of the transform (KezTransform_makeFrom2d).
KezPoint2d KezTransform2d_transform_KezPoint2d(KezPoint2d point, KezTransform2d transform);
KezPoint3d KezTransform2d_transform_KezPoint3d(KezPoint3d point, KezTransform2d transform);

/// "rotation" (default 0), "translation" (default (0, 0)), "scale" (default (1, 1)); anything
/// that is no object gives the identity.
KezTransform2d KezTransform2d_makeFromJson(struct json_object *js);
struct json_object *KezTransform2d_getJson(KezTransform2d value);
char *KezTransform2d_getSummary(KezTransform2d value);
KezTransform2d KezTransform2d_makeFromString(const char *str);
char *KezTransform2d_getString(KezTransform2d value);
void KezTransform2d_retain(KezTransform2d value);
void KezTransform2d_release(KezTransform2d value);

#ifdef __cplusplus
}
#endif

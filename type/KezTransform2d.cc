/*
 * Converts the flat 2D transform to and from JSON, text and a readable summary, and applies it to
 * points. Point transforms hold no maths of their own: they build the 3D form and let the
 * KezTransform functions do the work. Reading starts from the identity and overwrites the members
 * it finds, while writing collapses a near-identity to the string "identity", which the reader
 * turns back into the identity because it is no object.
 */
#include "KezTransform2d.h"

#include <cmath>
#include <cstdlib>

#include "KezText.h"
#include "KezTransform.h"
#include "KezTypeCommon.h"

namespace {

// The tolerance is absolute, and the rotation is compared as stored, not reduced by whole turns,
// so a rotation of 2π is not an identity. KezTransform2d_getJson relies on this test, so a
// translation of 0.000001 is written as "identity" and reads back as 0.
bool isIdentity(const KezTransform2d &t) {
  return fabsf(t.translation.x) < 1e-5f && fabsf(t.translation.y) < 1e-5f && fabsf(t.scale.x - 1) < 1e-5f &&
         fabsf(t.scale.y - 1) < 1e-5f && fabs(t.rotation) < 1e-5;
}

// The fallback serves values that are no array. In a short array the missing elements read as 0,
// so [5] gives (5, 0), and elements after the second are ignored.
KezPoint2d readPoint2(struct json_object *js, KezPoint2d fallback) {
  if (KezType_jsonType(js) != json_type_array) return fallback;
  size_t count = json_object_array_length(js);
  float c[2] = {0, 0};
  for (size_t i = 0; i < 2 && i < count; ++i) c[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
  return KezPoint2d_make(c[0], c[1]);
}

// json_object_array_add takes over the new numbers, so releasing the array releases them too.
struct json_object *writePoint2(KezPoint2d p) {
  struct json_object *array = json_object_new_array();
  json_object_array_add(array, json_object_new_double(p.x));
  json_object_array_add(array, json_object_new_double(p.y));
  return array;
}

}  // namespace

extern "C" {

const char *KezTransform2d__moduleDetails =
    "{\"title\":\"2D Transform\",\"description\":\"A 2D transformation (translation, rotation, scale).\","
    "\"keywords\":[\"matrix\",\"rotation\",\"scale\",\"translation\",],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezPoint2d\",\"KezReal\",\"KezText\",\"KezTransform\"]}";

KezTransform2d KezTransform2d_makeIdentity(void) {
  return KezTransform2d_make(KezPoint2d_make(0, 0), 0, KezPoint2d_make(1, 1));
}

KezTransform2d KezTransform2d_make(KezPoint2d translation, KezReal rotation, KezPoint2d scale) {
  KezTransform2d t = {translation, rotation, scale};
  return t;
}

KezPoint2d KezTransform2d_transform_KezPoint2d(KezPoint2d point, KezTransform2d transform) {
  return KezTransform_transform_KezPoint2d(point, KezTransform_makeFrom2d(transform));
}

KezPoint3d KezTransform2d_transform_KezPoint3d(KezPoint3d point, KezTransform2d transform) {
  return KezTransform_transform_KezPoint3d(point, KezTransform_makeFrom2d(transform));
}

KezTransform2d KezTransform2d_makeFromJson(struct json_object *js) {
  KezTransform2d t = KezTransform2d_makeIdentity();
  if (KezType_jsonType(js) != json_type_object) return t;
  struct json_object *member;
  if (json_object_object_get_ex(js, "rotation", &member)) t.rotation = json_object_get_double(member);
  if (json_object_object_get_ex(js, "translation", &member)) t.translation = readPoint2(member, KezPoint2d_make(0, 0));
  if (json_object_object_get_ex(js, "scale", &member)) t.scale = readPoint2(member, KezPoint2d_make(1, 1));
  return t;
}

struct json_object *KezTransform2d_getJson(KezTransform2d t) {
  if (isIdentity(t)) return json_object_new_string("identity");
  struct json_object *json = json_object_new_object();
  json_object_object_add(json, "translation", writePoint2(t.translation));
  json_object_object_add(json, "rotation", json_object_new_double(t.rotation));
  json_object_object_add(json, "scale", writePoint2(t.scale));
  return json;
}

char *KezTransform2d_getSummary(KezTransform2d t) {
  if (isIdentity(t)) return KezText_format("identity transform (no change)");
  // The stored angle is in radians and shown in degrees: 1.5708 prints as about 90.
  return KezText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
                        t.translation.x, t.translation.y, t.rotation * 180 / M_PI, t.scale.x, t.scale.y);
}

KezTransform2d KezTransform2d_makeFromString(const char *str) {
  return kez::readString<KezTransform2d, KezTransform2d_makeFromJson>(str);
}

char *KezTransform2d_getString(KezTransform2d value) { return KezType_jsonToString(KezTransform2d_getJson(value)); }
// The struct holds plain numbers and owns no heap memory, so there is nothing to count.
void KezTransform2d_retain(KezTransform2d) {}
void KezTransform2d_release(KezTransform2d) {}

}  // extern "C"

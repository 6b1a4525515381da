/*
 * Computes with boxes stored as centre and size, and converts them to and from JSON and text. JSON
 * and comparison work is passed on to the 2D point functions for each member, and text goes
 * through the JSON form both ways. Intersection and union turn the boxes into edges, pick the
 * inner or outer ones, and turn the result back into centre and size.
 */
#include "KezRectangle.h"

#include <algorithm>
#include <cstdlib>

#include "KezText.h"
#include "KezTypeCommon.h"

namespace {

struct Edges {
  float left, right, bottom, top;
};

// Each edge computed in double and stored as float.
Edges edges(KezRectangle r) {
  return {(float)((double)r.center.x - (double)r.size.x * 0.5), (float)((double)r.center.x + (double)r.size.x * 0.5),
          (float)((double)r.center.y - (double)r.size.y * 0.5), (float)((double)r.center.y + (double)r.size.y * 0.5)};
}

}  // namespace

extern "C" {

const char *KezRectangle__moduleDetails =
    "{\"title\":\"Rectangle\",\"description\":\"A 2-dimensional axis-aligned box.\","
    "\"keywords\":[\"coordinate\",\"point\",\"size\",\"box\",\"square\",],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezPoint2d\",\"KezReal\",\"KezText\"]}";

KezRectangle KezRectangle_makeFromJson(struct json_object *js) {
  KezRectangle r = {{0, 0}, {0, 0}};
  struct json_object *member;
  if ((member = KezType_getMember(js, "center", nullptr))) r.center = KezPoint2d_makeFromJson(member);
  if ((member = KezType_getMember(js, "size", nullptr))) r.size = KezPoint2d_makeFromJson(member);
  return r;
}

struct json_object *KezRectangle_getJson(KezRectangle value) {
  struct json_object *json = json_object_new_object();
  // json_object_object_add takes over the reference to the new point object, so nothing is
  // released here.
  json_object_object_add(json, "center", KezPoint2d_getJson(value.center));
  json_object_object_add(json, "size", KezPoint2d_getJson(value.size));
  return json;
}

char *KezRectangle_getSummary(KezRectangle value) {
  return KezText_format("%g×%g @ %g,%g", value.size.x, value.size.y, value.center.x, value.center.y);
}

KezRectangle KezRectangle_makeFromString(const char *str) {
  return kez::readString<KezRectangle, KezRectangle_makeFromJson>(str);
}

char *KezRectangle_getString(KezRectangle value) { return KezType_jsonToString(KezRectangle_getJson(value)); }

bool KezRectangle_areEqual(KezRectangle a, KezRectangle b) {
  return KezPoint2d_areEqual(a.center, b.center) && KezPoint2d_areEqual(a.size, b.size);
}

bool KezRectangle_isLessThan(KezRectangle a, KezRectangle b) {
  if (KezPoint2d_isLessThan(a.center, b.center)) return true;
  // Without this test a rectangle with the greater centre but the smaller size would count as
  // less, and the order would contradict itself.
  if (KezPoint2d_isLessThan(b.center, a.center)) return false;
  return KezPoint2d_isLessThan(a.size, b.size);
}

void KezRectangle_retain(KezRectangle) {}
void KezRectangle_release(KezRectangle) {}

bool KezRectangle_isPointInside(KezRectangle r, KezPoint2d p) {
  // Both ends are inclusive, so a rectangle of size zero still contains its own centre.
  return r.center.x - r.size.x / 2 <= p.x && p.x <= r.center.x + r.size.x / 2 && r.center.y - r.size.y / 2 <= p.y &&
         p.y <= r.center.y + r.size.y / 2;
}

KezRectangle KezRectangle_intersection(KezRectangle a, KezRectangle b) {
  Edges ea = edges(a), eb = edges(b);
  const float tolerance = 1e-5f;
  // Boxes meeting at x = 1 give 1.00001 > 1 and count as apart. An overlap thinner than the
  // tolerance is dropped in the same way.
  if (eb.left + tolerance > ea.right || ea.left + tolerance > eb.right || eb.bottom + tolerance > ea.top ||
      ea.bottom + tolerance > eb.top)
    return KezRectangle_make(0, 0, 0, 0);
  // The inner edges bound the overlap. Boxes 2 wide centred at x = 0 and x = 1 span -1 to 1 and 0
  // to 2, so the result runs from 0 to 1: centre 0.5, width 1.
  float left = std::max(ea.left, eb.left), right = std::min(ea.right, eb.right);
  float bottom = std::max(ea.bottom, eb.bottom), top = std::min(ea.top, eb.top);
  return KezRectangle_make((left + right) * 0.5f, (bottom + top) * 0.5f, right - left, top - bottom);
}

KezRectangle KezRectangle_union(KezRectangle a, KezRectangle b) {
  // The outer edges stay in double until the final casts. Boxes 2 wide at x = 0 and x = 4 give -1
  // and 5: centre 2, width 6. A zero-sized box still counts as a point at its centre and can
  // stretch the result.
  double left = std::min((double)a.center.x - a.size.x * 0.5, (double)b.center.x - b.size.x * 0.5);
  double right = std::max((double)a.center.x + a.size.x * 0.5, (double)b.center.x + b.size.x * 0.5);
  double bottom = std::min((double)a.center.y - a.size.y * 0.5, (double)b.center.y - b.size.y * 0.5);
  double top = std::max((double)a.center.y + a.size.y * 0.5, (double)b.center.y + b.size.y * 0.5);
  return KezRectangle_make((float)((left + right) * 0.5), (float)((bottom + top) * 0.5), (float)(right - left),
                           (float)(top - bottom));
}

}  // extern "C"

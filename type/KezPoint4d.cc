/*
 * Exposes the four-float point as C functions on top of the shared point template. The description
 * below tells the template how to unpack, rebuild and list the points, and the template then
 * treats w like the other components in comparisons, averages and random draws. Text input and
 * output both go through the JSON functions, while the summary is formatted directly.
 */
#include "KezPoint4d.h"

#include <cmath>

#include "KezList_KezPoint4d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

struct Description {
  using Point = KezPoint4d;
  using List = KezList_KezPoint4d;
  // Sizes the template's local arrays, so toArray must fill exactly this many floats and fromArray
  // may read no more.
  static constexpr int n = 4;
  // Object members are read with KezReal_makeFromJson and components written with KezReal_getJson.
  static constexpr bool plainJson = false;
  static void toArray(Point p, float *c) {
    c[0] = p.x;
    c[1] = p.y;
    c[2] = p.z;
    c[3] = p.w;
  }
  static Point fromArray(const float *c) { return KezPoint4d_make(c[0], c[1], c[2], c[3]); }
  static const Point *listData(List list) { return KezListGetData_KezPoint4d(list); }
  static uint64_t listCount(List list) { return KezListGetCount_KezPoint4d(list); }
};

using Ops = kez::point::Module<Description>;

}  // namespace

extern "C" {

const char *KezPoint4d__moduleDetails =
    "{\"title\":\"4D Point\",\"description\":\"A floating-point 4-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint4d\",\"KezReal\",\"KezText\"]}";

// Missing components become 0: the array [1, 2] gives (1, 2, 0, 0).
KezPoint4d KezPoint4d_makeFromJson(struct json_object *js) { return Ops::makeFromJson(js); }
struct json_object *KezPoint4d_getJson(KezPoint4d value) { return Ops::getJson(value); }

char *KezPoint4d_getSummary(KezPoint4d value) { return KezText_format("%g, %g, %g, %g", (double)value.x, (double)value.y, (double)value.z, (double)value.w); }

KezPoint4d KezPoint4d_makeFromString(const char *str) { return kez::readString<KezPoint4d, KezPoint4d_makeFromJson>(str); }
char *KezPoint4d_getString(KezPoint4d value) { return KezType_jsonToString(KezPoint4d_getJson(value)); }

bool KezPoint4d_areEqual(KezPoint4d a, KezPoint4d b) { return Ops::areEqual(a, b); }

// w decides only when x, y and z all tie.
bool KezPoint4d_isLessThan(KezPoint4d a, KezPoint4d b) { return Ops::isLessThan(a, b); }

void KezPoint4d_retain(KezPoint4d) {}
void KezPoint4d_release(KezPoint4d) {}

// Both bounds are inclusive, and a NaN in the point or a bound gives false.
bool KezPoint4d_isWithinRange(KezPoint4d point, KezPoint4d minimum, KezPoint4d maximum) { return Ops::isWithinRange(point, minimum, maximum); }

bool KezPoint4d_areEqualListWithinTolerance(KezList_KezPoint4d list, KezPoint4d tolerance) {
  return Ops::areEqualListWithinTolerance(list, tolerance);
}

KezPoint4d KezPoint4d_minList(KezList_KezPoint4d list, uint64_t *index) { return Ops::extremeList<true>(list, index); }
// Only a strictly greater item replaces the current best, so among equal points the first one's
// index is reported.
KezPoint4d KezPoint4d_maxList(KezList_KezPoint4d list, uint64_t *index) { return Ops::extremeList<false>(list, index); }
KezPoint4d KezPoint4d_average(KezList_KezPoint4d list) { return Ops::averageList(list); }

KezPoint4d KezPoint4d_random(KezPoint4d minimum, KezPoint4d maximum) {
  return Ops::random(minimum, maximum, [](float lo, float hi) { return KezReal_random(lo, hi); });
}

KezPoint4d KezPoint4d_randomWithState(unsigned short state[3], KezPoint4d minimum, KezPoint4d maximum) {
  // Components are drawn in the order x, y, z, w, so changing that order would change which draw
  // each one gets.
  return Ops::random(minimum, maximum, [state](float lo, float hi) { return KezReal_randomWithState(state, lo, hi); });
}

}  // extern "C"

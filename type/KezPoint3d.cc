/*
 * Binds the three-float point to the shared point template, which does the arithmetic, ordering
 * and JSON work on plain float arrays. The functions below are thin C entry points that pass
 * structs by value. The struct is padded to 16 bytes, so list access steps over a fourth float
 * that holds no component.
 */
#include "KezPoint3d.h"

#include <cmath>

#include "KezList_KezPoint3d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

struct Description {
  using Point = KezPoint3d;
  using List = KezList_KezPoint3d;
  static constexpr int n = 3;
  // Selects json-c's own double conversion for object members and for output, in place of the
  // KezReal functions. Arrays and strings are read the same way with either setting.
  static constexpr bool plainJson = true;
  static void toArray(Point p, float *c) {
    c[0] = p.x;
    c[1] = p.y;
    c[2] = p.z;
  }
  static Point fromArray(const float *c) { return KezPoint3d_make(c[0], c[1], c[2]); }
  // The stride is 16 / 4 = 4 floats although n is 3: the second item is read from floats 4, 5 and
  // 6, and float 7 is skipped.
  static const Point *listData(List list) { return KezListGetData_KezPoint3d(list); }
  static uint64_t listCount(List list) { return KezListGetCount_KezPoint3d(list); }
};

using Ops = kez::point::Module<Description>;

}  // namespace

extern "C" {

const char *KezPoint3d__moduleDetails =
    "{\"title\":\"3D Point\",\"description\":\"A floating-point 3-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint3d\",\"KezBoolean\",\"KezReal\",\"KezText\"]}";

KezPoint3d KezPoint3d_makeFromJson(struct json_object *js) { return Ops::makeFromJson(js); }
// Components are widened to double, so 0.1f is written as about 0.10000000149.
struct json_object *KezPoint3d_getJson(KezPoint3d value) { return Ops::getJson(value); }

char *KezPoint3d_getSummary(KezPoint3d value) { return KezText_format("%g, %g, %g", (double)value.x, (double)value.y, (double)value.z); }

KezPoint3d KezPoint3d_makeFromString(const char *str) { return kez::readString<KezPoint3d, KezPoint3d_makeFromJson>(str); }
char *KezPoint3d_getString(KezPoint3d value) { return KezType_jsonToString(KezPoint3d_getJson(value)); }

bool KezPoint3d_areEqual(KezPoint3d a, KezPoint3d b) { return Ops::areEqual(a, b); }

bool KezPoint3d_isLessThan(KezPoint3d a, KezPoint3d b) { return Ops::isLessThan(a, b); }

// Empty because the value holds only floats and owns nothing.
void KezPoint3d_retain(KezPoint3d) {}
void KezPoint3d_release(KezPoint3d) {}

bool KezPoint3d_isWithinRange(KezPoint3d point, KezPoint3d minimum, KezPoint3d maximum) { return Ops::isWithinRange(point, minimum, maximum); }

// Tests the total spread, not neighbours: x values 0, 1, 2 with tolerance 1 give false.
bool KezPoint3d_areEqualListWithinTolerance(KezList_KezPoint3d list, KezPoint3d tolerance) {
  return Ops::areEqualListWithinTolerance(list, tolerance);
}

KezPoint3d KezPoint3d_minList(KezList_KezPoint3d list, uint64_t *index) { return Ops::extremeList<true>(list, index); }
KezPoint3d KezPoint3d_maxList(KezList_KezPoint3d list, uint64_t *index) { return Ops::extremeList<false>(list, index); }
KezPoint3d KezPoint3d_average(KezList_KezPoint3d list) { return Ops::averageList(list); }

KezPoint3d KezPoint3d_random(KezPoint3d minimum, KezPoint3d maximum) {
  return Ops::random(minimum, maximum, [](float lo, float hi) { return KezReal_random(lo, hi); });
}

KezPoint3d KezPoint3d_randomWithState(unsigned short state[3], KezPoint3d minimum, KezPoint3d maximum) {
  return Ops::random(minimum, maximum, [state](float lo, float hi) { return KezReal_randomWithState(state, lo, hi); });
}

}  // extern "C"

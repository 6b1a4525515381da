/*
 * Implements the two-float point by describing its layout to the shared point template and
 * forwarding nearly all operations to it. Values are unpacked into a float array, handled by
 * position and packed again. Equality is the exception and is computed here, with its own float
 * tolerance.
 */
#include "KezPoint2d.h"

#include <cmath>

#include "KezList_KezPoint2d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

// Compile-time description read by Module; toArray and fromArray must use the same order, since
// position 0 is also what JSON calls "x".
struct Description {
  using Point = KezPoint2d;
  using List = KezList_KezPoint2d;
  static constexpr int n = 2;
  static constexpr bool plainJson = false;
  static void toArray(Point p, float *c) {
    c[0] = p.x;
    c[1] = p.y;
  }
  static Point fromArray(const float *c) { return KezPoint2d_make(c[0], c[1]); }
  // Items are read as raw floats, sizeof(KezPoint2d) / sizeof(float) = 2 apart.
  static const Point *listData(List list) { return KezListGetData_KezPoint2d(list); }
  static uint64_t listCount(List list) { return KezListGetCount_KezPoint2d(list); }
};

using Ops = kez::point::Module<Description>;

}  // namespace

extern "C" {

const char *KezPoint2d__moduleDetails =
    "{\"title\":\"2D Point\",\"description\":\"A floating-point 2-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint2d\",\"KezReal\",\"KezText\"]}";

KezPoint2d KezPoint2d_makeFromJson(struct json_object *js) { return Ops::makeFromJson(js); }
struct json_object *KezPoint2d_getJson(KezPoint2d value) { return Ops::getJson(value); }

// %g keeps six significant digits, so 1234567 shows as 1.23457e+06; the summary can't restore the
// exact value.
char *KezPoint2d_getSummary(KezPoint2d value) { return KezText_format("%g, %g", (double)value.x, (double)value.y); }

KezPoint2d KezPoint2d_makeFromString(const char *str) { return kez::readString<KezPoint2d, KezPoint2d_makeFromJson>(str); }
char *KezPoint2d_getString(KezPoint2d value) { return KezType_jsonToString(KezPoint2d_getJson(value)); }

bool KezPoint2d_areEqual(KezPoint2d a, KezPoint2d b) {
  float x[2], y[2];
  Description::toArray(a, x);
  Description::toArray(b, y);
  for (int i = 0; i < 2; ++i) {
    // Subtracted in float: 1 and 1.00002 differ by about 2e-5 and are unequal.
    float d = fabsf(x[i] - y[i]);
    // Written as a negated "less than" so that a NaN difference also returns false.
    if (!(d < 1e-5f)) return false;
  }
  return true;
}

bool KezPoint2d_isLessThan(KezPoint2d a, KezPoint2d b) { return Ops::isLessThan(a, b); }

void KezPoint2d_retain(KezPoint2d) {}
void KezPoint2d_release(KezPoint2d) {}

bool KezPoint2d_isWithinRange(KezPoint2d point, KezPoint2d minimum, KezPoint2d maximum) { return Ops::isWithinRange(point, minimum, maximum); }

bool KezPoint2d_areEqualListWithinTolerance(KezList_KezPoint2d list, KezPoint2d tolerance) {
  return Ops::areEqualListWithinTolerance(list, tolerance);
}

// Returns a whole item, not separate component minima: (3, 1), (1, 9), (1, 2) gives (1, 2) and
// index 3.
KezPoint2d KezPoint2d_minList(KezList_KezPoint2d list, uint64_t *index) { return Ops::extremeList<true>(list, index); }
KezPoint2d KezPoint2d_maxList(KezList_KezPoint2d list, uint64_t *index) { return Ops::extremeList<false>(list, index); }
KezPoint2d KezPoint2d_average(KezList_KezPoint2d list) { return Ops::averageList(list); }

KezPoint2d KezPoint2d_random(KezPoint2d minimum, KezPoint2d maximum) {
  return Ops::random(minimum, maximum, [](float lo, float hi) { return KezReal_random(lo, hi); });
}

KezPoint2d KezPoint2d_randomWithState(unsigned short state[3], KezPoint2d minimum, KezPoint2d maximum) {
  // The lambda captures the pointer, so each component's draw receives the caller's own state
  // array.
  return Ops::random(minimum, maximum, [state](float lo, float hi) { return KezReal_randomWithState(state, lo, hi); });
}

}  // extern "C"

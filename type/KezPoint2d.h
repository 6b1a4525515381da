#pragma once
/**
 * KezPoint2d: a vector of 2 floats (x, y). Lists of points
 * store them contiguously at this size. Default (0, 0).
 *
 * JSON: read from an array (2 items by position), a string ("%g, %g"), or an object with
 * the members "x"/"X", "y"/"Y"; written as {"x", "y"} with the real writer (NaN as "nan").
 */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float x, y;
} KezPoint2d;

typedef void *KezList_KezPoint2d;

extern const char *KezPoint2d__moduleDetails;

static inline KezPoint2d KezPoint2d_make(float x, float y) {
  KezPoint2d p = {x, y};
  return p;
}

KezPoint2d KezPoint2d_makeFromJson(struct json_object *js);
struct json_object *KezPoint2d_getJson(KezPoint2d value);
/// "%g, %g".
char *KezPoint2d_getSummary(KezPoint2d value);
KezPoint2d KezPoint2d_makeFromString(const char *str);
char *KezPoint2d_getString(KezPoint2d value);
/// |a.c - b.c| < 1e-5 for every component, the difference taken in float (NaN is unequal).
bool KezPoint2d_areEqual(KezPoint2d a, KezPoint2d b);
/// Lexicographic, x first.
bool KezPoint2d_isLessThan(KezPoint2d a, KezPoint2d b);
void KezPoint2d_retain(KezPoint2d value);
void KezPoint2d_release(KezPoint2d value);

/// Whether minimum.c <= point.c <= maximum.c for every component c.
bool KezPoint2d_isWithinRange(KezPoint2d point, KezPoint2d minimum, KezPoint2d maximum);
/// True for fewer than 2 items; else whether, per component, the largest minus the smallest
/// item value is at most the tolerance's component.
bool KezPoint2d_areEqualListWithinTolerance(KezList_KezPoint2d list, KezPoint2d tolerance);
/// The smallest point (by KezPoint2d_isLessThan) and its 1-based position in *index (may be NULL);
/// an empty or NULL list gives the zero point and index 0.
KezPoint2d KezPoint2d_minList(KezList_KezPoint2d list, uint64_t *index);
KezPoint2d KezPoint2d_maxList(KezList_KezPoint2d list, uint64_t *index);
/// Component sums (float) / count; empty gives the zero point.
KezPoint2d KezPoint2d_average(KezList_KezPoint2d list);
/// Per component KezReal_random(minimum.c, maximum.c), x drawn first.
KezPoint2d KezPoint2d_random(KezPoint2d minimum, KezPoint2d maximum);
KezPoint2d KezPoint2d_randomWithState(unsigned short state[3], KezPoint2d minimum, KezPoint2d maximum);

/// Each component whose magnitude is below 1e-6 becomes 1e-6 with that component's sign.
static inline KezPoint2d KezPoint2d_makeNonzero(KezPoint2d p) {
  if (fabsf(p.x) < 1e-6f) p.x = copysignf(1e-6f, p.x);
  if (fabsf(p.y) < 1e-6f) p.y = copysignf(1e-6f, p.y);
  return p;
}

/// Per component, centre + s × n with s = the nonzero step and n = (a - centre) / s rounded to
/// the nearest integer (halfway away from zero) as a 32-bit integer; single precision except
/// for the rounding.
static inline KezPoint2d KezPoint2d_snap(KezPoint2d a, KezPoint2d centre, KezPoint2d step) {
  KezPoint2d s = KezPoint2d_makeNonzero(step);
  float qx = (a.x - centre.x) / s.x, qy = (a.y - centre.y) / s.y;
  double rx = round((double)qx), ry = round((double)qy);
  int32_t nx = rx != rx ? 0 : rx >= 2147483647.0 ? INT32_MAX : rx <= -2147483648.0 ? INT32_MIN : (int32_t)rx;
  int32_t ny = ry != ry ? 0 : ry >= 2147483647.0 ? INT32_MAX : ry <= -2147483648.0 ? INT32_MIN : (int32_t)ry;
  KezPoint2d result = {centre.x + s.x * (float)nx, centre.y + s.y * (float)ny};
  return result;
}

#ifdef __cplusplus
}
static_assert(sizeof(KezPoint2d) == 8, "points are stored in place in lists");
#endif

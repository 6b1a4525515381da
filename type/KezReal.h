#pragma once
/**
 * KezReal: a double. NaN and the infinities are valid values; their JSON forms are the
 * strings "nan", "inf" and "-inf". Two reals are equal within 1e-5, the tolerance every
 * real-valued field of the type library uses.
 */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double KezReal;
typedef void *KezList_KezReal;

extern const char *KezReal__moduleDetails;

/// NULL gives 0; numbers their value; anything else its text read with `atof` (so "nan",
/// "inf", "-inf" and "3.5" read as numbers, and other text as 0).
KezReal KezReal_makeFromJson(struct json_object *js);
struct json_object *KezReal_getJson(KezReal value);
/// "%.11g".
char *KezReal_getSummary(KezReal value);
KezReal KezReal_makeFromString(const char *str);
char *KezReal_getString(KezReal value);
/// False if either is NaN; infinities equal only to themselves; else |a - b| <= 1e-5.
bool KezReal_areEqual(KezReal a, KezReal b);
bool KezReal_isLessThan(KezReal a, KezReal b);
void KezReal_retain(KezReal value);
void KezReal_release(KezReal value);

bool KezReal_isWithinRange(KezReal value, KezReal minimum, KezReal maximum);
/// The smallest item (NaN items are never chosen) and its 1-based position in *index (may be
/// NULL); ties keep the first. Empty or NULL gives 0 and index 0; a list of only NaN gives
/// NaN and index 0.
KezReal KezReal_minList(KezList_KezReal list, uint64_t *index);
KezReal KezReal_maxList(KezList_KezReal list, uint64_t *index);
KezReal KezReal_average(KezList_KezReal list);
/// value folded into minimum .. maximum (the bounds are not swapped); a zero result is +0.
KezReal KezReal_wrap(KezReal value, KezReal minimum, KezReal maximum);
/// A uniform real between the bounds, both included.
KezReal KezReal_random(KezReal minimum, KezReal maximum);
KezReal KezReal_randomWithState(unsigned short state[3], KezReal minimum, KezReal maximum);
bool KezReal_areEqualListWithinTolerance(KezList_KezReal list, KezReal tolerance);

/// x, unless its magnitude is below 1e-6: then 1e-6 with the sign of x. NaN stays NaN.
static inline KezReal KezReal_makeNonzero(KezReal x) {
  if (fabs(x) < 1e-6) return copysign(1e-6, x);
  return x;
}

/// centre + s × n with s = KezReal_makeNonzero(step) and n = (a - centre) / s rounded to the
/// nearest integer (halfway away from zero), as a 32-bit integer (saturated; NaN gives 0).
static inline KezReal KezReal_snap(KezReal a, KezReal centre, KezReal step) {
  double s = KezReal_makeNonzero(step);
  double q = round((a - centre) / s);
  int32_t n = q != q ? 0 : q >= 2147483647.0 ? INT32_MAX : q <= -2147483648.0 ? INT32_MIN : (int32_t)q;
  return centre + s * n;
}

#ifdef __cplusplus
}
#endif

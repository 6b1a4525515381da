#pragma once
/**
 * KezPoint4d: a vector of 4 floats (x, y, z, w). Lists of points
 * store them contiguously at this size. Default (0, 0, 0, 0).
 *
 * JSON: read from an array (4 items by position), a string ("%g, %g, %g, %g"), or an object with
 * the members "x"/"X", "y"/"Y", "z"/"Z", "w"/"W"; written as {"x", "y", "z", "w"} with the real writer (NaN as "nan").
 */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((aligned(16))) {
  float x, y, z, w;
} KezPoint4d;

typedef void *KezList_KezPoint4d;

extern const char *KezPoint4d__moduleDetails;

static inline KezPoint4d KezPoint4d_make(float x, float y, float z, float w) {
  KezPoint4d p = {x, y, z, w};
  return p;
}

KezPoint4d KezPoint4d_makeFromJson(struct json_object *js);
struct json_object *KezPoint4d_getJson(KezPoint4d value);
/// "%g, %g, %g, %g".
char *KezPoint4d_getSummary(KezPoint4d value);
KezPoint4d KezPoint4d_makeFromString(const char *str);
char *KezPoint4d_getString(KezPoint4d value);
/// KezReal_areEqual on every component (<= 1e-5 in double).
bool KezPoint4d_areEqual(KezPoint4d a, KezPoint4d b);
/// Lexicographic, x first.
bool KezPoint4d_isLessThan(KezPoint4d a, KezPoint4d b);
void KezPoint4d_retain(KezPoint4d value);
void KezPoint4d_release(KezPoint4d value);

/// Whether minimum.c <= point.c <= maximum.c for every component c.
bool KezPoint4d_isWithinRange(KezPoint4d point, KezPoint4d minimum, KezPoint4d maximum);
/// True for fewer than 2 items; else whether, per component, the largest minus the smallest
/// item value is at most the tolerance's component.
bool KezPoint4d_areEqualListWithinTolerance(KezList_KezPoint4d list, KezPoint4d tolerance);
/// The smallest point (by KezPoint4d_isLessThan) and its 1-based position in *index (may be NULL);
/// an empty or NULL list gives the zero point and index 0.
KezPoint4d KezPoint4d_minList(KezList_KezPoint4d list, uint64_t *index);
KezPoint4d KezPoint4d_maxList(KezList_KezPoint4d list, uint64_t *index);
/// Component sums (float) / count; empty gives the zero point.
KezPoint4d KezPoint4d_average(KezList_KezPoint4d list);
/// Per component KezReal_random(minimum.c, maximum.c), x drawn first.
KezPoint4d KezPoint4d_random(KezPoint4d minimum, KezPoint4d maximum);
KezPoint4d KezPoint4d_randomWithState(unsigned short state[3], KezPoint4d minimum, KezPoint4d maximum);

#ifdef __cplusplus
}
static_assert(sizeof(KezPoint4d) == 16, "points are stored in place in lists");
#endif

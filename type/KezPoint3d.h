#pragma once
/**
 * KezPoint3d: a vector of 3 floats (x, y, z) stored as a four-float vector (16 bytes). Lists of points
 * store them contiguously at this size. Default (0, 0, 0).
 *
 * JSON: read from an array (3 items by position), a string ("%g, %g, %g"), or an object with
 * the members "x"/"X", "y"/"Y", "z"/"Z"; written as {"x", "y", "z"} with plain JSON numbers.
 */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __attribute__((aligned(16))) {
  float x, y, z;  // padded to a four-float vector by the alignment
} KezPoint3d;

typedef void *KezList_KezPoint3d;

extern const char *KezPoint3d__moduleDetails;

static inline KezPoint3d KezPoint3d_make(float x, float y, float z) {
  KezPoint3d p = {x, y, z};
  return p;
}

KezPoint3d KezPoint3d_makeFromJson(struct json_object *js);
struct json_object *KezPoint3d_getJson(KezPoint3d value);
/// "%g, %g, %g".
char *KezPoint3d_getSummary(KezPoint3d value);
KezPoint3d KezPoint3d_makeFromString(const char *str);
char *KezPoint3d_getString(KezPoint3d value);
/// KezReal_areEqual on every component (<= 1e-5 in double).
bool KezPoint3d_areEqual(KezPoint3d a, KezPoint3d b);
/// Lexicographic, x first.
bool KezPoint3d_isLessThan(KezPoint3d a, KezPoint3d b);
void KezPoint3d_retain(KezPoint3d value);
void KezPoint3d_release(KezPoint3d value);

/// Whether minimum.c <= point.c <= maximum.c for every component c.
bool KezPoint3d_isWithinRange(KezPoint3d point, KezPoint3d minimum, KezPoint3d maximum);
/// True for fewer than 2 items; else whether, per component, the largest minus the smallest
/// item value is at most the tolerance's component.
bool KezPoint3d_areEqualListWithinTolerance(KezList_KezPoint3d list, KezPoint3d tolerance);
/// The smallest point (by KezPoint3d_isLessThan) and its 1-based position in *index (may be NULL);
/// an empty or NULL list gives the zero point and index 0.
KezPoint3d KezPoint3d_minList(KezList_KezPoint3d list, uint64_t *index);
KezPoint3d KezPoint3d_maxList(KezList_KezPoint3d list, uint64_t *index);
/// Component sums (float) / count; empty gives the zero point.
KezPoint3d KezPoint3d_average(KezList_KezPoint3d list);
/// Per component KezReal_random(minimum.c, maximum.c), x drawn first.
KezPoint3d KezPoint3d_random(KezPoint3d minimum, KezPoint3d maximum);
KezPoint3d KezPoint3d_randomWithState(unsigned short state[3], KezPoint3d minimum, KezPoint3d maximum);

#ifdef __cplusplus
}
static_assert(sizeof(KezPoint3d) == 16, "points are stored in place in lists");
#endif

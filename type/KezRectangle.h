#pragma once
/**
 * KezRectangle: an axis-aligned 2D box given by its centre and size; its edges are
 * center ± size / 2. Default: centre (0, 0), size (0, 0).
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezPoint2d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  KezPoint2d center;
  KezPoint2d size;
} KezRectangle;

extern const char *KezRectangle__moduleDetails;

static inline KezRectangle KezRectangle_make(float centerX, float centerY, float width, float height) {
  KezRectangle r = {{centerX, centerY}, {width, height}};
  return r;
}

/// Members "center" and "size", each read as a 2D point; a missing member is (0, 0).
KezRectangle KezRectangle_makeFromJson(struct json_object *js);
struct json_object *KezRectangle_getJson(KezRectangle value);
/// "<width>×<height> @ <x>,<y>".
char *KezRectangle_getSummary(KezRectangle value);
KezRectangle KezRectangle_makeFromString(const char *str);
char *KezRectangle_getString(KezRectangle value);
bool KezRectangle_areEqual(KezRectangle a, KezRectangle b);
/// The centres first, then the sizes.
bool KezRectangle_isLessThan(KezRectangle a, KezRectangle b);
void KezRectangle_retain(KezRectangle value);
void KezRectangle_release(KezRectangle value);

/// Whether the point lies inside the rectangle, edges included.
bool KezRectangle_isPointInside(KezRectangle rectangle, KezPoint2d point);
/// The overlap; rectangles that only touch (within 1e-5) or are apart give the zero rectangle.
KezRectangle KezRectangle_intersection(KezRectangle a, KezRectangle b);
/// The smallest rectangle containing both.
KezRectangle KezRectangle_union(KezRectangle a, KezRectangle b);

#ifdef __cplusplus
}
static_assert(sizeof(KezRectangle) == 16, "rectangles are two 2D points");
#endif

#pragma once
/**
 * KezAnchor: a horizontal and a vertical alignment packed into one 64-bit integer,
 * horizontal + 4 × vertical (horizontal in bits 0-1, vertical in bits 2-3).
 *
 * JSON form: "<horizontal>-<vertical>" ("left-top", "center-center"), or an object with
 * "horizontalAlignment" and "verticalAlignment". Other JSON, NULL included, reads as
 * center-center (5).
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezHorizontalAlignment.h"
#include "KezPoint2d.h"
#include "KezVerticalAlignment.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t KezAnchor;
typedef void *KezList_KezAnchor;

extern const char *KezAnchor__moduleDetails;

KezAnchor KezAnchor_make(KezHorizontalAlignment horizontalAlignment, KezVerticalAlignment verticalAlignment);
/// center-center (5).
KezAnchor KezAnchor_makeCentered(void);
KezHorizontalAlignment KezAnchor_getHorizontal(KezAnchor anchor);
KezVerticalAlignment KezAnchor_getVertical(KezAnchor anchor);
/// x 0.5 for left, 0 for center, -0.5 for right; y -0.5 for top, 0 for center, 0.5 for bottom.
KezPoint2d KezAnchor_getOffset(KezAnchor anchor);

KezAnchor KezAnchor_makeFromJson(struct json_object *js);
struct json_object *KezAnchor_getJson(KezAnchor value);
/// "Center" for center-center, else "<vertical> <horizontal>" ("Top Left").
char *KezAnchor_getSummary(KezAnchor value);
KezAnchor KezAnchor_makeFromString(const char *str);
char *KezAnchor_getString(KezAnchor value);
/// The nine anchors: 0, 1, 2, 4, 5, 6, 8, 9, 10.
KezList_KezAnchor KezAnchor_getAllowedValues(void);
bool KezAnchor_areEqual(KezAnchor a, KezAnchor b);
/// Horizontal first, then vertical.
bool KezAnchor_isLessThan(KezAnchor a, KezAnchor b);
void KezAnchor_retain(KezAnchor value);
void KezAnchor_release(KezAnchor value);

#ifdef __cplusplus
}
#endif

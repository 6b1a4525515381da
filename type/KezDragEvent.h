#pragma once
/**
 * KezDragEvent: files dragged over an output window, or dropped on it: where the drag is, in the
 * window's Kez coordinates, and the dragged files as a list of normalised URLs in the order the
 * platform lists them.
 *
 * A plain value passed by value. It holds one reference to its list through
 * `KezDragEvent_retain` and `KezDragEvent_release`; `KezDragEvent_make` stores the list without
 * retaining it. The reserved bytes are zero in every value the module makes.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezPoint2d.h"
#include "KezUrl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  KezPoint2d position;  ///< the drag location in the window's Kez coordinates
  KezList_KezUrl urls;  ///< the dragged files, or NULL for none
  char reserved[42];    ///< always zero
} KezDragEvent;

extern const char *KezDragEvent__moduleDetails;

/// A value with the position and the list (not retained).
KezDragEvent KezDragEvent_make(KezPoint2d position, KezList_KezUrl urls);

/// Reads the members "position" ((0, 0) when absent) and "urls" (no list when absent); anything
/// that is not a JSON object gives position (0, 0) and no list.
KezDragEvent KezDragEvent_makeFromJson(struct json_object *js);
/// An object with "position" and, only when there is a list, "urls".
struct json_object *KezDragEvent_getJson(KezDragEvent value);
/// "<x>,<y><br><summary of the list>".
char *KezDragEvent_getSummary(KezDragEvent value);
KezDragEvent KezDragEvent_makeFromString(const char *str);
char *KezDragEvent_getString(KezDragEvent value);
/// Equal positions (within the points' tolerance) and equal lists.
bool KezDragEvent_areEqual(KezDragEvent a, KezDragEvent b);
/// The positions first, then the lists.
bool KezDragEvent_isLessThan(KezDragEvent a, KezDragEvent b);
void KezDragEvent_retain(KezDragEvent value);
void KezDragEvent_release(KezDragEvent value);

#ifdef __cplusplus
}
#endif

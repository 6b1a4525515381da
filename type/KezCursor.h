#pragma once
/**
 * KezCursor: cursor (0 "none", 1 "pointer", 2 "crosshair", 3 "hand-open", 4 "hand-closed", 5 "i-beam", 6 "circle").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezCursor_None.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t
#endif
{
  KezCursor_None = 0,
  KezCursor_Pointer = 1,
  KezCursor_Crosshair = 2,
  KezCursor_HandOpen = 3,
  KezCursor_HandClosed = 4,
  KezCursor_IBeam = 5,
  KezCursor_Circle = 6,
} KezCursor;

typedef void *KezList_KezCursor;

extern const char *KezCursor__moduleDetails;

KezCursor KezCursor_makeFromJson(struct json_object *js);
struct json_object *KezCursor_getJson(KezCursor value);
char *KezCursor_getSummary(KezCursor value);
KezCursor KezCursor_makeFromString(const char *str);
char *KezCursor_getString(KezCursor value);
/// A new list of every value, in the order of the table above.
KezList_KezCursor KezCursor_getAllowedValues(void);
void KezCursor_retain(KezCursor value);
void KezCursor_release(KezCursor value);
/// True for every cursor but none.
bool KezCursor_isPopulated(KezCursor cursor);

#ifdef __cplusplus
}
#endif

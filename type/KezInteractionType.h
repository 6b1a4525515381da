#pragma once
/**
 * KezInteractionType: interaction type (0 "none", 1 "move", 2 "press", 3 "release", 4 "click", 5 "dragStart", 6 "drag", 7 "dragFinish", 8 "canceled").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezInteractionType_None.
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
  KezInteractionType_None = 0,
  KezInteractionType_Move = 1,
  KezInteractionType_Press = 2,
  KezInteractionType_Release = 3,
  KezInteractionType_Click = 4,
  KezInteractionType_DragStart = 5,
  KezInteractionType_Drag = 6,
  KezInteractionType_DragFinish = 7,
  KezInteractionType_Canceled = 8,
} KezInteractionType;

typedef void *KezList_KezInteractionType;

extern const char *KezInteractionType__moduleDetails;

KezInteractionType KezInteractionType_makeFromJson(struct json_object *js);
struct json_object *KezInteractionType_getJson(KezInteractionType value);
char *KezInteractionType_getSummary(KezInteractionType value);
KezInteractionType KezInteractionType_makeFromString(const char *str);
char *KezInteractionType_getString(KezInteractionType value);
/// A new list of every value, in the order of the table above.
KezList_KezInteractionType KezInteractionType_getAllowedValues(void);
bool KezInteractionType_areEqual(KezInteractionType a, KezInteractionType b);
void KezInteractionType_retain(KezInteractionType value);
void KezInteractionType_release(KezInteractionType value);

#ifdef __cplusplus
}
#endif

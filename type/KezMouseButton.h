#pragma once
/**
 * KezMouseButton: mouse button (0 "left", 1 "middle", 2 "right", 3 "any").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezMouseButton_Left.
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
  KezMouseButton_Left = 0,
  KezMouseButton_Middle = 1,
  KezMouseButton_Right = 2,
  KezMouseButton_Any = 3,
} KezMouseButton;

typedef void *KezList_KezMouseButton;

extern const char *KezMouseButton__moduleDetails;

KezMouseButton KezMouseButton_makeFromJson(struct json_object *js);
struct json_object *KezMouseButton_getJson(KezMouseButton value);
char *KezMouseButton_getSummary(KezMouseButton value);
KezMouseButton KezMouseButton_makeFromString(const char *str);
char *KezMouseButton_getString(KezMouseButton value);
/// A new list of every value, in the order of the table above.
KezList_KezMouseButton KezMouseButton_getAllowedValues(void);
void KezMouseButton_retain(KezMouseButton value);
void KezMouseButton_release(KezMouseButton value);

#ifdef __cplusplus
}
#endif

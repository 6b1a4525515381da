#pragma once
/**
 * KezHorizontalAlignment: horizontal alignment (0 "left", 1 "center", 2 "right").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezHorizontalAlignment_Left.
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
  KezHorizontalAlignment_Left = 0,
  KezHorizontalAlignment_Center = 1,
  KezHorizontalAlignment_Right = 2,
} KezHorizontalAlignment;

typedef void *KezList_KezHorizontalAlignment;

extern const char *KezHorizontalAlignment__moduleDetails;

KezHorizontalAlignment KezHorizontalAlignment_makeFromJson(struct json_object *js);
struct json_object *KezHorizontalAlignment_getJson(KezHorizontalAlignment value);
char *KezHorizontalAlignment_getSummary(KezHorizontalAlignment value);
KezHorizontalAlignment KezHorizontalAlignment_makeFromString(const char *str);
char *KezHorizontalAlignment_getString(KezHorizontalAlignment value);
/// A new list of every value, in the order of the table above.
KezList_KezHorizontalAlignment KezHorizontalAlignment_getAllowedValues(void);
bool KezHorizontalAlignment_areEqual(KezHorizontalAlignment a, KezHorizontalAlignment b);
bool KezHorizontalAlignment_isLessThan(KezHorizontalAlignment a, KezHorizontalAlignment b);
void KezHorizontalAlignment_retain(KezHorizontalAlignment value);
void KezHorizontalAlignment_release(KezHorizontalAlignment value);

#ifdef __cplusplus
}
#endif

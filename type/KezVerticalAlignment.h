#pragma once
/**
 * KezVerticalAlignment: vertical alignment (0 "top", 1 "center", 2 "bottom").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezVerticalAlignment_Top.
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
  KezVerticalAlignment_Top = 0,
  KezVerticalAlignment_Center = 1,
  KezVerticalAlignment_Bottom = 2,
} KezVerticalAlignment;

typedef void *KezList_KezVerticalAlignment;

extern const char *KezVerticalAlignment__moduleDetails;

KezVerticalAlignment KezVerticalAlignment_makeFromJson(struct json_object *js);
struct json_object *KezVerticalAlignment_getJson(KezVerticalAlignment value);
char *KezVerticalAlignment_getSummary(KezVerticalAlignment value);
KezVerticalAlignment KezVerticalAlignment_makeFromString(const char *str);
char *KezVerticalAlignment_getString(KezVerticalAlignment value);
/// A new list of every value, in the order of the table above.
KezList_KezVerticalAlignment KezVerticalAlignment_getAllowedValues(void);
bool KezVerticalAlignment_areEqual(KezVerticalAlignment a, KezVerticalAlignment b);
bool KezVerticalAlignment_isLessThan(KezVerticalAlignment a, KezVerticalAlignment b);
void KezVerticalAlignment_retain(KezVerticalAlignment value);
void KezVerticalAlignment_release(KezVerticalAlignment value);

#ifdef __cplusplus
}
#endif

#pragma once
/**
 * KezMultisample: multisampling (0 "off", 2 "2", 4 "4", 8 "8").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezMultisample_Off.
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
  KezMultisample_Off = 0,
  KezMultisample_2 = 2,
  KezMultisample_4 = 4,
  KezMultisample_8 = 8,
} KezMultisample;

typedef void *KezList_KezMultisample;

extern const char *KezMultisample__moduleDetails;

KezMultisample KezMultisample_makeFromJson(struct json_object *js);
struct json_object *KezMultisample_getJson(KezMultisample value);
char *KezMultisample_getSummary(KezMultisample value);
KezMultisample KezMultisample_makeFromString(const char *str);
char *KezMultisample_getString(KezMultisample value);
/// A new list of every value, in the order of the table above.
KezList_KezMultisample KezMultisample_getAllowedValues(void);
bool KezMultisample_areEqual(KezMultisample a, KezMultisample b);
bool KezMultisample_isLessThan(KezMultisample a, KezMultisample b);
void KezMultisample_retain(KezMultisample value);
void KezMultisample_release(KezMultisample value);

#ifdef __cplusplus
}
#endif

#pragma once
/**
 * KezImageWrapMode: image wrap mode (0 "none", 1 "clamp", 2 "repeat", 3 "mirror").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezImageWrapMode_None.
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
  KezImageWrapMode_None = 0,
  KezImageWrapMode_Clamp = 1,
  KezImageWrapMode_Repeat = 2,
  KezImageWrapMode_Mirror = 3,
} KezImageWrapMode;

typedef void *KezList_KezImageWrapMode;

extern const char *KezImageWrapMode__moduleDetails;

KezImageWrapMode KezImageWrapMode_makeFromJson(struct json_object *js);
struct json_object *KezImageWrapMode_getJson(KezImageWrapMode value);
char *KezImageWrapMode_getSummary(KezImageWrapMode value);
KezImageWrapMode KezImageWrapMode_makeFromString(const char *str);
char *KezImageWrapMode_getString(KezImageWrapMode value);
/// A new list of every value, in the order of the table above.
KezList_KezImageWrapMode KezImageWrapMode_getAllowedValues(void);
void KezImageWrapMode_retain(KezImageWrapMode value);
void KezImageWrapMode_release(KezImageWrapMode value);

#ifdef __cplusplus
}
#endif

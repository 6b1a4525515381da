#pragma once
/**
 * KezTextCase: text case (0 "lower", 1 "upper", 2 "word", 3 "sentence").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezTextCase_Sentence.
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
  KezTextCase_Lower = 0,
  KezTextCase_Upper = 1,
  KezTextCase_Word = 2,
  KezTextCase_Sentence = 3,
} KezTextCase;

typedef void *KezList_KezTextCase;

extern const char *KezTextCase__moduleDetails;

KezTextCase KezTextCase_makeFromJson(struct json_object *js);
struct json_object *KezTextCase_getJson(KezTextCase value);
char *KezTextCase_getSummary(KezTextCase value);
KezTextCase KezTextCase_makeFromString(const char *str);
char *KezTextCase_getString(KezTextCase value);
/// A new list of every value, in the order of the table above.
KezList_KezTextCase KezTextCase_getAllowedValues(void);
void KezTextCase_retain(KezTextCase value);
void KezTextCase_release(KezTextCase value);

#ifdef __cplusplus
}
#endif

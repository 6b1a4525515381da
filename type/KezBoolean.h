#pragma once
/**
 * KezBoolean: an unsigned 64-bit word, 0 false and any other value true. The module itself
 * produces only 0 and 1.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t KezBoolean;
typedef void *KezList_KezBoolean;

extern const char *KezBoolean__moduleDetails;

/// A string starting with f, F, n or N is false; otherwise json-c's boolean conversion
/// (non-zero numbers and non-empty strings true; null, objects and arrays false).
KezBoolean KezBoolean_makeFromJson(struct json_object *js);
struct json_object *KezBoolean_getJson(KezBoolean value);
/// "True" or "False".
char *KezBoolean_getSummary(KezBoolean value);
KezBoolean KezBoolean_makeFromString(const char *str);
char *KezBoolean_getString(KezBoolean value);
/// A new list holding false, then true.
KezList_KezBoolean KezBoolean_getAllowedValues(void);
bool KezBoolean_areEqual(KezBoolean a, KezBoolean b);
/// False before true.
bool KezBoolean_isLessThan(KezBoolean a, KezBoolean b);
void KezBoolean_retain(KezBoolean value);
void KezBoolean_release(KezBoolean value);

#ifdef __cplusplus
}
#endif

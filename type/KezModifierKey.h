#pragma once
/**
 * KezModifierKey: modifier key (65535 "any", 16 "command", 8 "option", 4 "control", 2 "shift", 0 "none").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezModifierKey_Any.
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
  KezModifierKey_Any = 65535,
  KezModifierKey_Command = 16,
  KezModifierKey_Option = 8,
  KezModifierKey_Control = 4,
  KezModifierKey_Shift = 2,
  KezModifierKey_None = 0,
} KezModifierKey;

typedef void *KezList_KezModifierKey;

extern const char *KezModifierKey__moduleDetails;

KezModifierKey KezModifierKey_makeFromJson(struct json_object *js);
struct json_object *KezModifierKey_getJson(KezModifierKey value);
char *KezModifierKey_getSummary(KezModifierKey value);
KezModifierKey KezModifierKey_makeFromString(const char *str);
char *KezModifierKey_getString(KezModifierKey value);
/// A new list of every value, in the order of the table above.
KezList_KezModifierKey KezModifierKey_getAllowedValues(void);
void KezModifierKey_retain(KezModifierKey value);
void KezModifierKey_release(KezModifierKey value);
/// Whether platform event modifier flags match the key: shift is flag bit 17, control 18,
/// option 19, command 20; any always matches; none matches when none of the four is set;
/// other key values never match. Other flag bits are ignored.
bool KezModifierKey_doMacEventFlagsMatch(uint64_t flags, KezModifierKey key);

#ifdef __cplusplus
}
#endif

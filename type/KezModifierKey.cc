/*
 * Converts modifier key values to and from JSON and text, and tests them against the flag bits of
 * a platform event. Writing and listing work from one table and reading from another, so a new key
 * needs a row in both. The string functions go through the JSON ones and so share their names. The
 * tables are constant, and no state is kept between calls.
 */
#include "KezModifierKey.h"

#include "KezList_KezModifierKey.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezModifierKey_Any, "any", "Any"},
    {KezModifierKey_Command, "command", "Command"},
    {KezModifierKey_Option, "option", "Option"},
    {KezModifierKey_Control, "control", "Control"},
    {KezModifierKey_Shift, "shift", "Shift"},
    {KezModifierKey_None, "none", "None"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezModifierKey_Any, "any", nullptr},
    {KezModifierKey_Command, "command", nullptr},
    {KezModifierKey_Option, "option", nullptr},
    {KezModifierKey_Control, "control", nullptr},
    {KezModifierKey_Shift, "shift", nullptr},
    {KezModifierKey_None, "none", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezModifierKey__moduleDetails = "{\"title\":\"Modifier Key\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezModifierKey\",\"Carbon.framework\"]}";

KezModifierKey KezModifierKey_makeFromJson(struct json_object *js) {
  // The fallback 65535 is KezModifierKey_Any, so an unknown name ends up matching whatever
  // modifiers are held.
  return (KezModifierKey)kez::enumRead(js, readerEntries, readerEntryCount, 65535, "");
}

struct json_object *KezModifierKey_getJson(KezModifierKey value) { return kez::enumGetJson(value, entries, entryCount, ""); }

char *KezModifierKey_getSummary(KezModifierKey value) { return kez::enumGetSummary(value, entries, entryCount, ""); }

KezModifierKey KezModifierKey_makeFromString(const char *str) { return kez::readString<KezModifierKey, KezModifierKey_makeFromJson>(str); }

char *KezModifierKey_getString(KezModifierKey value) { return KezType_jsonToString(KezModifierKey_getJson(value)); }

KezList_KezModifierKey KezModifierKey_getAllowedValues(void) {
  KezList_KezModifierKey list = KezListCreate_KezModifierKey();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezModifierKey(list, (KezModifierKey)entry.value);
  return list;
}

void KezModifierKey_retain(KezModifierKey) {}
void KezModifierKey_release(KezModifierKey) {}

bool KezModifierKey_doMacEventFlagsMatch(uint64_t flags, KezModifierKey key) {
  // These bits lie 16 places above the key values: shift is 2 as a key and 2 << 16 = 131072 as a
  // flag, so a key cannot be masked with the flags directly.
  const uint64_t shift = 1ULL << 17, control = 1ULL << 18, option = 1ULL << 19, command = 1ULL << 20;
  switch (key) {
    case KezModifierKey_Any: return true;
    case KezModifierKey_None: return (flags & (shift | control | option | command)) == 0;
    // Other held modifiers do not matter here: flags with shift and command set match both keys.
    case KezModifierKey_Shift: return flags & shift;
    case KezModifierKey_Control: return flags & control;
    case KezModifierKey_Option: return flags & option;
    case KezModifierKey_Command: return flags & command;
  }
  // Reached by values without a case, such as 6 (shift plus control).
  return false;
}

}  // extern "C"

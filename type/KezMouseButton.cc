/*
 * Converts mouse button values to and from JSON and text, and lists them for callers. One constant
 * table serves writing, summaries and listing, the other serves reading, so a renamed button must
 * change in both to survive a round trip. The string functions wrap the JSON ones, so they follow
 * along without edits.
 */
#include "KezMouseButton.h"

#include "KezList_KezMouseButton.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezMouseButton_Left, "left", "Left"},
    {KezMouseButton_Middle, "middle", "Middle"},
    {KezMouseButton_Right, "right", "Right"},
    {KezMouseButton_Any, "any", "Any"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezMouseButton_Left, "left", nullptr},
    {KezMouseButton_Middle, "middle", nullptr},
    {KezMouseButton_Right, "right", nullptr},
    {KezMouseButton_Any, "any", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezMouseButton__moduleDetails = "{\"title\":\"Mouse Button\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezMouseButton\"]}";

KezMouseButton KezMouseButton_makeFromJson(struct json_object *js) {
  // The fallback 0 is KezMouseButton_Left, so the result alone cannot tell bad input from a real
  // "left".
  return (KezMouseButton)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

struct json_object *KezMouseButton_getJson(KezMouseButton value) { return kez::enumGetJson(value, entries, entryCount, ""); }

char *KezMouseButton_getSummary(KezMouseButton value) { return kez::enumGetSummary(value, entries, entryCount, ""); }

KezMouseButton KezMouseButton_makeFromString(const char *str) { return kez::readString<KezMouseButton, KezMouseButton_makeFromJson>(str); }

char *KezMouseButton_getString(KezMouseButton value) { return KezType_jsonToString(KezMouseButton_getJson(value)); }

KezList_KezMouseButton KezMouseButton_getAllowedValues(void) {
  KezList_KezMouseButton list = KezListCreate_KezMouseButton();
  // Rows are appended in table order, which puts Any last; moving a row reorders the list.
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezMouseButton(list, (KezMouseButton)entry.value);
  return list;
}

// The value is a plain integer that owns nothing, so there is no count to keep.
void KezMouseButton_retain(KezMouseButton) {}
void KezMouseButton_release(KezMouseButton) {}

}  // extern "C"

/*
 * Converts a text alignment to and from JSON and text by means of two tables. The writer and the
 * summary use the first table, the reader uses the second, and the string forms run through the
 * JSON forms. A new alignment therefore needs a row in both tables.
 */
#include "KezHorizontalAlignment.h"

#include "KezList_KezHorizontalAlignment.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezHorizontalAlignment_Left, "left", "Left"},
    {KezHorizontalAlignment_Center, "center", "Center"},
    {KezHorizontalAlignment_Right, "right", "Right"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezHorizontalAlignment_Left, "left", nullptr},
    {KezHorizontalAlignment_Center, "center", nullptr},
    {KezHorizontalAlignment_Right, "right", nullptr},
};
// Both counts are derived from the tables, so they follow when a row is added.
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezHorizontalAlignment__moduleDetails = "{\"title\":\"Horizontal Alignment\",\"description\":\"Horizontal alignment.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezHorizontalAlignment\"]}";

KezHorizontalAlignment KezHorizontalAlignment_makeFromJson(struct json_object *js) {
  return (KezHorizontalAlignment)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

// The fallback name is that of value 0, which is also the reader's fallback value.
struct json_object *KezHorizontalAlignment_getJson(KezHorizontalAlignment value) { return kez::enumGetJson(value, entries, entryCount, "left"); }

char *KezHorizontalAlignment_getSummary(KezHorizontalAlignment value) { return kez::enumGetSummary(value, entries, entryCount, "Left"); }

KezHorizontalAlignment KezHorizontalAlignment_makeFromString(const char *str) { return kez::readString<KezHorizontalAlignment, KezHorizontalAlignment_makeFromJson>(str); }

char *KezHorizontalAlignment_getString(KezHorizontalAlignment value) { return KezType_jsonToString(KezHorizontalAlignment_getJson(value)); }

KezList_KezHorizontalAlignment KezHorizontalAlignment_getAllowedValues(void) {
  // The list is filled from the writer's table, so the row order there is the order callers see.
  KezList_KezHorizontalAlignment list = KezListCreate_KezHorizontalAlignment();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezHorizontalAlignment(list, (KezHorizontalAlignment)entry.value);
  return list;
}

bool KezHorizontalAlignment_areEqual(KezHorizontalAlignment a, KezHorizontalAlignment b) { return a == b; }
// The unsigned comparison places a negative value after the named ones: -1 compares as 4294967295.
bool KezHorizontalAlignment_isLessThan(KezHorizontalAlignment a, KezHorizontalAlignment b) { return (unsigned)a < (unsigned)b; }
// The value is a plain number with nothing to count, so both calls do nothing.
void KezHorizontalAlignment_retain(KezHorizontalAlignment) {}
void KezHorizontalAlignment_release(KezHorizontalAlignment) {}

}  // extern "C"

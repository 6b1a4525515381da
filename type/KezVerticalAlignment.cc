/*
 * Converts a vertical alignment to and from JSON and text through two tables. One gives the names
 * and summaries for output and the order of the allowed-value list, the other the names accepted
 * on input, so a new value has to be added to both. The string functions build on the JSON ones.
 */
#include "KezVerticalAlignment.h"

#include "KezList_KezVerticalAlignment.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezVerticalAlignment_Top, "top", "Top"},
    {KezVerticalAlignment_Center, "center", "Center"},
    {KezVerticalAlignment_Bottom, "bottom", "Bottom"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezVerticalAlignment_Top, "top", nullptr},
    {KezVerticalAlignment_Center, "center", nullptr},
    {KezVerticalAlignment_Bottom, "bottom", nullptr},
};
// Both counts are derived from the tables, so they follow when an entry is added or removed.
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezVerticalAlignment__moduleDetails = "{\"title\":\"Vertical Alignment\",\"description\":\"Vertical alignment.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezVerticalAlignment\"]}";

KezVerticalAlignment KezVerticalAlignment_makeFromJson(struct json_object *js) {
  // The 0 is the fallback value, which equals KezVerticalAlignment_Top; renumbering the
  // enumeration would change what unknown names give.
  return (KezVerticalAlignment)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

struct json_object *KezVerticalAlignment_getJson(KezVerticalAlignment value) { return kez::enumGetJson(value, entries, entryCount, "top"); }

char *KezVerticalAlignment_getSummary(KezVerticalAlignment value) { return kez::enumGetSummary(value, entries, entryCount, "Top"); }

KezVerticalAlignment KezVerticalAlignment_makeFromString(const char *str) { return kez::readString<KezVerticalAlignment, KezVerticalAlignment_makeFromJson>(str); }

char *KezVerticalAlignment_getString(KezVerticalAlignment value) { return KezType_jsonToString(KezVerticalAlignment_getJson(value)); }

KezList_KezVerticalAlignment KezVerticalAlignment_getAllowedValues(void) {
  KezList_KezVerticalAlignment list = KezListCreate_KezVerticalAlignment();
  // Walks the output table, so the list comes out as top, center, bottom.
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezVerticalAlignment(list, (KezVerticalAlignment)entry.value);
  return list;
}

bool KezVerticalAlignment_areEqual(KezVerticalAlignment a, KezVerticalAlignment b) { return a == b; }
// Compares as unsigned, so a negative value sorts after the named ones: -1 counts as 4294967295.
bool KezVerticalAlignment_isLessThan(KezVerticalAlignment a, KezVerticalAlignment b) { return (unsigned)a < (unsigned)b; }
// The value is a plain integer with nothing to count.
void KezVerticalAlignment_retain(KezVerticalAlignment) {}
void KezVerticalAlignment_release(KezVerticalAlignment) {}

}  // extern "C"

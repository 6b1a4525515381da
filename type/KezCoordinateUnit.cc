/*
 * Converts coordinate units to and from JSON, text, summaries and lists by table lookup. One table
 * serves output and the allowed-value list, the other serves input, and both hold the same three
 * names, so a new unit needs a row in each. The text functions pass through the JSON ones.
 */
#include "KezCoordinateUnit.h"

#include "KezList_KezCoordinateUnit.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezCoordinateUnit_Points, "points", "Points"},
    {KezCoordinateUnit_Pixels, "pixels", "Pixels"},
    {KezCoordinateUnit_Kez, "kez", "Kez Coordinates"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezCoordinateUnit_Points, "points", nullptr},
    {KezCoordinateUnit_Pixels, "pixels", nullptr},
    {KezCoordinateUnit_Kez, "kez", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
// Counted separately from entryCount so that the reader table can gain extra spellings without
// affecting output.
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezCoordinateUnit__moduleDetails = "{\"title\":\"Coordinate Unit\",\"description\":\"The unit a coordinate uses.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezCoordinateUnit\"]}";

KezCoordinateUnit KezCoordinateUnit_makeFromJson(struct json_object *js) {
  // 0 is KezCoordinateUnit_Points, the result when no name matches.
  return (KezCoordinateUnit)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

struct json_object *KezCoordinateUnit_getJson(KezCoordinateUnit value) { return kez::enumGetJson(value, entries, entryCount, "points"); }

char *KezCoordinateUnit_getSummary(KezCoordinateUnit value) { return kez::enumGetSummary(value, entries, entryCount, "Points"); }

KezCoordinateUnit KezCoordinateUnit_makeFromString(const char *str) { return kez::readString<KezCoordinateUnit, KezCoordinateUnit_makeFromJson>(str); }

char *KezCoordinateUnit_getString(KezCoordinateUnit value) { return KezType_jsonToString(KezCoordinateUnit_getJson(value)); }

KezList_KezCoordinateUnit KezCoordinateUnit_getAllowedValues(void) {
  KezList_KezCoordinateUnit list = KezListCreate_KezCoordinateUnit();
  // Table order gives points, pixels, kez, which is also ascending numeric order.
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezCoordinateUnit(list, (KezCoordinateUnit)entry.value);
  return list;
}

bool KezCoordinateUnit_areEqual(KezCoordinateUnit a, KezCoordinateUnit b) { return a == b; }
// Compares as unsigned, so a negative value outside the enum sorts after the named units: -1
// becomes 4294967295.
bool KezCoordinateUnit_isLessThan(KezCoordinateUnit a, KezCoordinateUnit b) { return (unsigned)a < (unsigned)b; }
// Units are plain integers, so there is no storage to count.
void KezCoordinateUnit_retain(KezCoordinateUnit) {}
void KezCoordinateUnit_release(KezCoordinateUnit) {}

}  // extern "C"

/*
 * Converts multisample settings to and from JSON and text, lists them and orders them. Writing and
 * listing use a table of four rows, while reading uses one of three that leaves out "off". The
 * string functions go through the JSON ones.
 */
#include "KezMultisample.h"

#include "KezList_KezMultisample.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezMultisample_Off, "off", "Off"},
    {KezMultisample_2, "2", "2x"},
    {KezMultisample_4, "4", "4x"},
    {KezMultisample_8, "8", "8x"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezMultisample_2, "2", nullptr},
    {KezMultisample_4, "4", nullptr},
    {KezMultisample_8, "8", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
// The tables differ in length, 4 against 3, so passing entryCount with readerEntries would allow a
// read past its end.
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezMultisample__moduleDetails = "{\"title\":\"Multisampling\",\"description\":\"Number of samples per pixel.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezMultisample\"]}";

KezMultisample KezMultisample_makeFromJson(struct json_object *js) {
  // "off" has no reader row, so it takes the same fallback 0 as an unknown name.
  return (KezMultisample)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

// The last argument repeats the name in the Off row; keep the two in step.
struct json_object *KezMultisample_getJson(KezMultisample value) { return kez::enumGetJson(value, entries, entryCount, "off"); }

char *KezMultisample_getSummary(KezMultisample value) { return kez::enumGetSummary(value, entries, entryCount, "Off"); }

KezMultisample KezMultisample_makeFromString(const char *str) { return kez::readString<KezMultisample, KezMultisample_makeFromJson>(str); }

char *KezMultisample_getString(KezMultisample value) { return KezType_jsonToString(KezMultisample_getJson(value)); }

KezList_KezMultisample KezMultisample_getAllowedValues(void) {
  KezList_KezMultisample list = KezListCreate_KezMultisample();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezMultisample(list, (KezMultisample)entry.value);
  return list;
}

bool KezMultisample_areEqual(KezMultisample a, KezMultisample b) { return a == b; }
// Compares numeric values, not table positions; as unsigned, a negative value would sort after the
// positive ones.
bool KezMultisample_isLessThan(KezMultisample a, KezMultisample b) { return (unsigned)a < (unsigned)b; }
void KezMultisample_retain(KezMultisample) {}
void KezMultisample_release(KezMultisample) {}

}  // extern "C"

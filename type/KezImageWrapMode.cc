/*
 * Converts image wrap modes to and from JSON, text and summaries by handing tables to the shared
 * enum helpers. Writing, summaries and the list of allowed values use one table, while reading
 * uses the other. A new mode therefore needs a row in both, or it would be written but not read
 * back.
 */
#include "KezImageWrapMode.h"

#include "KezList_KezImageWrapMode.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezImageWrapMode_None, "none", "None"},
    {KezImageWrapMode_Clamp, "clamp", "Clamp Edge"},
    {KezImageWrapMode_Repeat, "repeat", "Repeat"},
    {KezImageWrapMode_Mirror, "mirror", "Mirror Repeat"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezImageWrapMode_None, "none", nullptr},
    {KezImageWrapMode_Clamp, "clamp", nullptr},
    {KezImageWrapMode_Repeat, "repeat", nullptr},
    {KezImageWrapMode_Mirror, "mirror", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezImageWrapMode__moduleDetails = "{\"title\":\"Image Wrap Mode\",\"description\":\"Controls what an image displays when the pixels requested are out of range.\",\"keywords\":[\"overlap\",\"repeat\",\"clamp\",\"tile\"],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezImageWrapMode\"]}";

// The 0 is the fallback, KezImageWrapMode_None. Names match exactly, so "clamp" gives 1 but
// "Clamp" gives 0.
KezImageWrapMode KezImageWrapMode_makeFromJson(struct json_object *js) {
  return (KezImageWrapMode)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

struct json_object *KezImageWrapMode_getJson(KezImageWrapMode value) { return kez::enumGetJson(value, entries, entryCount, ""); }

char *KezImageWrapMode_getSummary(KezImageWrapMode value) { return kez::enumGetSummary(value, entries, entryCount, ""); }

// Goes through the JSON reader above, so text and JSON share one set of accepted names.
KezImageWrapMode KezImageWrapMode_makeFromString(const char *str) { return kez::readString<KezImageWrapMode, KezImageWrapMode_makeFromJson>(str); }

char *KezImageWrapMode_getString(KezImageWrapMode value) { return KezType_jsonToString(KezImageWrapMode_getJson(value)); }

// Walks the writing table, so the order of its rows is the order callers see.
KezList_KezImageWrapMode KezImageWrapMode_getAllowedValues(void) {
  KezList_KezImageWrapMode list = KezListCreate_KezImageWrapMode();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezImageWrapMode(list, (KezImageWrapMode)entry.value);
  return list;
}

// A mode is a plain number that owns nothing, so there is no count to keep.
void KezImageWrapMode_retain(KezImageWrapMode) {}
void KezImageWrapMode_release(KezImageWrapMode) {}

}  // extern "C"

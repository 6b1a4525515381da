/*
 * Turns the text-case choices into JSON, summaries and strings and back, by looking them up in two
 * tables with the shared enum helpers. The string forms go through the JSON ones:
 * KezTextCase_getString serialises what KezTextCase_getJson builds, and KezTextCase_makeFromString
 * is given KezTextCase_makeFromJson as its reader. A new case needs a row in both tables, because
 * writing and listing use entries while reading uses readerEntries.
 */
#include "KezTextCase.h"

#include "KezList_KezTextCase.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezTextCase_Lower, "lower", "Lowercase all"},
    {KezTextCase_Upper, "upper", "Uppercase all"},
    {KezTextCase_Word, "word", "Uppercase first letter of each word"},
    {KezTextCase_Sentence, "sentence", "Uppercase first letter of each sentence"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezTextCase_Lower, "lower", nullptr},
    {KezTextCase_Upper, "upper", nullptr},
    {KezTextCase_Word, "word", nullptr},
    {KezTextCase_Sentence, "sentence", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezTextCase__moduleDetails = "{\"title\":\"Text Case\",\"description\":\"Describes text casing styles.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezTextCase\"]}";

// The 3 is KezTextCase_Sentence, the result for JSON that matches no row.
KezTextCase KezTextCase_makeFromJson(struct json_object *js) {
  return (KezTextCase)kez::enumRead(js, readerEntries, readerEntryCount, 3, "");
}

struct json_object *KezTextCase_getJson(KezTextCase value) { return kez::enumGetJson(value, entries, entryCount, "sentence"); }

char *KezTextCase_getSummary(KezTextCase value) { return kez::enumGetSummary(value, entries, entryCount, "Uppercase first letter of each sentence"); }

KezTextCase KezTextCase_makeFromString(const char *str) { return kez::readString<KezTextCase, KezTextCase_makeFromJson>(str); }

char *KezTextCase_getString(KezTextCase value) { return KezType_jsonToString(KezTextCase_getJson(value)); }

// Follows the row order of entries, so moving a row also moves it in this list.
KezList_KezTextCase KezTextCase_getAllowedValues(void) {
  KezList_KezTextCase list = KezListCreate_KezTextCase();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezTextCase(list, (KezTextCase)entry.value);
  return list;
}

// A case is a plain number with no storage to count.
void KezTextCase_retain(KezTextCase) {}
void KezTextCase_release(KezTextCase) {}

}  // extern "C"

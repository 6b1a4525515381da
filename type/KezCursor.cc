/*
 * Converts mouse cursors to and from JSON, text, summaries and lists by table lookup, with text
 * passing through the JSON functions. The output table has seven rows and the reader table six:
 * "none" can be written but is not among the names the reader matches. A new cursor needs a row in
 * both tables.
 */
#include "KezCursor.h"

#include "KezList_KezCursor.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezCursor_None, "none", "No cursor"},
    {KezCursor_Pointer, "pointer", "Pointer"},
    {KezCursor_Crosshair, "crosshair", "Crosshair"},
    {KezCursor_HandOpen, "hand-open", "Hand (open)"},
    {KezCursor_HandClosed, "hand-closed", "Hand (closed)"},
    {KezCursor_IBeam, "i-beam", "I-beam"},
    {KezCursor_Circle, "circle", "Circle"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezCursor_Pointer, "pointer", nullptr},
    {KezCursor_Crosshair, "crosshair", nullptr},
    {KezCursor_HandOpen, "hand-open", nullptr},
    {KezCursor_HandClosed, "hand-closed", nullptr},
    {KezCursor_IBeam, "i-beam", nullptr},
    {KezCursor_Circle, "circle", nullptr},
};
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
// One less than entryCount, so the two counts cannot be swapped: entryCount here would read past
// the end of readerEntries.
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezCursor__moduleDetails = "{\"title\":\"Cursor\",\"description\":\"A mouse cursor.\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezCursor\"]}";

KezCursor KezCursor_makeFromJson(struct json_object *js) {
  // "none" takes the same route as an unknown name, with 0 passed as the value for no match.
  return (KezCursor)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

// Uses entries, the table that has a row for KezCursor_None.
struct json_object *KezCursor_getJson(KezCursor value) { return kez::enumGetJson(value, entries, entryCount, "none"); }

char *KezCursor_getSummary(KezCursor value) { return kez::enumGetSummary(value, entries, entryCount, "No cursor"); }

KezCursor KezCursor_makeFromString(const char *str) { return kez::readString<KezCursor, KezCursor_makeFromJson>(str); }

char *KezCursor_getString(KezCursor value) { return KezType_jsonToString(KezCursor_getJson(value)); }

KezList_KezCursor KezCursor_getAllowedValues(void) {
  KezList_KezCursor list = KezListCreate_KezCursor();
  // Walks entries, so KezCursor_None is offered as a choice and comes first.
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezCursor(list, (KezCursor)entry.value);
  return list;
}

// Cursors are plain values with no storage to count.
void KezCursor_retain(KezCursor) {}
void KezCursor_release(KezCursor) {}

// Tests only against None, so a value outside the table also counts as populated.
bool KezCursor_isPopulated(KezCursor cursor) { return cursor != KezCursor_None; }

}  // extern "C"

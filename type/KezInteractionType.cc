/*
 * Maps interaction types to their JSON names and summaries and back, by handing two constant
 * tables to shared enum helpers. Writing, summaries and the list of allowed values use the first
 * table, while reading uses the second. A new type therefore needs a row in both, or its written
 * name would be absent from the table the reader searches. The string functions go through the
 * JSON ones.
 */
#include "KezInteractionType.h"

#include "KezList_KezInteractionType.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezInteractionType_None, "none", "None"},
    {KezInteractionType_Move, "move", "Move"},
    {KezInteractionType_Press, "press", "Press"},
    {KezInteractionType_Release, "release", "Release"},
    {KezInteractionType_Click, "click", "Click"},
    {KezInteractionType_DragStart, "dragStart", "DragStart"},
    {KezInteractionType_Drag, "drag", "Drag"},
    {KezInteractionType_DragFinish, "dragFinish", "DragFinish"},
    {KezInteractionType_Canceled, "canceled", "Canceled"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezInteractionType_None, "none", nullptr},
    {KezInteractionType_Move, "move", nullptr},
    {KezInteractionType_Press, "press", nullptr},
    {KezInteractionType_Release, "release", nullptr},
    {KezInteractionType_Click, "click", nullptr},
    {KezInteractionType_DragStart, "dragStart", nullptr},
    {KezInteractionType_Drag, "drag", nullptr},
    {KezInteractionType_DragFinish, "dragFinish", nullptr},
    {KezInteractionType_Canceled, "canceled", nullptr},
};
// Both counts follow from the array sizes, so an added row reaches the helpers without another
// edit.
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezInteractionType__moduleDetails = "{\"title\":\"Interaction Type\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezInteractionType\"]}";

// The 0 and "none" passed here are the value and name of KezInteractionType_None, the result for
// unknown input.
KezInteractionType KezInteractionType_makeFromJson(struct json_object *js) {
  return (KezInteractionType)kez::enumRead(js, readerEntries, readerEntryCount, 0, "none");
}

struct json_object *KezInteractionType_getJson(KezInteractionType value) { return kez::enumGetJson(value, entries, entryCount, "none"); }

char *KezInteractionType_getSummary(KezInteractionType value) { return kez::enumGetSummary(value, entries, entryCount, ""); }

KezInteractionType KezInteractionType_makeFromString(const char *str) { return kez::readString<KezInteractionType, KezInteractionType_makeFromJson>(str); }

char *KezInteractionType_getString(KezInteractionType value) { return KezType_jsonToString(KezInteractionType_getJson(value)); }

// Walks the first table, so the order of its rows is the order callers see. Each call builds a
// separate list.
KezList_KezInteractionType KezInteractionType_getAllowedValues(void) {
  KezList_KezInteractionType list = KezListCreate_KezInteractionType();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezInteractionType(list, (KezInteractionType)entry.value);
  return list;
}

bool KezInteractionType_areEqual(KezInteractionType a, KezInteractionType b) { return a == b; }
// An enum value owns nothing, so there is no reference to count.
void KezInteractionType_retain(KezInteractionType) {}
void KezInteractionType_release(KezInteractionType) {}

}  // extern "C"

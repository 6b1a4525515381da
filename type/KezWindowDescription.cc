/*
 * Presents a list of window properties as a window description by handing each operation to the
 * list's functions. No wrapper object exists, so a handle can pass between the two types without
 * conversion, and changes made through one are seen through the other.
 */
#include "KezWindowDescription.h"

#include "KezHeap.h"
#include "KezList_KezWindowProperty.h"

const char *KezWindowDescription__moduleDetails =
    "{ \"title\" : \"Window Description\", "
    "\"description\" : \"The settings for a window, such as its title and whether it is full-screen.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"KezList_KezWindowProperty\" ] }";

KezWindowDescription KezWindowDescription_makeFromJson(struct json_object *js) {
  return KezList_KezWindowProperty_makeFromJson(js);
}

struct json_object *KezWindowDescription_getJson(KezWindowDescription value) {
  return KezList_KezWindowProperty_getJson(value);
}

char *KezWindowDescription_getSummary(KezWindowDescription value) {
  return KezList_KezWindowProperty_getSummary(value);
}

KezWindowDescription KezWindowDescription_makeFromString(const char *str) {
  return KezList_KezWindowProperty_makeFromString(str);
}

char *KezWindowDescription_getString(KezWindowDescription value) { return KezList_KezWindowProperty_getString(value); }

void KezWindowDescription_retain(KezWindowDescription value) { KezRetain(value); }
void KezWindowDescription_release(KezWindowDescription value) { KezRelease(value); }

KezWindowDescription KezWindowDescription_copy(KezWindowDescription description) {
  // The missing description is replaced by an empty list, so the result can be appended to at
  // once.
  return description ? KezListCopy_KezWindowProperty(description) : KezListCreate_KezWindowProperty();
}

void KezWindowDescription_setProperty(KezWindowDescription description, KezWindowProperty property) {
  // Nothing is searched or replaced: setting a title twice leaves both entries, and the later one
  // is applied last.
  KezListAppendValue_KezWindowProperty(description, property);
}

KezList_KezWindowProperty KezWindowDescription_getWindowProperties(KezWindowDescription description) {
  // The result shares the description's reference, so retain it if it must outlive the
  // description.
  return description;
}

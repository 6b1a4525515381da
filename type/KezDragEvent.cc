/*
 * Builds, compares and converts the value that describes a file drag. Every constructor ends in
 * KezDragEvent_make, and both text forms pass through the JSON pair, so a new member has to be
 * added to the maker, the reader, the writer and the two comparisons together. The URL list is the
 * one part with a reference count.
 */
#include "KezDragEvent.h"

#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezList_KezUrl.h"
#include "KezText.h"
#include "KezTypeCommon.h"

const char *KezDragEvent__moduleDetails =
    "{ \"title\" : \"Drag Event\", \"description\" : \"Information about an in-progress or completed file drag.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"KezPoint2d\", \"KezUrl\", "
    "\"KezList_KezUrl\" ] }";

KezDragEvent KezDragEvent_make(KezPoint2d position, KezList_KezUrl urls) {
  KezDragEvent value;
  // Clears padding and reserved bytes too, before the two members are set.
  memset(&value, 0, sizeof value);
  value.position = position;
  value.urls = urls;
  return value;
}

KezDragEvent KezDragEvent_makeFromJson(struct json_object *js) {
  KezPoint2d position = KezPoint2d_make(0, 0);
  KezList_KezUrl urls = nullptr;
  if (KezType_jsonType(js) == json_type_object) {
    json_object *o;
    // An absent member leaves the default set above in place.
    if (json_object_object_get_ex(js, "position", &o)) position = KezPoint2d_makeFromJson(o);
    if (json_object_object_get_ex(js, "urls", &o)) urls = KezList_KezUrl_makeFromJson(o);
  }
  return KezDragEvent_make(position, urls);
}

struct json_object *KezDragEvent_getJson(KezDragEvent value) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "position", KezPoint2d_getJson(value.position));
  // The added member now belongs to js, so it needs no release here.
  if (value.urls) json_object_object_add(js, "urls", KezList_KezUrl_getJson(value.urls));
  return js;
}

char *KezDragEvent_getSummary(KezDragEvent value) {
  char *urls = KezList_KezUrl_getSummary(value.urls);
  // A NULL list summary prints as empty text, since %s must not be given NULL.
  char *summary = KezText_format("%g,%g<br>%s", value.position.x, value.position.y, urls ? urls : "");
  free(urls);
  return summary;
}

KezDragEvent KezDragEvent_makeFromString(const char *str) {
  return kez::readString<KezDragEvent, KezDragEvent_makeFromJson>(str);
}

char *KezDragEvent_getString(KezDragEvent value) { return KezType_jsonToString(KezDragEvent_getJson(value)); }

bool KezDragEvent_areEqual(KezDragEvent a, KezDragEvent b) {
  return KezPoint2d_areEqual(a.position, b.position) && KezList_KezUrl_areEqual(a.urls, b.urls);
}

bool KezDragEvent_isLessThan(KezDragEvent a, KezDragEvent b) {
  if (KezPoint2d_isLessThan(a.position, b.position)) return true;
  // Without this reverse test, a larger position could still be ranked first by its list.
  if (KezPoint2d_isLessThan(b.position, a.position)) return false;
  return KezList_KezUrl_isLessThan(a.urls, b.urls);
}

void KezDragEvent_retain(KezDragEvent value) { KezRetain(value.urls); }
void KezDragEvent_release(KezDragEvent value) { KezRelease(value.urls); }

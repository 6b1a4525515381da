/*
 * Converts a boolean word to and from JSON, text and a list, with text passing through the JSON
 * functions. Non-zero words count as true on output and in ordering.
 */
#include "KezBoolean.h"

#include <cstring>

#include "KezList_KezBoolean.h"
#include "KezTypeCommon.h"

extern "C" {

const char *KezBoolean__moduleDetails =
    "{\"title\":\"Boolean\",\"description\":\"A boolean (true/false) value.\",\"keywords\":[\"true\",\"false\",],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezBoolean\"]}";

KezBoolean KezBoolean_makeFromJson(struct json_object *js) {
  if (KezType_jsonType(js) == json_type_string) {
    const char *text = json_object_get_string(js);
    // strchr also finds the terminating zero, so without the text[0] test an empty string would
    // count as a match. "No" gives 0 here, while "yes" and "0" go on and give 1 as non-empty
    // strings.
    if (text && strchr("fFnN", text[0]) && text[0]) return 0;
  }
  return json_object_get_boolean(js) ? 1 : 0;
}

struct json_object *KezBoolean_getJson(KezBoolean value) { return json_object_new_boolean(value != 0); }
// strdup makes a heap copy, which the caller must free.
char *KezBoolean_getSummary(KezBoolean value) { return strdup(value ? "True" : "False"); }

KezBoolean KezBoolean_makeFromString(const char *str) {
  return kez::readString<KezBoolean, KezBoolean_makeFromJson>(str);
}

char *KezBoolean_getString(KezBoolean value) { return KezType_jsonToString(KezBoolean_getJson(value)); }

KezList_KezBoolean KezBoolean_getAllowedValues(void) {
  KezList_KezBoolean list = KezListCreate_KezBoolean();
  KezListAppendValue_KezBoolean(list, 0);
  KezListAppendValue_KezBoolean(list, 1);
  return list;
}

bool KezBoolean_areEqual(KezBoolean a, KezBoolean b) { return a == b; }
// 1 and 2 are both true, so neither sorts before the other.
bool KezBoolean_isLessThan(KezBoolean a, KezBoolean b) { return a == 0 && b != 0; }
void KezBoolean_retain(KezBoolean) {}
void KezBoolean_release(KezBoolean) {}

}  // extern "C"

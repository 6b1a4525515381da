/*
 * Gives the type modules one way to parse and print JSON, to narrow numbers, and to map
 * enumeration values to names through tables. The enumeration writers look an entry up by value
 * with enumFind, while enumRead searches the same table by name.
 */
#include "KezTypeCommon.h"

#include <climits>
#include <cmath>
#include <cstring>

extern "C" {

// json-c represents the JSON text "null" as a NULL pointer too, so callers can't tell it from a
// failed parse.
struct json_object *KezType_parseJson(const char *text) {
  if (!text || !*text) return nullptr;
  return json_tokener_parse(text);
}

char *KezType_jsonToString(struct json_object *json) {
  // The printed text belongs to the JSON object, so it has to be copied before the release below.
  char *text = strdup(json ? json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN) : "null");
  json_object_put(json);
  return text;
}

json_type KezType_jsonType(struct json_object *json) {
  return json ? json_object_get_type(json) : json_type_null;
}

// The result is borrowed from the parent and must not be released on its own. A member present
// with the value null counts as found, so the alternative name is not tried and NULL comes back.
struct json_object *KezType_getMember(struct json_object *json, const char *name, const char *alternativeName) {
  if (KezType_jsonType(json) != json_type_object) return nullptr;
  struct json_object *member = nullptr;
  if (json_object_object_get_ex(json, name, &member)) return member;
  if (alternativeName && json_object_object_get_ex(json, alternativeName, &member)) return member;
  return nullptr;
}

int64_t KezType_saturateToInt64(long double value) {
  // NaN fails both range tests below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (value >= 9223372036854775808.0L) return INT64_MAX;
  if (value <= -9223372036854775808.0L) return INT64_MIN;
  return (int64_t)value;
}

int32_t KezType_saturateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return (int32_t)value;
}

}  // extern "C"

namespace kez {

int64_t enumRead(struct json_object *json, const EnumEntry *entries, size_t count, int64_t defaultValue,
                 const char *fallbackText) {
  const char *text = fallbackText;
  if (KezType_jsonType(json) == json_type_string) text = json_object_get_string(json);
  if (!text) return defaultValue;
  for (size_t i = 0; i < count; ++i)
    if (entries[i].json && strcmp(text, entries[i].json) == 0) return entries[i].value;
  return defaultValue;
}

// The first match wins where a value occurs twice, so that entry supplies the name that is
// written, while enumRead still accepts the other names.
const EnumEntry *enumFind(int64_t value, const EnumEntry *entries, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (entries[i].value == value) return &entries[i];
  return nullptr;
}

struct json_object *enumGetJson(int64_t value, const EnumEntry *entries, size_t count, const char *otherJson) {
  const EnumEntry *entry = enumFind(value, entries, count);
  return json_object_new_string(entry ? entry->json : otherJson);
}

char *enumGetSummary(int64_t value, const EnumEntry *entries, size_t count, const char *otherSummary) {
  const EnumEntry *entry = enumFind(value, entries, count);
  return strdup(entry ? entry->summary : otherSummary);
}

}  // namespace kez

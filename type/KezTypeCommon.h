#pragma once
/**
 * Shared plumbing of the type modules: JSON parsing and printing in the common text form,
 * safe numeric conversions, and the table-driven reader and writer of the enumerations.
 *
 * Every type's `_makeFromString` parses with `KezType_parseJson` and every `_getString`
 * prints with `KezType_jsonToString`, so all types share one text form (json-c's plain
 * printing, without spaces).
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Parses a JSON text with json-c's tokener. NULL text, an empty text and text that is not
/// JSON give NULL. The caller releases the result with `json_object_put`.
struct json_object *KezType_parseJson(const char *text);

/// Prints the object without added spaces (json-c flags 0), returns a `strdup`'d copy and
/// releases the object. A NULL object prints as "null".
char *KezType_jsonToString(struct json_object *json);

/// The object's type, with NULL read as json_type_null.
json_type KezType_jsonType(struct json_object *json);

/// The member `name`, or else `alternativeName` (may be NULL), of a JSON object; NULL when
/// the value is no object or has neither member.
struct json_object *KezType_getMember(struct json_object *json, const char *name, const char *alternativeName);

/// Converts to a 64-bit integer, truncating toward zero and saturating at the ends of the
/// range; NaN gives 0.
int64_t KezType_saturateToInt64(long double value);
/// Converts to a 32-bit integer the same way.
int32_t KezType_saturateToInt32(double value);

#ifdef __cplusplus
}

#include <cstdlib>

namespace kez {

/// One named value of an enumeration.
struct EnumEntry {
  int64_t value;
  const char *json;
  const char *summary;
};

/// Reads an enumeration from JSON: a JSON string is compared, exactly, with the names of
/// `entries` in order; anything else is compared as `fallbackText`. No match gives `defaultValue`.
int64_t enumRead(struct json_object *json, const EnumEntry *entries, size_t count, int64_t defaultValue,
                 const char *fallbackText = "");
/// The entry for `value`, or NULL.
const EnumEntry *enumFind(int64_t value, const EnumEntry *entries, size_t count);
/// The JSON name of `value`, or `otherJson` for values outside the table.
struct json_object *enumGetJson(int64_t value, const EnumEntry *entries, size_t count, const char *otherJson);
/// A `strdup`'d summary of `value`, or of `otherSummary` for values outside the table.
char *enumGetSummary(int64_t value, const EnumEntry *entries, size_t count, const char *otherSummary);

/// `read(parse(text))`, releasing the parsed object.
template <class T, T (*read)(struct json_object *)>
T readString(const char *text) {
  struct json_object *json = KezType_parseJson(text);
  T value = read(json);
  json_object_put(json);
  return value;
}

}  // namespace kez

#endif

#pragma once
// Checks that a JSON value is of the right kind for a port of a given type, shared by the
// composition's port-value setters and the runtime's control channel. Port types are named by
// their index in the composition's type table:
//   0 integer, 1 colour, 2 real, 3 image, 4 window description, 5 rendered layers,
//   6 coordinate unit, 7 2D point, 8 transform, 9 scene object, 10 scene object list,
//   11 image colour depth, 12 multisample, 13 text, 14 shader, 15 2D transform, 16 blend mode,
//   17 boolean, 18 3D point.
#include <json-c/json.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <optional>

namespace kez::portjson {

inline bool isFiniteNumber(json_object *value) {
  json_type type = json_object_get_type(value);
  if (type == json_type_int) return true;
  return type == json_type_double && isfinite(json_object_get_double(value));
}

// Every `required` member is present and a finite number; each `optional` one present is too.
inline bool hasFiniteMembers(json_object *object, std::initializer_list<const char *> required,
                             std::initializer_list<const char *> optional) {
  for (const char *key : required) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, key, &member) || !isFiniteNumber(member)) return false;
  }
  for (const char *key : optional) {
    json_object *member = nullptr;
    if (json_object_object_get_ex(object, key, &member) && !isFiniteNumber(member)) return false;
  }
  return true;
}

inline bool isArrayOfFiniteNumbers(json_object *array, size_t minimum, size_t maximum) {
  size_t n = json_object_array_length(array);
  if (n < minimum || n > maximum) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isFiniteNumber(json_object_array_get_idx(array, i))) return false;
  return true;
}

// 3, 4, 6 or 8 hexadecimal digits after a '#' (which may be left out unless hashRequired).
inline bool isHexColor(const char *text, bool hashRequired) {
  if (!text) return false;
  if (*text == '#') ++text;
  else if (hashRequired) return false;
  size_t n = strlen(text);
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Whether the value fits a port of the type; no answer for an index outside the table.
inline std::optional<bool> fitsPortType(json_object *value, unsigned long typeIndex, bool hexColorNeedsHash) {
  json_type type = json_object_get_type(value);
  switch (typeIndex) {
    case 0:  // integer: an integral number within the 64-bit range
      if (type == json_type_int) {
        // json-c holds integers up to 2^64 - 1 and saturates the ones beyond: INT64_MAX comes
        // back for every larger one (which get_uint64 tells apart), INT64_MIN for every smaller.
        int64_t v = json_object_get_int64(value);
        if (v == INT64_MAX) return json_object_get_uint64(value) == (uint64_t)INT64_MAX;
        return v != INT64_MIN;
      }
      if (type == json_type_double) {
        double d = json_object_get_double(value);
        return isfinite(d) && d == trunc(d) && fabs(d) < 9.2e18;
      }
      return false;
    case 2:  // real
      return isFiniteNumber(value);
    case 17:  // boolean
      return type == json_type_boolean;
    case 1:  // colour
      if (type == json_type_object) return hasFiniteMembers(value, {"r", "g", "b"}, {"a"});
      if (type == json_type_array) return isArrayOfFiniteNumbers(value, 3, 4);
      return type == json_type_string && isHexColor(json_object_get_string(value), hexColorNeedsHash);
    case 7:  // 2D point
      if (type == json_type_object) return hasFiniteMembers(value, {"x", "y"}, {});
      return type == json_type_array && isArrayOfFiniteNumbers(value, 2, 2);
    case 18:  // 3D point
      if (type == json_type_object) return hasFiniteMembers(value, {"x", "y", "z"}, {});
      return type == json_type_array && isArrayOfFiniteNumbers(value, 3, 3);
    case 6:
    case 11:
    case 12:
    case 13:
    case 16:  // text and enumerations
      return type == json_type_string;
    case 8:
    case 15:  // transforms
      return type == json_type_object || type == json_type_array;
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 14:  // heap objects: their JSON form, or null
      return type == json_type_object || type == json_type_array || type == json_type_null;
    default:
      return std::nullopt;
  }
}

}  // namespace kez::portjson

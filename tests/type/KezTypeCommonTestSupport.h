#pragma once
// Helpers of the value-type tests: taking over malloc'd texts, parsing JSON for a reader, and
// capturing log lines.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "KezHeap.h"
#include "KezLogCapture.h"

namespace typesA {

/// Takes over a malloc'd text and frees it.
inline std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

/// Calls read on the parsed JSON text (NULL for an empty text) and releases the object.
template <class T, class Read>
T readJson(const char *text, Read read) {
  struct json_object *json = *text ? json_tokener_parse(text) : nullptr;
  T value = read(json);
  json_object_put(json);
  return value;
}

}  // namespace typesA

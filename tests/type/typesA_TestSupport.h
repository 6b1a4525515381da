#pragma once
// Helpers of the value-type tests: taking over malloc'd texts, parsing JSON for a reader, and
// capturing log lines.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "KezHeap.h"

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

/// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() { KezLog_addObserver(collect, this); }
  ~LogCapture() { KezLog_removeObserver(collect, this); }
  bool contains(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &m : messages_)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void collect(const char *message, void *context) {
    auto *self = static_cast<LogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(message);
  }
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace typesA

// Records the telemetry messages of a composition state (type and JSON) as they are sent;
// install with kezSetTelemetryObserver(state, KezTelemetryRecorder::observe, &recorder).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct KezTelemetryRecorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> messages;

  static void observe(const char *type, const char *json, void *context) {
    auto *r = static_cast<KezTelemetryRecorder *>(context);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->messages.emplace_back(type, json);
    r->cv.notify_all();
  }
  /// The messages so far, forgetting them.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard<std::mutex> lock(mutex);
    auto out = messages;
    messages.clear();
    return out;
  }
  /// The JSON of the messages of a type so far.
  std::vector<std::string> ofType(const std::string &type) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (auto &m : messages)
      if (m.first == type) out.push_back(m.second);
    return out;
  }
  size_t count(const std::string &type) {
    std::lock_guard<std::mutex> lock(mutex);
    return countLocked(type);
  }
  /// Waits (up to 20 s) until there are at least n messages of a type.
  bool waitFor(const std::string &type, size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return countLocked(type) >= n; });
  }

 private:
  size_t countLocked(const std::string &type) const {
    size_t n = 0;
    for (auto &m : messages) n += m.first == type;
    return n;
  }
};

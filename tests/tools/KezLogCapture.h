// Collects the log lines written, from any thread, while it lives.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "KezHeap.h"

// Registers itself as a log observer on construction and unregisters on destruction, so the
// object's scope decides which lines are kept. The static callback gets back to the object through
// the context pointer and appends under the mutex that the readers also take, so a test can query
// while other threads still log. Copying is deleted because the registration holds this object's
// address.
class KezLogCapture {
 public:
  KezLogCapture() { KezLog_addObserver(&KezLogCapture::observe, this); }
  ~KezLogCapture() { KezLog_removeObserver(&KezLogCapture::observe, this); }
  KezLogCapture(const KezLogCapture &) = delete;
  KezLogCapture &operator=(const KezLogCapture &) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  /// Whether a line contains `text`.
  bool contains(const std::string &text) const { return countContaining(text) > 0; }
  size_t countContaining(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string &line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  size_t countStartingWith(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line.
    for (const std::string &line : lines_) n += line.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  static void observe(const char *message, void *context) {
    auto *self = static_cast<KezLogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A null message is kept as an empty line, so it still counts in lines().
    self->lines_.push_back(message ? message : "");
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

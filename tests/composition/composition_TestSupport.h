#pragma once
// A composition set up on the real runtime services, with a telemetry recorder and stand-in node
// classes that record their calls.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KezHeap.h"
#include "KezRuntimeServices.h"
#include "composition/KezComposition.h"
#include "composition/KezCompositionEngine.h"

namespace compositiontest {

/// What the stand-in classes do and what they saw.
struct FakeClasses {
  std::mutex mutex;
  std::vector<std::string> calls;
  /// Every output-event flag that a stand-in class is given is set to this.
  bool outFlags = true;
  /// The display-refresh class's trigger start puts a new instance in its cell.
  bool replaceInstanceOnStart = false;
  /// Whether a trigger start or stop ran on the main thread.
  bool classOnMainThread = false;
  /// The window-size class puts a new description in its output (otherwise it leaves it).
  bool replaceOutput = true;
  /// References held on each rendered-layers value (the stand-in type counts them).
  std::map<const void *, int> layerCounts;
  /// The window every rendered-layers value names, and the references held on it.
  char window = 0;
  int windowCount = 0;
  int layerCount(const void *layers) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = layerCounts.find(layers);
    return it == layerCounts.end() ? 0 : it->second;
  }
  void record(const std::string &call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};
FakeClasses &fakes();
/// The list that the stand-in list maker outputs (a singleton heap value).
void *fakeList();

/// Records telemetry messages as "type json".
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> messages;
  static void observe(const char *type, const char *json, void *context) {
    auto *r = static_cast<Recorder *>(context);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->messages.emplace_back(type, json);
    r->cv.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard<std::mutex> lock(mutex);
    auto out = messages;
    messages.clear();
    return out;
  }
  std::vector<std::string> ofType(const std::string &type) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (auto &m : messages)
      if (m.first == type) out.push_back(m.second);
    return out;
  }
  bool waitFor(const std::string &type, size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t c = 0;
      for (auto &m : messages) c += m.first == type;
      return c >= n;
    });
  }
};

/// Collects "Error:" log lines.
struct ErrorLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void observe(const char *message, void *context);
  ErrorLog();
  ~ErrorLog();
  size_t count();
};

/// A set-up composition on a runtime of its own (its key is this fixture's address).
class CompositionTest : public testing::Test {
 protected:
  int key_ = 0;
  KezCompositionState *state_ = nullptr;
  Recorder recorder_;
  bool instances_ = false;

  void SetUp() override;
  void TearDown() override;
  /// Makes the node instances (the stand-in classes' where they exist).
  void makeInstances();
  /// Waits until the runtime has no event whose threads are out and no node is claimed.
  void waitIdle();

  void *data(const char *port) { return kezGetDataForPort(state_, port); }
  template <typename T>
  T value(const char *port) {
    return *static_cast<T *>(data(port));
  }
  KezPortContext *port(unsigned long node, unsigned long index) {
    return kezGetNodeContextPortContext(kezGetNodeContext(state_, node), index);
  }
  bool event(unsigned long node, unsigned long index) { return kezGetPortContextEvent(port(node, index)); }
  void setEvent(unsigned long node, unsigned long index, bool e = true) {
    kezSetPortContextEvent(port(node, index), e);
  }
  bool anyEvent(unsigned long node);
  std::string text(const char *port, int form = 1);
};

}  // namespace compositiontest

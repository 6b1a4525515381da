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

#include "composition/KezComposition.h"
#include "composition/KezCompositionEngine.h"
#include "KezHeap.h"
#include "KezLogCapture.h"
#include "KezRuntimeServices.h"
#include "KezRuntimeState.h"
#include "KezTelemetryRecorder.h"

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

/// A set-up composition on a runtime of its own (its key is this fixture's address).
class CompositionTest : public testing::Test {
 protected:
  // Stands for the runtime: the services key their state by its address, and the engine finds
  // no persistent state in it (no stop asked for).
  alignas(KezRuntimeState) unsigned char key_[sizeof(KezRuntimeState)] = {};
  KezCompositionState *state_ = nullptr;
  KezTelemetryRecorder recorder_;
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

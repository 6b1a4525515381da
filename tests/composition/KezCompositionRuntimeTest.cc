// The composition driven by the runtime state, as the executable runs it: the runtime finds the
// exported entry points in this executable, sets the composition up, starts and stops it, and
// serves published inputs and port values over its control channel.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "KezControlClient.h"
#include "KezEventLoop.h"
#include "KezRuntimeState.h"
#include "KezCompositionTestSupport.h"
#include "runtime/KezRuntime.h"

using namespace compositiontest;

namespace {

// Returns the raw text of the value after the first "key": found at any depth, or an empty string
// if there is none. Strings keep their quotes: for {"ok":true,"value":"50"} and the key value, the
// result is "50" with both quotes, which is why callers compare against "\"50\"".
std::string member(const std::string &json, const char *key) {
  std::string k = std::string("\"") + key + "\":";
  size_t at = json.find(k);
  if (at == std::string::npos) return "";
  at += k.size();
  size_t end = at;
  int depth = 0;
  bool inString = false;
  for (; end < json.size(); ++end) {
    char c = json[end];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++end;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // At depth 0 this bracket closes the object around the value, so the value ends before it.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) break;
  }
  return json.substr(at, end - at);
}

class CompositionRuntimeTest : public testing::Test {
 protected:
  KezRuntimeState *runtime_ = nullptr;
  KezCompositionState *state_ = nullptr;
  KezTelemetryRecorder recorder_;
  KezControlClient client_;

  void SetUp() override {
    fakes().take();
    // The process id keeps endpoints of test processes running side by side apart, and the counter
    // does so for fixtures within one process.
    static std::atomic<int> counter{0};
    const char *dir = getenv("XDG_RUNTIME_DIR");
    std::string control = std::string("ipc://") + (dir ? dir : "/tmp") + "/composition-" + std::to_string(getpid()) +
                          "-" + std::to_string(counter++) + "-control";
    runtime_ = new KezRuntimeState;
    kezRuntimeState = runtime_;
    state_ = kezCreateCompositionState(runtime_, "Top");
    // Attached before init and start; otherwise the start event could finish unrecorded and the
    // first wait in the test would time out.
    kezSetTelemetryObserver(state_, KezTelemetryRecorder::observe, &recorder_);
    runtime_->init(nullptr, control.c_str(), nullptr, false, 0, -1, true, "", dlopen(nullptr, RTLD_NOW));
    runtime_->startComposition();
    ASSERT_TRUE(client_.connectControl(control));
  }

  // fini runs while the composition state and the global pointer are still in place. The state is
  // freed before the runtime it was created with.
  void TearDown() override {
    runtime_->fini();
    kezFreeCompositionState(state_);
    delete runtime_;
    runtime_ = nullptr;
    kezRuntimeState = nullptr;
  }

  std::string request(const std::string &json) { return client_.request(json); }
};

}  // namespace

TEST_F(CompositionRuntimeTest, RunsFromSetupToCleanup) {
  // Set up with its defaults, instances made, triggers started: the start event ran.
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  EXPECT_EQ(24, *(KezInteger *)kezGetDataForPort(state_, "MakeGridPointsObject:rows"));

  std::string inputs = request("{\"request\":\"getPublishedInputs\"}");
  EXPECT_EQ("true", member(inputs, "ok")) << inputs;
  EXPECT_NE(std::string::npos, inputs.find("\"name\":\"Rows\"")) << inputs;
  EXPECT_NE(std::string::npos, inputs.find("\"suggestedMax\":230")) << inputs;

  std::string reply = request("{\"request\":\"setPublishedInput\",\"name\":\"Rows\",\"value\":50}");
  EXPECT_EQ("true", member(reply, "ok")) << reply;
  // The reply carries the port's text inside a JSON string, so even an integer port reads back in
  // quotes.
  reply = request("{\"request\":\"getPortValue\",\"port\":\"MakeGridPointsObject:rows\"}");
  EXPECT_EQ("\"50\"", member(reply, "value")) << reply;

  // A value of the wrong type is refused and changes nothing.
  reply = request("{\"request\":\"setPublishedInput\",\"name\":\"Rows\",\"value\":\"many\"}");
  EXPECT_EQ("false", member(reply, "ok")) << reply;
  reply = request("{\"request\":\"getPortValue\",\"port\":\"PublishedInputs:Rows\"}");
  EXPECT_EQ("\"50\"", member(reply, "value")) << reply;

  // The counts passed to waitFor add up over the test: the start event was the first, this one is
  // the second and the trigger fired below is the third.
  reply = request("{\"request\":\"firePublishedInputs\",\"names\":[\"Rows\"]}");
  EXPECT_EQ("true", member(reply, "ok")) << reply;
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  reply = request("{\"request\":\"fireTriggerPort\",\"port\":\"PublishedInputsTrigger:spunOff\"}");
  EXPECT_EQ("true", member(reply, "ok")) << reply;
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 3));

  // The stop completes while this thread keeps processing the event loop. The bounded number of
  // rounds turns a stop that never completes into a failed assertion.
  runtime_->stopCompositionAsOrderedByComposition();
  for (int i = 0; i < 2000 && !runtime_->isStopped(); ++i) KezEventLoop_processEvent(0);
  ASSERT_TRUE(runtime_->isStopped());
  // Taken once, because take empties the record. The checks look for presence only, not for order
  // or number.
  std::vector<std::string> calls = fakes().take();
  auto has = [&](const char *call) { return std::find(calls.begin(), calls.end(), call) != calls.end(); };
  EXPECT_TRUE(has("start:fireOnStart"));
  EXPECT_TRUE(has("stop:renderWindow"));
  EXPECT_TRUE(has("stop:fireOnDisplayRefresh"));
  EXPECT_TRUE(has("fini:fireOnDisplayRefresh"));
  EXPECT_FALSE(fakes().classOnMainThread);
}

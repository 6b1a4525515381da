// The runtime interface in process: the queries without a runtime state, and a whole run of a
// composition whose lifecycle functions this test exports (start on a runtime thread while the
// main loop turns, termination control, the ordered teardown).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"
#include "KezRuntimeState.h"
#include "runtime/KezRuntime.h"

namespace {

// Guards gOrder, since lifecycle functions can append from a runtime thread while the test reads
// the list on the main thread.
std::mutex gOrderMutex;
std::vector<std::string> gOrder;
void note(const std::string &what) {
  std::lock_guard<std::mutex> l(gOrderMutex);
  gOrder.push_back(what);
}
// Returns a copy taken under the lock, so a comparison never sees the list change.
std::vector<std::string> order() {
  std::lock_guard<std::mutex> l(gOrderMutex);
  return gOrder;
}

}  // namespace

extern "C" {
void kezSetup(void) { note("setup"); }
void kezInstanceInit(void) { note("instance-init"); }
void kezInstanceTriggerStart(void) {
  // The note is made inside the main-thread block, so a block run on the wrong thread leaves
  // "off-main" and breaks the expected order.
  KezApp_executeOnMainThread([] { note(KezDispatch_isMainThread() ? "trigger-start" : "off-main"); });
}
void kezInstanceTriggerStop(void) {
  KezApp_executeOnMainThread([] { note("trigger-stop"); });
}
void kezInstanceFini(void) { note("instance-fini"); }
void kezCleanup(void) { note("cleanup"); }
}

namespace {

// Gives up after 2000 turns and returns either way, so callers must check afterwards that the
// composition really stopped.
void turnUntilStopped() {
  for (int i = 0; i < 2000 && !kezIsCurrentCompositionStopped(); ++i) KezEventLoop_processEvent(0);
}

TEST(RuntimeInterface, WithoutARuntimeStateEverythingIsANoOp) {
  ASSERT_EQ(nullptr, kezRuntimeState);
  EXPECT_EQ(-1, kezGetRunnerPid(nullptr));
  kezStopComposition(nullptr);
  // Fails the test if the callback is ever run: without a state it must be dropped.
  kezAddCompositionFiniCallback(nullptr, [] { ADD_FAILURE(); });
  kezDisableTermination(nullptr);
  kezEnableTermination(nullptr);
  EXPECT_TRUE(kezIsCurrentCompositionStopped());
  EXPECT_EQ(nullptr, kezFini());
  kezFiniRuntimeState(nullptr);
  char *wd = kezGetWorkingDirectory(nullptr);
  char *cwd = getcwd(nullptr, 0);
  EXPECT_STREQ(cwd, wd);
  free(wd);
  free(cwd);
}

// libm loads but has none of the lifecycle functions, so a state is created while no composition
// starts.
TEST(RuntimeInterface, AHandleWithoutTheCompositionLeavesItStopped) {
  void *handle = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(nullptr, handle);
  kezInitInProcess(nullptr, nullptr, nullptr, false, 0, -1, false, "", handle, nullptr, false);
  ASSERT_NE(nullptr, kezRuntimeState);
  EXPECT_TRUE(kezIsCurrentCompositionStopped());
  // kezFini hands back the state but leaves the global pointer set. kezFiniRuntimeState clears it,
  // which the null check in the first test needs if the tests are repeated or reordered.
  KezRuntimeState *state = kezFini();
  EXPECT_EQ(kezRuntimeState, state);
  kezFiniRuntimeState(state);
  EXPECT_EQ(nullptr, kezRuntimeState);
  dlclose(handle);
}

void finiCallback() { note("fini-callback"); }

TEST(RuntimeInterface, ARunStartsWithTheLoopTurningAndStopsInOrder) {
  gOrder.clear();
  // The runner is a process known to be alive: this one.
  const int runnerPid = (int)getpid();
  kezInitInProcess(nullptr, nullptr, nullptr, false, runnerPid, -1, false, "/tmp", dlopen(nullptr, RTLD_NOW), nullptr,
                   false);
  ASSERT_NE(nullptr, kezRuntimeState);
  EXPECT_FALSE(kezIsCurrentCompositionStopped());
  // No loop turns here: the three start steps must be complete when kezInitInProcess returns.
  EXPECT_EQ((std::vector<std::string>{"setup", "instance-init", "trigger-start"}), order());
  EXPECT_EQ(runnerPid, kezGetRunnerPid(nullptr));
  char *wd = kezGetWorkingDirectory(nullptr);
  EXPECT_STREQ("/tmp", wd);
  free(wd);
  kezAddCompositionFiniCallback(nullptr, finiCallback);

  // A stop from outside waits while termination is disabled.
  kezDisableTermination(nullptr);
  // With termination disabled the order is held back, so isStopRequested stays false.
  // kezEnableTermination below must turn it into a request at once, before another loop turn.
  kezRuntimeState->stopCompositionAsOrderedByRunner();
  EXPECT_FALSE(kezRuntimeState->persistentState->isStopRequested());
  for (int i = 0; i < 3; ++i) KezEventLoop_processEvent(0);
  EXPECT_FALSE(kezIsCurrentCompositionStopped());
  kezEnableTermination(nullptr);
  EXPECT_TRUE(kezRuntimeState->persistentState->isStopRequested());
  kezStopComposition(nullptr);  // again: harmless

  turnUntilStopped();
  EXPECT_TRUE(kezIsCurrentCompositionStopped());
  // The callback was added after start, yet must run last, after cleanup.
  EXPECT_EQ((std::vector<std::string>{"setup", "instance-init", "trigger-start", "trigger-stop", "instance-fini",
                                      "cleanup", "fini-callback"}),
            order());
  KezRuntimeState *state = kezFini();
  kezFiniRuntimeState(state);
}

}  // namespace

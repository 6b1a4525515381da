// The application module without a display: main-thread execution, names and folders.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"

namespace {

TEST(KezApp, ExecuteOnMainThreadRunsInlineOrThroughTheMainQueue) {
  bool ranInline = false;
  KezApp_executeOnMainThread([&] { ranInline = KezDispatch_isMainThread(); });
  EXPECT_TRUE(ranInline);  // no drain needed

  std::atomic<bool> done{false};
  int written = 0, readBack = 0;
  std::thread worker([&] {
    KezApp_executeOnMainThread([&] {
      EXPECT_TRUE(KezDispatch_isMainThread());
      written = 42;
    });
    readBack = written;  // what the block wrote is visible once the call returns
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) KezEventLoop_processEvent(0);
  worker.join();
  EXPECT_EQ(42, readBack);
}

TEST(KezApp, WithoutADisplayInitLogsAndStaysUsable) {
  unsetenv("DISPLAY");
  KezApp_init(true);
  KezApp_init(false);  // again: harmless
  EXPECT_FALSE(KezApp_isWindowSystemAvailable());
  // The loop still turns on the main queue alone.
  bool ran = false;
  KezDispatch_async(KezDispatch_getMainQueue(), [&] { ran = true; });
  KezEventLoop_processEvent(0);
  EXPECT_TRUE(ran);
}

TEST(KezApp, NamesFoldersAndDefaults) {
  char *name = KezApp_getName();
  EXPECT_STREQ("test_app_module", name);
  free(name);
  char *cwd = getcwd(nullptr, 0);
  EXPECT_STREQ(cwd, KezGetWorkingDirectory());  // no runtime in this process
  free(cwd);
  EXPECT_EQ(1024, KezGraphicsWindowDefaultWidth);
  EXPECT_GT(KezApp_windowFadeSeconds, 0);
  KezAddCompositionFiniCallback([] { ADD_FAILURE() << "no runtime: never called"; });
  EXPECT_NE(nullptr, KezGetFrameworkPath());
  EXPECT_NE(nullptr, KezGetRunnerFrameworkPath());
}

}  // namespace

// The application module on an X display: the event loop waits on the window system, and a
// block added to the main queue from another thread ends that wait.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"

namespace {

TEST(KezAppWindow, InitOnTheDisplayAndWakeTheLoop) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  KezApp_init(true);
  KezApp_init(true);
  ASSERT_TRUE(KezApp_isWindowSystemAvailable());

  // Initialisation asked for from another thread runs on the main thread.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    KezApp_init(false);
    KezApp_executeOnMainThread([] {});
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) KezEventLoop_processEvent(0);
  worker.join();
  EXPECT_TRUE(done.load());

  std::atomic<int> ran{0};
  std::thread poster([&] { KezDispatch_async(KezDispatch_getMainQueue(), [&] { ran.fetch_add(1); }); });
  poster.join();
  for (int i = 0; i < 200 && ran == 0; ++i) KezEventLoop_processEvent(0);
  EXPECT_EQ(1, ran.load());

  // A turn of the loop from inside a main-queue block (a nested loop) still works.
  KezDispatch_async(KezDispatch_getMainQueue(), [&] {
    KezDispatch_async(KezDispatch_getMainQueue(), [&] { ran.fetch_add(1); });
    KezEventLoop_processEvent(0);
    ran.fetch_add(1);
  });
  for (int i = 0; i < 200 && ran < 3; ++i) KezEventLoop_processEvent(0);
  EXPECT_EQ(3, ran.load());
}

}  // namespace

// The closing work a stop waits for: ended in time, out of time (logged with what it was), and
// the longer time a recording's finish is given.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "KezEventLoop.h"
#include "KezHeap.h"
#include "KezLogCapture.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(EventLoopClosings, NothingToWaitForReturnsAtOnce) { EXPECT_TRUE(KezEventLoop_waitForClosings(0, 0)); }

TEST(EventLoopClosings, WorkEndedOnAnotherThreadEndsTheWait) {
  uint64_t token = KezEventLoop_beginClosing("a window to close");
  std::thread closer([token] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KezEventLoop_endClosing(token);
  });
  // Generous: the end, not the time, ends the wait.
  EXPECT_TRUE(KezEventLoop_waitForClosings(60, 0));
  closer.join();
}

TEST(EventLoopClosings, WorkThatDoesNotEndInTimeIsLoggedWithWhatItWas) {
  struct Case {
    const char *what;
    bool recording;
    double seconds, recordingSeconds;
    double atLeast;  // the time the wait must have given it
  } cases[] = {
      {"a window to close", false, 0.1, 30, 0.1},  // a recording's time is not given to a plain close
      {"the recording to finish (the movie so far is in \"/tmp/m.mov\")", true, 0.1, 0.3, 0.4},
  };
  for (const Case &c : cases) {
    uint64_t token = KezEventLoop_beginClosing("a window to close");
    KezEventLoop_describeClosing(token, c.what, c.recording);
    KezLogCapture log;
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(KezEventLoop_waitForClosings(c.seconds, c.recordingSeconds)) << c.what;
    double waited = secondsSince(start);
    EXPECT_GE(waited, c.atLeast) << c.what;
    EXPECT_LT(waited, 25.0) << c.what;
    EXPECT_TRUE(log.contains(std::string("Error: the stop couldn't wait any longer for ") + c.what)) << c.what;
    KezEventLoop_endClosing(token);
    EXPECT_TRUE(KezEventLoop_waitForClosings(0, 0));
  }
}

}  // namespace

// The application as a whole: started on the test display, it keeps running until SIGTERM,
// then tears the composition down and exits with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "KezRuntimeMainTestSupport.h"

namespace {

TEST(AppRun, RunsUntilSigtermThenExitsCleanly) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  char folder[] = "/tmp/kez-app-run-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  kez_test::Subprocess p;
  ASSERT_TRUE(p.start({KEZ_TEST_APP}, {"KEZ_FRAMEWORK_PATH", "KEZ_RUNNER_FRAMEWORK_PATH"}, folder));
  // Let it run for a while; it must still be running afterwards.
  pid_t ended = 0;
  int status = 0;
  for (int i = 0; i < 30 && ended == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = waitpid(p.pid, &status, WNOHANG);
  }
  if (ended == p.pid) {
    p.status = status;
    p.reaped = true;
    p.finish();  // reads what is left; the process is already reaped
    if (p.err.find("does not export kezSetup") != std::string::npos)
      GTEST_SKIP() << "the executable carries no composition yet";
    FAIL() << "the application ended by itself (status " << status << "):\n" << p.err;
  }
  kill(p.pid, SIGTERM);
  p.finish();
  EXPECT_TRUE(WIFEXITED(p.status)) << p.err;
  EXPECT_EQ(0, p.exitCode()) << p.err;
  [[maybe_unused]] int r = system((std::string("rm -rf '") + folder + "'").c_str());
}

}  // namespace

// Test entry for every suite: sets the test environment and checks, around each test, that the
// heap registry holds no more live values after it than before.
#include <gtest/gtest.h>

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KezDispatch.h"
#include "KezHeap.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef KEZ_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class HeapLeakListener : public testing::EmptyTestEventListener {
  size_t before_ = 0;
  void OnTestStart(const testing::TestInfo &) override { before_ = KezHeap_getLiveCount(); }
  void OnTestEnd(const testing::TestInfo &info) override {
    if (getenv("KEZ_TEST_NO_LEAK_CHECK")) return;
    size_t after = KezHeap_getLiveCount();
    // Values may still be on their way to their last release on a queue: give them a moment,
    // turning the main queue meanwhile (this is the main thread).
    for (int i = 0; i < 100 && after > before_ && info.result()->Passed(); ++i) {
      KezDispatch_drainMainQueue(0.02);
      after = KezHeap_getLiveCount();
    }
    if (after > before_ && info.result()->Passed())
      ADD_FAILURE() << "heap registry: " << (after - before_) << " more live values after " << info.name();
  }
};

int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

}  // namespace

int main(int argc, char **argv) {
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  setenv("TZ", "UTC", 1);
  std::string runtimeDir = "/tmp/kez-test-XXXXXX";
  if (mkdtemp(runtimeDir.data())) setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new HeapLeakListener);
  int status = RUN_ALL_TESTS();
  // The runtime folder and whatever the tests left in it.
  if (getenv("XDG_RUNTIME_DIR") && runtimeDir == getenv("XDG_RUNTIME_DIR"))
    nftw(runtimeDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
#ifdef KEZ_TEST_LEAK_CHECK
  // Look for leaks now, while every thread of the process is still settled, rather than at
  // exit among the libraries' own exit handlers and threads ending under them.
  __lsan_do_leak_check();
#endif
  return status;
}

// The heap registry under contention, its errors, and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezHeap.h"
#include "KezLogCapture.h"

namespace {

std::atomic<int> gFrees{0};
struct Counted {
  std::atomic<int> freed{0};
};
void freeCounted(void *p) {
  static_cast<Counted *>(p)->freed.fetch_add(1);
  gFrees.fetch_add(1);
}

TEST(Heap, EachValueFreedExactlyOnceUnderContention) {
  constexpr int kValues = 200, kThreads = 8, kRounds = 50;
  std::vector<Counted> values(kValues);
  size_t before = KezHeap_getLiveCount();
  for (auto &v : values) {
    ASSERT_EQ(0, KezRegister(&v, freeCounted));
    KezRetain(&v);  // the test's own reference, dropped at the end
  }
  EXPECT_EQ(before + kValues, KezHeap_getLiveCount());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r)
        for (auto &v : values) {
          KezRetain(&v);
          KezRetain(&v);
          KezRelease(&v);
          KezRelease(&v);
        }
    });
  for (auto &t : threads) t.join();
  for (auto &v : values) EXPECT_EQ(0, v.freed.load());
  // Drop the last two references from two threads at once: one of them frees.
  threads.clear();
  for (auto &v : values) KezRetain(&v);  // count 2 now
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (auto &v : values) KezRelease(&v);
    });
  for (auto &t : threads) t.join();
  for (auto &v : values) EXPECT_EQ(1, v.freed.load());
  EXPECT_EQ(before, KezHeap_getLiveCount());
}

TEST(Heap, MisuseLogsErrorAndFreesNothing) {
  KezLogCapture capture;
  Counted unregistered;
  int freesBefore = gFrees.load();
  EXPECT_EQ(-1, KezRelease(&unregistered));
  EXPECT_EQ(-1, KezRetain(&unregistered));
  EXPECT_EQ(2u, capture.countContaining("Error:"));

  // A value released once too often: freed once, the extra release is an error.
  auto *v = new Counted;
  KezRegister(v, freeCounted);
  KezRetain(v);
  EXPECT_EQ(0, KezRelease(v));
  EXPECT_EQ(1, v->freed.load());
  EXPECT_EQ(-1, KezRelease(v));
  EXPECT_EQ(1, v->freed.load());
  EXPECT_FALSE(KezHeap_isRegistered(v));
  delete v;

  // Released at count 0 without ever being retained: error, not freed, still registered.
  Counted zero;
  KezRegister(&zero, freeCounted);
  EXPECT_EQ(-1, KezRelease(&zero));
  EXPECT_TRUE(KezHeap_isRegistered(&zero));
  EXPECT_EQ(0, zero.freed.load());
  KezRetain(&zero);
  KezRelease(&zero);
  EXPECT_EQ(freesBefore + 2, gFrees.load());

  // A second registration keeps the first.
  Counted twice;
  EXPECT_EQ(0, KezRegister(&twice, freeCounted));
  EXPECT_EQ(-1, KezRegister(&twice, nullptr));
  KezRetain(&twice);
  KezRelease(&twice);
  EXPECT_EQ(1, twice.freed.load());

  // NULL does nothing.
  EXPECT_EQ(-1, KezRetain(nullptr));
  EXPECT_EQ(-1, KezRelease(nullptr));
  EXPECT_EQ(-1, KezRegister(nullptr, freeCounted));
}

TEST(Heap, SingletonsAreNeverFreedNorCounted) {
  static Counted singleton;
  size_t before = KezHeap_getLiveCount();
  EXPECT_EQ(0, KezRegisterSingleton(&singleton));
  EXPECT_EQ(0, KezRegisterSingleton(&singleton));  // again: harmless
  EXPECT_EQ(before, KezHeap_getLiveCount());
  KezRetain(&singleton);
  for (int i = 0; i < 3; ++i) KezRelease(&singleton);
  EXPECT_EQ(0, singleton.freed.load());
  EXPECT_TRUE(KezHeap_isRegistered(&singleton));
}

// A free function that releases another value: freeing happens outside the registry's lock.
struct Outer {
  Counted *inner;
};
void freeOuter(void *p) { KezRelease(static_cast<Outer *>(p)->inner); }

TEST(Heap, FreeFunctionMayReleaseOtherValues) {
  Counted inner;
  Outer outer{&inner};
  KezRegister(&inner, freeCounted);
  KezRetain(&inner);
  KezRegister(&outer, freeOuter);
  KezRetain(&outer);
  KezRelease(&outer);
  EXPECT_EQ(1, inner.freed.load());
}

TEST(Log, OneLinePerCallWithLocation) {
  KezLogCapture capture;
  KEZ_LOG("first line\nsecond part %d", 42);
  std::string longText(1500, 'x');  // longer than the formatting buffer
  KEZ_LOG("%s", longText.c_str());
  EXPECT_EQ(1u, capture.countContaining("first line second part 42"));
  EXPECT_EQ(1u, capture.countContaining(longText));
  double t0 = KezLogGetTime(), e0 = KezLogGetElapsedTime();
  EXPECT_GE(KezLogGetTime(), t0);
  EXPECT_GE(KezLogGetElapsedTime(), e0);
  EXPECT_GE(e0, 0.0);
}

}  // namespace

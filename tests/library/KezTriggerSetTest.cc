#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KezDispatch.h"
#include "KezTriggerSet.h"

namespace {

// ---- Simple triggers that record what they were called with.

std::vector<int> calls;  // only touched from the set's queue or after it has returned

void recordA(int v) { calls.push_back(100 + v); }
void recordB(int v) { calls.push_back(200 + v); }
void recordC(int v) { calls.push_back(300 + v); }

TEST(KezTriggerSet, AddRemoveFireAndSize) {
  calls.clear();
  KezTriggerSet<int> set;

  set.fire(1);  // empty: nothing is called
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(set.size(), 0);

  set.addTrigger(recordA);
  set.addTrigger(recordA);  // the same function again changes nothing
  set.addTrigger(recordB);
  EXPECT_EQ(set.size(), 2);

  set.fire(7);
  ASSERT_EQ(calls.size(), 2u);  // each function once, with the value
  std::vector<int> sorted = calls;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{107, 207}));

  calls.clear();
  set.removeTrigger(recordA);
  set.removeTrigger(recordC);  // not there: nothing happens
  set.fire(8);
  EXPECT_EQ(calls, (std::vector<int>{208}));
  EXPECT_EQ(set.size(), 1);

  set.addTrigger(recordC);
  set.addTrigger(nullptr);  // ignored
  EXPECT_EQ(set.size(), 2);
}

TEST(KezTriggerSet, FiresInFunctionPointerOrder) {
  calls.clear();
  KezTriggerSet<int> set;
  std::array<void (*)(int), 3> triggers = {recordC, recordA, recordB};
  for (auto t : triggers) set.addTrigger(t);
  set.fire(0);

  std::sort(triggers.begin(), triggers.end(), std::less<void (*)(int)>());
  std::vector<int> expected;
  for (auto t : triggers) expected.push_back(t == recordA ? 100 : t == recordB ? 200 : 300);
  EXPECT_EQ(calls, expected);
}

// ---- The triggers run on the set's own serial queue.

std::string labelSeen;
void recordQueueLabel(const char *) {
  KezDispatchQueue q = KezDispatch_getCurrentQueue();
  labelSeen = q ? KezDispatchQueue_getLabel(q) : "(no queue)";
}

TEST(KezTriggerSet, RunsTriggersOnItsQueue) {
  labelSeen.clear();
  KezTriggerSet<const char *> set;
  set.addTrigger(recordQueueLabel);
  set.fire("x");
  EXPECT_EQ(labelSeen, "KezTriggerSet");
}

// ---- A trigger that uses the set calling it gets no answer, and nothing deadlocks.

KezTriggerSet<int> *reentrantSet = nullptr;
int sizeSeenInside = 0;
void askSize(int) { sizeSeenInside = reentrantSet->size(); }

TEST(KezTriggerSet, NestedUseFromATriggerDoesNotDeadlock) {
  KezTriggerSet<int> set;
  reentrantSet = &set;
  set.addTrigger(askSize);
  set.fire(1);
  EXPECT_EQ(sizeSeenInside, -1);
  EXPECT_EQ(set.size(), 1);
  reentrantSet = nullptr;
}

// ---- Registration from two threads while a third fires.

constexpr int kTriggerCount = 64;
constexpr int kFireCount = 300;
std::atomic<int> callCounts[kTriggerCount][kFireCount + 1];

template <int N>
void countingTrigger(int fireIndex) {
  callCounts[N][fireIndex].fetch_add(1);
}

template <int... N>
std::array<void (*)(int), sizeof...(N)> makeTriggers(std::integer_sequence<int, N...>) {
  return {countingTrigger<N>...};
}

TEST(KezTriggerSet, ConcurrentAddsWhileFiring) {
  for (auto &row : callCounts)
    for (auto &c : row) c.store(0);
  auto triggers = makeTriggers(std::make_integer_sequence<int, kTriggerCount>());
  // Trigger N has index N in the count table, whatever the set's order.
  KezTriggerSet<int> set;

  std::thread adderLow([&] {
    for (int i = 0; i < kTriggerCount / 2; ++i) set.addTrigger(triggers[i]);
  });
  std::thread adderHigh([&] {
    for (int i = kTriggerCount / 2; i < kTriggerCount; ++i) set.addTrigger(triggers[i]);
  });
  std::thread firer([&] {
    for (int f = 0; f < kFireCount; ++f) set.fire(f);
  });
  adderLow.join();
  adderHigh.join();
  firer.join();
  set.fire(kFireCount);  // every function is in the set now

  for (int n = 0; n < kTriggerCount; ++n) {
    bool added = false;
    for (int f = 0; f <= kFireCount; ++f) {
      int c = callCounts[n][f].load();
      ASSERT_LE(c, 1) << "trigger " << n << " called twice by fire " << f;
      // Nothing is removed, so once a fire has called a trigger every later fire calls it.
      if (added) {
        ASSERT_EQ(c, 1) << "trigger " << n << " missed by fire " << f;
      }
      added = added || c == 1;
    }
    EXPECT_TRUE(added) << "trigger " << n;
  }
  EXPECT_EQ(set.size(), kTriggerCount);
}

}  // namespace

// Dispatch primitives: serial order, barriers, syncs, groups, semaphores, timers, the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezDispatch.h"
#include "KezHeap.h"
#include "KezLogCapture.h"

namespace {

// Exercises the dispatch primitives with real threads and checks what their blocks leave in
// captured locals. Blocks mostly capture by reference, so a test must wait for them, through a
// group, a semaphore, a sync or a join, before it reads a result or lets a local go out of scope.
// Waits that should succeed mostly get a 10-second deadline, so a lost wake-up fails rather than
// hangs; waits that should time out get 20 ms or none. The main-queue checks need the test body
// itself to run on the main thread.
constexpr int64_t kMs = 1000000;
// Gives a deadline, not a duration: in(20) is the moment of the call plus 20 * 1000000 ns, so make
// a new one for each wait.
KezDispatchTime in(int64_t ms) { return KezDispatch_time(KEZ_DISPATCH_TIME_NOW, ms * kMs); }

// ASSERT_TRUE needs a void function, and on failure it leaves only this helper; the calling test
// goes on with its next line.
void waitForGroup(KezDispatchGroup g) { ASSERT_TRUE(KezDispatchGroup_wait(g, in(10000))); }

TEST(Dispatch, SerialQueuesRunInSubmissionOrderOneAtATime) {
  for (auto attribute : {KezDispatchQueueSerial, KezDispatchQueueSerialInteractive}) {
    KezDispatchQueue q = KezDispatchQueue_create("org.kez.test.serial", attribute);
    EXPECT_STREQ("org.kez.test.serial", KezDispatchQueue_getLabel(q));
    // Has no lock: the queue's one-at-a-time rule and the waits below are what order the access to
    // it.
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    KezDispatchGroup g = KezDispatchGroup_create();
    for (int i = 0; i < 500; ++i)
      KezDispatchGroup_async(g, q, [&, i] {
        // fetch_add returns the value before the addition, so anything but 0 means another block
        // is still between its add and its sub.
        if (inside.fetch_add(1) != 0) overlapped = true;
        EXPECT_EQ(q, KezDispatch_getCurrentQueue());
        order.push_back(i);
        inside.fetch_sub(1);
      });
    // A sync waits its turn behind the blocks already queued. It runs on the caller's thread,
    // except on a queue with a thread of its own.
    std::thread::id ran, asyncRan;
    // Queued ahead of the sync, so asyncRan is written by the time the sync returns.
    KezDispatch_async(q, [&] { asyncRan = std::this_thread::get_id(); });
    // The -1 marks the sync's place: with 500 blocks ahead of it, it must land at index 500.
    EXPECT_TRUE(KezDispatch_sync(q, [&] { ran = std::this_thread::get_id(); order.push_back(-1); }));
    if (attribute == KezDispatchQueueSerial)
      EXPECT_EQ(std::this_thread::get_id(), ran);
    else
      EXPECT_EQ(asyncRan, ran);
    waitForGroup(g);
    // 500 blocks and one sync. An assert, because the loop below indexes up to 499 and the line
    // after it reads 500.
    ASSERT_EQ(501u, order.size());
    for (int i = 0; i < 500; ++i) EXPECT_EQ(i, order[i]);
    EXPECT_EQ(-1, order[500]);
    EXPECT_FALSE(overlapped);
    KezDispatchGroup_release(g);
    KezDispatchQueue_release(q);
  }
}

// The gate holds the first 8 blocks until the barrier and the 8 later blocks are all queued. The
// barrier then records both counters, which must read 8 and 0 whatever the thread timing.
TEST(Dispatch, BarrierWaitsForEarlierBlocksAndHoldsBackLaterOnes) {
  KezDispatchQueue q = KezDispatchQueue_create("org.kez.test.concurrent", KezDispatchQueueConcurrent);
  std::atomic<int> before{0}, after{0};
  // Starting at -1 tells a barrier that never ran from one that saw 0.
  std::atomic<int> seenBefore{-1}, seenAfter{-1};
  KezDispatchSemaphore gate = KezDispatchSemaphore_create(0);
  KezDispatchGroup g = KezDispatchGroup_create();
  for (int i = 0; i < 8; ++i)
    KezDispatchGroup_async(g, q, [&] {
      KezDispatchSemaphore_wait(gate, KEZ_DISPATCH_TIME_FOREVER);
      before.fetch_add(1);
    });
  // Not in the group, yet the group can't empty before it has run, because the 8 later blocks in
  // the group are held behind it.
  KezDispatch_barrierAsync(q, [&] {
    seenBefore = before.load();
    seenAfter = after.load();
  });
  for (int i = 0; i < 8; ++i) KezDispatchGroup_async(g, q, [&] { after.fetch_add(1); });
  // The blocks before the barrier run side by side: all 8 wait on the gate at once.
  for (int i = 0; i < 8; ++i) KezDispatchSemaphore_signal(gate);
  waitForGroup(g);
  EXPECT_TRUE(KezDispatch_barrierSync(q, [] {}));
  EXPECT_EQ(8, seenBefore.load());
  EXPECT_EQ(0, seenAfter.load());
  EXPECT_EQ(8, after.load());
  KezDispatchSemaphore_release(gate);
  KezDispatchGroup_release(g);
  KezDispatchQueue_release(q);
}

TEST(Dispatch, BlockedBlocksDoNotStarveThePool) {
  // More blocked blocks than any fixed pool would have threads; the one that frees them must run.
  constexpr int kBlocked = 64;
  KezDispatchSemaphore release = KezDispatchSemaphore_create(0);
  KezDispatchGroup g = KezDispatchGroup_create();
  for (int i = 0; i < kBlocked; ++i)
    KezDispatchGroup_async(g, KezDispatch_getGlobalQueue(),
                           [&] { KezDispatchSemaphore_wait(release, KEZ_DISPATCH_TIME_FOREVER); });
  // Queued last, with 64 blocks already waiting. If it had to wait for one of their threads it
  // would never start, and the group wait would time out. It posts one signal for each waiter.
  KezDispatchGroup_async(g, KezDispatch_getGlobalQueue(), [&] {
    for (int i = 0; i < kBlocked; ++i) KezDispatchSemaphore_signal(release);
  });
  waitForGroup(g);
  KezDispatchSemaphore_release(release);
  KezDispatchGroup_release(g);
}

TEST(Dispatch, SyncThatWouldNeverReturnIsRefused) {
  for (auto attribute : {KezDispatchQueueSerial, KezDispatchQueueSerialInteractive}) {
    KezDispatchQueue a = KezDispatchQueue_create("org.kez.test.a", attribute);
    KezDispatchQueue b = KezDispatchQueue_create("org.kez.test.b", attribute);
    KezDispatchQueue c = KezDispatchQueue_create("org.kez.test.c", KezDispatchQueueConcurrent);
    KezLogCapture errors;
    bool ranSelf = false, ranBack = false, ranMain = false, ranNested = false, ranConcurrent = false;
    // These start as true and the ran flags as false, so a sync that neither runs its block nor
    // reports the refusal fails the test.
    bool selfResult = true, backResult = true, mainResult = true;
    KezDispatch_sync(a, [&] {
      // The outer block occupies a, so this sync would wait for its own caller. It must return
      // false at once, with the block not run.
      selfResult = KezDispatch_sync(a, [&] { ranSelf = true; });
      // a -> b -> a: b's block runs for a sync made on a, so a sync back onto a is refused too.
      KezDispatch_sync(b, [&] {
        ranNested = true;
        backResult = KezDispatch_sync(a, [&] { ranBack = true; });
      });
    });
    // A plain sync onto the concurrent queue one runs on is fine.
    KezDispatch_sync(c, [&] { KezDispatch_sync(c, [&] { ranConcurrent = true; }); });
    // Only the main thread drains the main queue, and it would be stuck in this call.
    mainResult = KezDispatch_sync(KezDispatch_getMainQueue(), [&] { ranMain = true; });  // on the main thread
    EXPECT_FALSE(selfResult);
    EXPECT_FALSE(ranSelf);
    EXPECT_TRUE(ranNested);
    EXPECT_FALSE(backResult);
    EXPECT_FALSE(ranBack);
    EXPECT_FALSE(mainResult);
    EXPECT_FALSE(ranMain);
    EXPECT_TRUE(ranConcurrent);
    // One error for each refusal: onto a itself, back onto a from b, and onto the main queue. The
    // capture is made inside the loop, so each attribute counts from zero.
    EXPECT_EQ(3, errors.countContaining("Error:"));
    KezDispatchQueue_release(a);
    KezDispatchQueue_release(b);
    KezDispatchQueue_release(c);
  }
}

TEST(Dispatch, GroupWaitTimesOutAndNotifyRunsOnceEmpty) {
  KezDispatchGroup g = KezDispatchGroup_create();
  // An empty group counts as finished, so even a wait with no time to spare succeeds.
  EXPECT_TRUE(KezDispatchGroup_wait(g, KEZ_DISPATCH_TIME_NOW));
  // Makes the group non-empty without a block, so the test decides when it empties.
  KezDispatchGroup_enter(g);
  EXPECT_FALSE(KezDispatchGroup_wait(g, KEZ_DISPATCH_TIME_NOW));
  EXPECT_FALSE(KezDispatchGroup_wait(g, in(20)));
  KezDispatchSemaphore notified = KezDispatchSemaphore_create(0);
  std::atomic<int> notifications{0};
  KezDispatchGroup_notify(g, KezDispatch_getGlobalQueue(), [&] {
    notifications.fetch_add(1);
    KezDispatchSemaphore_signal(notified);
  });
  // The notification must hold back while the enter has no matching leave.
  EXPECT_FALSE(KezDispatchSemaphore_wait(notified, in(20)));
  KezDispatchGroup_leave(g);
  EXPECT_TRUE(KezDispatchSemaphore_wait(notified, in(10000)));
  EXPECT_TRUE(KezDispatchGroup_wait(g, KEZ_DISPATCH_TIME_FOREVER));
  EXPECT_EQ(1, notifications.load());
  KezDispatchSemaphore_release(notified);
  KezDispatchGroup_release(g);
}

TEST(Dispatch, SemaphoreCountsAndTimesOut) {
  // The first wait takes the count from 1 to 0, and the next two fail. A wait that times out must
  // not use up a count, or the single signal from the thread would not satisfy the last wait.
  KezDispatchSemaphore s = KezDispatchSemaphore_create(1);
  EXPECT_TRUE(KezDispatchSemaphore_wait(s, KEZ_DISPATCH_TIME_NOW));
  EXPECT_FALSE(KezDispatchSemaphore_wait(s, KEZ_DISPATCH_TIME_NOW));
  EXPECT_FALSE(KezDispatchSemaphore_wait(s, in(20)));
  std::thread t([s] { KezDispatchSemaphore_signal(s); });
  EXPECT_TRUE(KezDispatchSemaphore_wait(s, KEZ_DISPATCH_TIME_FOREVER));
  t.join();
  KezDispatchSemaphore_release(s);
  EXPECT_EQ(nullptr, KezDispatchSemaphore_create(-1));
}

TEST(Dispatch, TimersRepeatUntilCancelledAndAfterRunsLater) {
  KezDispatchQueue q = KezDispatchQueue_create("org.kez.test.timer", KezDispatchQueueSerial);
  KezDispatchSemaphore ticks = KezDispatchSemaphore_create(0);
  std::atomic<int> count{0};
  KezDispatchTimer timer = KezDispatchTimer_create(q, KEZ_DISPATCH_TIME_NOW, 2 * kMs, [&] {
    EXPECT_EQ(q, KezDispatch_getCurrentQueue());
    count.fetch_add(1);
    KezDispatchSemaphore_signal(ticks);
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(KezDispatchSemaphore_wait(ticks, in(10000)));
  KezDispatchTimer_cancel(timer);
  // Any tick that still got onto q is ahead of the empty sync, so it would show as a count above
  // atCancel.
  int atCancel = count.load();
  KezDispatch_sync(q, [] {});
  EXPECT_EQ(atCancel, count.load());
  KezDispatchTimer_release(timer);

  // A one-shot timer that cancels itself from its handler; a far-off timer that never fires.
  // Its own semaphore: the repeating timer may have ticked again before it was cancelled.
  KezDispatchSemaphore fired = KezDispatchSemaphore_create(0);
  KezDispatchTimer once = nullptr;
  std::atomic<int> onceCount{0};
  // The timer may fire before create has returned and `once` is assigned; the handler waits here
  // so that it never cancels a null timer.
  KezDispatchSemaphore created = KezDispatchSemaphore_create(0);
  once = KezDispatchTimer_create(q, in(1), 0, [&] {
    KezDispatchSemaphore_wait(created, KEZ_DISPATCH_TIME_FOREVER);  // `once` is set
    onceCount.fetch_add(1);
    KezDispatchTimer_cancel(once);
    KezDispatchSemaphore_signal(fired);
  });
  KezDispatchSemaphore_signal(created);
  ASSERT_TRUE(KezDispatchSemaphore_wait(fired, in(10000)));
  KezDispatchTimer_release(once);
  KezDispatchSemaphore_release(created);
  // Due in an hour and released at once; the handler records a failure if it ever runs.
  KezDispatchTimer_release(KezDispatchTimer_create(q, in(3600000), 0, [] { ADD_FAILURE(); }));
  EXPECT_EQ(1, onceCount.load());

  std::atomic<bool> later{false};
  // `fired` can be used again: the wait above took its only signal, so its count is back at 0.
  KezDispatch_after(in(5), q, [&] {
    later = true;
    KezDispatchSemaphore_signal(fired);
  });
  ASSERT_TRUE(KezDispatchSemaphore_wait(fired, in(10000)));
  EXPECT_TRUE(later.load());
  KezDispatchSemaphore_release(fired);
  KezDispatchSemaphore_release(ticks);
  KezDispatchQueue_release(q);
}

TEST(Dispatch, MainQueueIsDrainedOnTheMainThread) {
  ASSERT_TRUE(KezDispatch_isMainThread());
  // The result is the number of blocks run; 0 also shows that nothing was left over in the queue.
  EXPECT_EQ(0u, KezDispatch_drainMainQueue(0));
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> syncReturned{false};
  std::thread worker([&] {
    EXPECT_FALSE(KezDispatch_isMainThread());
    KezDispatch_async(KezDispatch_getMainQueue(), [&] {
      ranOnMain = KezDispatch_isMainThread() && KezDispatch_getCurrentQueue() == KezDispatch_getMainQueue();
    });
    // A sync from another thread returns once the main thread has drained it.
    EXPECT_TRUE(KezDispatch_sync(KezDispatch_getMainQueue(), [] {}));
    syncReturned = true;
  });
  size_t ran = 0;
  // The worker's sync can't return until this thread drains, so the loop must come before the
  // join. An extra pass adds 0; the async and the sync make the total 2.
  for (int i = 0; i < 1000 && !syncReturned; ++i) ran += KezDispatch_drainMainQueue(0.05);
  worker.join();
  EXPECT_EQ(2u, ran);
  EXPECT_TRUE(ranOnMain.load());
  // Blocks added by a block wait for the next drain.
  KezDispatch_async(KezDispatch_getMainQueue(),
                    [] { KezDispatch_async(KezDispatch_getMainQueue(), [] {}); });
  // The first drain runs the outer block only, and the block it adds is left for the second: 1 and
  // 1, not 2 and 0.
  EXPECT_EQ(1u, KezDispatch_drainMainQueue(0));
  EXPECT_EQ(1u, KezDispatch_drainMainQueue(0));
}

TEST(Dispatch, OnceRunsOnceAndTimesSaturate) {
  // Static storage starts the token zeroed; all 8 threads race on this one.
  static KezDispatchOnce once;
  std::atomic<int> n{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { KezDispatch_once(&once, [&] { n.fetch_add(1); }); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(1, n.load());
  EXPECT_EQ(KEZ_DISPATCH_TIME_FOREVER, KezDispatch_time(KEZ_DISPATCH_TIME_FOREVER, 1));
  // Now plus INT64_MAX would overflow, so the result must stop at FOREVER instead of wrapping into
  // the past.
  EXPECT_EQ(KEZ_DISPATCH_TIME_FOREVER, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, INT64_MAX));
  EXPECT_GT(KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0), 0);
}

}  // namespace

// The runtime services driven directly: contexts and metadata, event records, chain scheduling,
// node locks, telemetry, and the test composition's events (drop, pause) without a runtime state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KezHeap.h"
#include "KezLogCapture.h"
#include "KezRuntimeServices.h"
#include "KezTelemetryRecorder.h"
#include "KezRuntimeServicesTestSupport.h"

namespace {

/// A runtime of its own for each test: states share a runtime when they share this key.
class RuntimeServicesTest : public testing::Test {
 protected:
  // Only the address of this member matters, as the runtime's key; its value is never read here.
  int key_ = 0;
  KezCompositionState *state_ = nullptr;
  void SetUp() override { state_ = kezCreateCompositionState(&key_, "Top"); }
  void TearDown() override {
    // The runtime is forgotten after the state that uses it. A later fixture may be built at the
    // same address and would otherwise find this test's nodes, events and locks under its key.
    kezFreeCompositionState(state_);
    kezRuntimeServices_forget(&key_);
  }
};

// --- a two-node composition registered by hand -----------------------------------------------

struct SetCall {
  std::string port, value;
  // The setter's last five arguments in call order; initial values are expected to arrive as 0, 0,
  // 0, 0, 1.
  int flags[5];
};
// These are globals because the node callbacks are plain function pointers without a user
// argument. They outlive a test, so whoever reads them must clear them first.
std::vector<SetCall> setCalls;
std::vector<std::pair<unsigned long, unsigned long>> releases;  // (type, first byte)

// One factory serves both nodes: index 0 builds Source with 2 ports, index 1 builds Sink with 3.
// An index beyond 1 gives null.
KezNodeContext *buildNode(unsigned long index) {
  if (index > 1) return nullptr;
  KezNodeContext *node = kezCreateNodeContext(index == 1, 0, 0);
  unsigned long count = index == 0 ? 2 : 3;
  // The array and the data buffers are malloc'd and handed to the contexts; nothing in this test
  // frees them afterwards.
  auto **ports = (KezPortContext **)malloc(sizeof(KezPortContext *) * count);
  // Port 0 is the refresh port in both nodes and carries no data, which is why it never appears in
  // setCalls or releases.
  ports[0] = kezCreatePortContext(nullptr, false, "");
  if (index == 0) {
    // The true flag makes this a trigger port: the test later finds a queue with this label on it,
    // while a port built with false has no queue.
    ports[1] = kezCreatePortContext(malloc(8), true, "org.kez.composition.Source:fired");
  } else {
    ports[1] = kezCreatePortContext(malloc(8), false, "");
    ports[2] = kezCreatePortContext(malloc(16), false, "");
  }
  kezSetNodeContextPortContexts(node, ports, count);
  return node;
}

// Stands in for a node's port setter. buildNode leaves its buffers uninitialised, so the check of
// the first byte demands that they are cleared before the first set. A missing buffer counts as 1
// and fails too.
void recordSet(KezCompositionState *state, const char *port, const char *value, int a, int b, int c, int d, int e) {
  // The buffer must not hold garbage before its first value.
  auto *data = (unsigned char *)kezGetDataForPort(state, port);
  EXPECT_EQ(data ? data[0] : 1, 0) << port;
  setCalls.push_back({port, value, {a, b, c, d, e}});
  // The text length is stored as a marker that recordRelease reads back: 42 leaves 2, and the
  // quoted abc leaves 5 because its quotes count.
  if (data) data[0] = (unsigned char)strlen(value);
}

char *noGet(KezCompositionState *, const char *, int, int) { return nullptr; }
void noFire(KezCompositionState *, const char *) {}
// Reading the first byte needs a buffer that is still alive, so the value must be released before
// its memory is freed. The function itself frees nothing.
void recordRelease(void *data, unsigned long type) { releases.emplace_back(type, *(unsigned char *)data); }

// The ports of each node are added in the same order as buildNode fills its array, so
// Sink:refresh, Sink:in and Sink:text match indices 0, 1 and 2.
void registerTwoNodes(KezCompositionState *state) {
  kezAddNodeMetadata(state, "Source", buildNode, recordSet, noGet, noFire, recordRelease);
  kezAddPortMetadata(state, "Source:refresh", "refresh", 19, "");
  kezAddPortMetadata(state, "Source:fired", "fired", 2, "");
  kezAddNodeMetadata(state, "Sink", buildNode, recordSet, noGet, noFire, recordRelease);
  kezAddPortMetadata(state, "Sink:refresh", "refresh", 19, "");
  kezAddPortMetadata(state, "Sink:in", "in", 0, "42");
  kezAddPortMetadata(state, "Sink:text", "text", 13, "\"abc\"");
}

// Follows one composition from registration through lookups, port state and live-edit marks to
// teardown. The steps build on each other: the values stored by the setter during init are the
// ones the release callback must report at the end.
TEST_F(RuntimeServicesTest, ContextsAreBuiltFromTheMetadataAndTornDownWithTheirValues) {
  setCalls.clear();
  releases.clear();
  registerTwoNodes(state_);
  EXPECT_EQ(kezGetNodeCount(state_), 2u);
  kezInitContextForTopLevelComposition(state_, 1, 0);

  // Every data port got its initial text through the setter: store only.
  ASSERT_EQ(setCalls.size(), 3u);
  // Initial values arrive in registration order. Five ports are registered, but the two refresh
  // ports have no data, which leaves three calls.
  EXPECT_EQ(setCalls[0].port, "Source:fired");
  EXPECT_EQ(setCalls[1].port, "Sink:in");
  EXPECT_EQ(setCalls[1].value, "42");
  EXPECT_EQ(setCalls[2].value, "\"abc\"");
  for (const SetCall &call : setCalls) EXPECT_EQ(std::vector<int>(call.flags, call.flags + 5), (std::vector<int>{0, 0, 0, 0, 1}));

  struct Lookup {
    const char *port;
    bool hasData;
    unsigned long type, node;
  } lookups[] = {
      {"Source:refresh", false, 19, 0}, {"Source:fired", true, 2, 0}, {"Sink:in", true, 0, 1},
      {"Sink:text", true, 13, 1},       {"Sink:nothing", false, 19, ULONG_MAX}, {"", false, 19, ULONG_MAX},
  };
  // An unknown port answers type 19 and node ULONG_MAX. Since 19 is also the type of a refresh
  // port, only the node index tells the two apart.
  for (const Lookup &l : lookups) {
    EXPECT_EQ(kezGetDataForPort(state_, l.port) != nullptr, l.hasData) << l.port;
    EXPECT_EQ(kezGetTypeIndexForPort(state_, l.port), l.type) << l.port;
    EXPECT_EQ(kezGetNodeIndexForPort(state_, l.port), l.node) << l.port;
  }
  EXPECT_EQ(kezGetDataForPort(state_, nullptr), nullptr);

  KezNodeContext *source = kezGetNodeContext(state_, 0);
  KezNodeContext *sink = kezGetNodeContext(state_, 1);
  ASSERT_TRUE(source && sink);
  // An index one past the end gives null for nodes and ports alike.
  EXPECT_EQ(kezGetNodeContext(state_, 2), nullptr);
  EXPECT_EQ(kezGetNodeContextPortContext(sink, 3), nullptr);
  EXPECT_EQ(kezGetNodeContextPortContextCount(sink), 3u);

  // The trigger port has a labelled serial queue and a semaphore that starts at 1.
  KezPortContext *fired = kezGetNodeContextPortContext(source, 1);
  ASSERT_NE(kezGetPortContextTriggerQueue(fired), nullptr);
  EXPECT_STREQ(KezDispatchQueue_getLabel(kezGetPortContextTriggerQueue(fired)), "org.kez.composition.Source:fired");
  KezDispatchSemaphore semaphore = kezGetPortContextTriggerSemaphore(fired);
  // The first wait takes the only count, so the second, which does not block, must fail. The
  // signal afterwards puts the count back to 1 before teardown.
  EXPECT_TRUE(KezDispatchSemaphore_wait(semaphore, KEZ_DISPATCH_TIME_NOW));
  EXPECT_FALSE(KezDispatchSemaphore_wait(semaphore, KEZ_DISPATCH_TIME_NOW));
  KezDispatchSemaphore_signal(semaphore);
  EXPECT_EQ(kezGetPortContextTriggerQueue(kezGetNodeContextPortContext(sink, 1)), nullptr);

  // Event flags, instance data and trigger functions.
  KezPortContext *in = kezGetNodeContextPortContext(sink, 1);
  // One flag is set on a data port and one on the refresh port, to show that a single reset clears
  // the whole node and not just one kind of port.
  kezSetPortContextEvent(in, true);
  kezSetPortContextEvent(kezGetNodeContextPortContext(sink, 0), true);
  EXPECT_TRUE(kezGetPortContextEvent(in));
  kezResetNodeContextEvents(sink);
  EXPECT_FALSE(kezGetPortContextEvent(in));
  EXPECT_FALSE(kezGetPortContextEvent(kezGetNodeContextPortContext(sink, 0)));
  void *cell = malloc(sizeof(void *));
  kezSetNodeContextInstanceData(sink, cell);
  EXPECT_EQ(kezGetNodeContextInstanceData(sink), cell);
  // Any function pointer will do here, because it is only stored and compared, never called
  // through the port.
  kezSetPortContextTriggerFunction(fired, (void *)&noFire);
  EXPECT_EQ(kezGetPortContextTriggerFunction(fired), (void *)&noFire);

  // Live edit: added once, then removed once.
  EXPECT_TRUE(kezIsNodeBeingAddedOrReplaced(state_, "Sink", nullptr));
  // Asking uses up the mark: the same question gives true once and false after that. The removal
  // mark is separate and still there after the addition was consumed.
  EXPECT_FALSE(kezIsNodeBeingAddedOrReplaced(state_, "Sink", nullptr));
  EXPECT_TRUE(kezIsNodeBeingRemovedOrReplaced(state_, "Sink", nullptr));
  EXPECT_FALSE(kezIsNodeBeingRemovedOrReplaced(state_, "Sink", nullptr));
  EXPECT_FALSE(kezIsNodeBeingAddedOrReplaced(state_, "Nobody", nullptr));

  // Teardown releases every data port's value with its type (the cell is freed with the node).
  kezFiniContextForTopLevelComposition(state_);
  // Collected into a set because the order of the releases does not matter here; a repeated
  // identical release would therefore go unnoticed.
  std::set<std::pair<unsigned long, unsigned long>> released(releases.begin(), releases.end());
  // The pairs join each port's type with the marker left by recordSet: {0, 2} is Sink:in with 42,
  // and {13, 5} is Sink:text with the quoted abc.
  EXPECT_EQ(released, (std::set<std::pair<unsigned long, unsigned long>>{{2, 0}, {0, 2}, {13, 5}}));
  // Teardown drops the registered metadata as well as the contexts, so the composition would have
  // to be registered again before another init.
  EXPECT_EQ(kezGetNodeCount(state_), 0u);
  EXPECT_EQ(kezGetDataForPort(state_, "Sink:in"), nullptr);
}

// Eight threads draw 1000 ids each. Every thread writes only to its own vector, so no lock is
// needed, and a duplicate id would make the merged set smaller than 8000.
TEST_F(RuntimeServicesTest, EventIdsAreUniqueAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::vector<uint64_t>> ids(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) ids[t].push_back(kezGetNextEventId(state_));
    });
  for (auto &t : threads) t.join();
  std::set<uint64_t> all;
  for (auto &v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 8000u);
  // Zero must never be given out as an id, because kezGetNodeLockHolder answers 0 for a node that
  // nobody holds.
  EXPECT_EQ(all.count(0), 0u);
}

TEST_F(RuntimeServicesTest, StartedEventsAreHandedOverInOrderOnce) {
  KezCompositionContext *context = kezGetCompositionContext(state_);
  ASSERT_NE(context, nullptr);
  kezStartedExecutingEvent(context, 11);
  // A spun-off event counts as executing but does not join the queue of started events, so the
  // handover goes from 11 straight to 13.
  kezSpunOffExecutingEvent(context, 12);
  kezStartedExecutingEvent(context, 13);
  kezStartedExecutingEvent(context, 14);
  EXPECT_TRUE(kezIsEventExecuting(context, 12));
  kezSendEventFinished(state_, 14);  // finished before it was asked for: never handed over
  EXPECT_EQ(kezGetOneExecutingEvent(context), 11u);
  EXPECT_EQ(kezGetOneExecutingEvent(context), 13u);
  // The capture starts only now, so the single error it counts comes from asking with nothing left
  // to hand over. The caller still gets a usable new id rather than 0 or the spun-off 12.
  KezLogCapture log;
  uint64_t fresh = kezGetOneExecutingEvent(context);
  EXPECT_NE(fresh, 12u);
  EXPECT_NE(fresh, 0u);
  EXPECT_EQ(log.countStartingWith("Error:"), 1u);
  // Being handed over does not end an event: 11 goes on executing until it is reported finished.
  EXPECT_TRUE(kezIsEventExecuting(context, 11));
  kezSendEventFinished(state_, 11);
  EXPECT_FALSE(kezIsEventExecuting(context, 11));
  // A spun-off event ends when its trigger worker returns its threads.
  kezReturnThreadsForTriggerWorker(state_, 12);
  EXPECT_FALSE(kezIsEventExecuting(context, 12));
}

// --- chain scheduling -------------------------------------------------------------------------

struct ChainRun {
  // One event's shared record. The state and event id are set before any thread uses the run; the
  // mutex guards the fields that the chains change.
  KezCompositionState *state;
  uint64_t eventId;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> order;
  int running = 0, maxRunning = 0;
  bool chain2Done = false;
  // Stays false if chain 1 waits its full 20 seconds without seeing chain 2 finish.
  bool chain1SawChain2 = false;
};
// Allocated by whoever schedules the chain and deleted by the worker at its very end.
struct ChainArg {
  ChainRun *run;
  unsigned long chain;
};

// Records that the chain began, schedules the chain that depends on it, and only then returns its
// own threads. That order keeps the event in use: had chain 3 returned first, chains 0 to 2 might
// all be gone before chain 4 was known.
void chainWorker(void *p) {
  auto *arg = static_cast<ChainArg *>(p);
  ChainRun *run = arg->run;
  {
    // Waiting on the condition variable gives up this mutex, so chain 2 can enter the same block
    // while chain 1 is still inside it.
    std::unique_lock<std::mutex> lock(run->mutex);
    run->order.push_back((int)arg->chain);
    run->maxRunning = std::max(run->maxRunning, ++run->running);
    run->cv.notify_all();
    // Chain 1 blocks until chain 2 has finished: only parallel chains let that happen.
    if (arg->chain == 1)
      run->chain1SawChain2 = run->cv.wait_for(lock, std::chrono::seconds(20), [&] { return run->chain2Done; });
    if (arg->chain == 2) run->chain2Done = true;
    --run->running;
    run->cv.notify_all();
  }
  auto upstream = [](std::initializer_list<unsigned long> l) {
    // The upstream list is malloc'd and not freed here once it has been passed to the scheduler.
    auto *a = (unsigned long *)malloc(sizeof(unsigned long) * l.size());
    std::copy(l.begin(), l.end(), a);
    return a;
  };
  if (arg->chain == 1) {
    // Chain 3 waits for chains 1 and 2; chain 1 starts it.
    auto *next = new ChainArg{run, 3};
    // Chain 1 has not returned its threads yet, so chain 3 cannot be ready at this point. It
    // becomes ready only when chains 1 and 2 have both returned.
    kezScheduleChainWorker(run->state, KezDispatch_getGlobalQueue(), next, chainWorker, 1, 1, run->eventId, 3,
                           upstream({1, 2}), 2);
  }
  if (arg->chain == 3) {
    // Chain 0 may have returned long before this or may still be running; the scheduler has to
    // cope with both when it is named as upstream.
    auto *next = new ChainArg{run, 4};
    kezScheduleChainWorker(run->state, KezDispatch_getGlobalQueue(), next, chainWorker, 1, 1, run->eventId, 4,
                           upstream({0, 3}), 2);
  }
  kezReturnThreadsForChainWorker(run->state, run->eventId, arg->chain);
  if (arg->chain == 4) {
    std::lock_guard<std::mutex> lock(run->mutex);
    // The end mark is added after chain 4 has returned its threads, so a test that sees it knows
    // every chain of this event has returned.
    run->order.push_back(-1);  // done
    run->cv.notify_all();
  }
  delete arg;
}

/// One event's chains: 0 inline, 1 and 2 roots, 3 after {1, 2}, 4 after {0, 3}.
void runEvent(ChainRun &run) {
  // Chain 0 runs on the calling thread, so it is granted its threads instead of being scheduled.
  // The grant comes first so that chain 0 is already known when chain 4 names it as upstream.
  kezGrantThreadsToChain(run.state, 1, 1, run.eventId, 0);
  // No upstream list means both roots may start at once, even before chain 0 has recorded itself
  // below. Hence the test compares chain 0's position with chain 4's only.
  for (unsigned long chain : {1ul, 2ul})
    kezScheduleChainWorker(run.state, KezDispatch_getGlobalQueue(), new ChainArg{&run, chain}, chainWorker, 1, 1,
                           run.eventId, chain, nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.order.push_back(0);
  }
  kezReturnThreadsForChainWorker(run.state, run.eventId, 0);
}

// Runs 20 such events at once on one state. Up to 20 copies of chain 1 may then be blocked
// together, and there must still be workers left to run the chains 2 they wait for.
TEST_F(RuntimeServicesTest, ChainsRunAfterTheirUpstreamChainsAndInParallel) {
  const int kEvents = 20;
  // Held by pointer because a run contains a mutex and cannot be moved, and because the workers
  // keep its address.
  std::vector<std::unique_ptr<ChainRun>> runs;
  for (int i = 0; i < kEvents; ++i) {
    runs.push_back(std::make_unique<ChainRun>());
    runs.back()->state = state_;
    runs.back()->eventId = kezGetNextEventId(state_);
  }
  std::vector<std::thread> triggers;
  for (auto &run : runs) triggers.emplace_back([&run] { runEvent(*run); });
  for (auto &t : triggers) t.join();
  for (auto &run : runs) {
    std::unique_lock<std::mutex> lock(run->mutex);
    ASSERT_TRUE(run->cv.wait_for(lock, std::chrono::seconds(30), [&] {
      return !run->order.empty() && run->order.back() == -1;
    }));
    // An absent chain would get the position just past the end. The size check closes that gap:
    // five chains and the end mark make 6 entries.
    auto position = [&](int chain) { return std::find(run->order.begin(), run->order.end(), chain) - run->order.begin(); };
    EXPECT_EQ(run->order.size(), 6u);
    EXPECT_LT(position(1), position(3));
    EXPECT_LT(position(2), position(3));
    EXPECT_LT(position(0), position(4));
    EXPECT_LT(position(3), position(4));
    EXPECT_TRUE(run->chain1SawChain2) << "a blocked chain held back its sibling";
  }
  // Bookkeeping of every event is gone once its last chain returned.
  for (int i = 0; i < 20000 && kezGetScheduledEventCount(state_) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kezGetScheduledEventCount(state_), 0u);
}

// A line of chains, each started by the one before and waiting for it: the thread that returns a
// chain mostly runs the next one itself instead of handing it to another worker, and a line far
// longer than any composition's still runs to its end, in order.
struct LineRun {
  KezCompositionState *state;
  uint64_t eventId;
  unsigned long length;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned long> order;
  // Filled under the same lock as order, so threads[i] is the thread that ran order[i].
  std::vector<std::thread::id> threads;
  bool done = false;
};
struct LineArg {
  LineRun *run;
  unsigned long chain;
};

// Each chain schedules its successor with itself as the only upstream and then returns its
// threads. The successor is thus already waiting when the return frees it, which lets the
// returning thread take it over.
void lineWorker(void *p) {
  auto *arg = static_cast<LineArg *>(p);
  LineRun *run = arg->run;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->order.push_back(arg->chain);
    run->threads.push_back(std::this_thread::get_id());
  }
  if (arg->chain + 1 < run->length) {
    auto *upstream = (unsigned long *)malloc(sizeof(unsigned long));
    *upstream = arg->chain;
    kezScheduleChainWorker(run->state, KezDispatch_getGlobalQueue(), new LineArg{run, arg->chain + 1}, lineWorker, 1, 1,
                           run->eventId, arg->chain + 1, upstream, 1);
  }
  kezReturnThreadsForChainWorker(run->state, run->eventId, arg->chain);
  if (arg->chain + 1 == run->length) {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->done = true;
    // Notified with the lock held, so the test cannot wake up and destroy the run, a local
    // variable there, while this call is still using it.
    run->cv.notify_all();
  }
  delete arg;
}

TEST_F(RuntimeServicesTest, AChainReadyWhenItsUpstreamReturnsRunsOnThatThread) {
  LineRun run;
  run.state = state_;
  run.eventId = kezGetNextEventId(state_);
  // Chains 0 to 199, which gives 199 steps from one chain to the next.
  run.length = 200;
  kezScheduleChainWorker(state_, KezDispatch_getGlobalQueue(), new LineArg{&run, 0}, lineWorker, 1, 1, run.eventId, 0,
                         nullptr, 0);
  // The line may already be finished when the lock is taken; the wait then returns at once because
  // it tests done first.
  std::unique_lock<std::mutex> lock(run.mutex);
  ASSERT_TRUE(run.cv.wait_for(lock, std::chrono::seconds(60), [&] { return run.done; }));
  ASSERT_EQ(run.order.size(), run.length);
  for (unsigned long i = 0; i < run.length; ++i) EXPECT_EQ(run.order[i], i);
  unsigned long handOvers = 0;
  // Counts the steps where the thread changed. With 200 chains the limit is 200 / 8 = 25, so at
  // most 24 of the 199 steps may move to another thread.
  for (unsigned long i = 1; i < run.length; ++i) handOvers += run.threads[i] != run.threads[i - 1];
  EXPECT_LT(handOvers, run.length / 8) << "chains went to other workers instead of running on the thread that freed them";
  lock.unlock();
  for (int i = 0; i < 20000 && kezGetScheduledEventCount(state_) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kezGetScheduledEventCount(state_), 0u);
}

TEST_F(RuntimeServicesTest, TriggerWorkerRunsOnItsQueueAndEndsItsBookkeeping) {
  KezDispatchQueue queue = KezDispatchQueue_create("org.kez.composition.test", KezDispatchQueueSerial);
  struct Arg {
    KezDispatchQueue queue;
    std::promise<bool> onQueue;
  } arg{queue, {}};
  std::future<bool> result = arg.onQueue.get_future();
  uint64_t eventId = kezGetNextEventId(state_);
  // The lambda captures nothing, so it converts to the plain function pointer the scheduler takes,
  // and it gets its data through p.
  kezScheduleTriggerWorker(state_, queue, &arg, [](void *p) {
    auto *a = static_cast<Arg *>(p);
    a->onQueue.set_value(KezDispatch_getCurrentQueue() == a->queue);
  }, 1, 1, eventId, 0);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  // The worker has run but did not return its threads, so the event is still counted. The count
  // drops only when the test returns them on its behalf.
  EXPECT_EQ(kezGetScheduledEventCount(state_), 1u);
  kezReturnThreadsForTriggerWorker(state_, eventId);
  EXPECT_EQ(kezGetScheduledEventCount(state_), 0u);
  KezDispatchQueue_release(queue);
}

// --- node locks -------------------------------------------------------------------------------

TEST_F(RuntimeServicesTest, ReclaimByTheSameEventIsFreeAndOneUnlockFreesTheNode) {
  // The set is unsorted and names node 2 twice, which must not make the event wait for itself.
  // Node 2 is claimed a third time through the subset, yet claims are not counted: one unlock
  // frees it.
  const unsigned long set[] = {5, 2, 2, 9};
  kezLockNodes(state_, set, 4, 100);
  kezLockNode(state_, 9, 100);  // already held by this event: returns at once
  const unsigned long subset[] = {2, 5};
  kezLockNodes(state_, subset, 2, 100);
  EXPECT_EQ(kezGetNodeLockHolder(state_, 2), 100u);
  EXPECT_EQ(kezGetNodeLockHolder(state_, 3), 0u);
  kezUnlockNode(state_, 9);
  EXPECT_EQ(kezGetNodeLockHolder(state_, 9), 0u);
  kezLockNode(state_, 9, 200);  // free again for another event
  EXPECT_EQ(kezGetNodeLockHolder(state_, 9), 200u);
  // By now event 100 holds 2 and 5 while event 200 holds 9. Unlocking takes no event id, so one
  // call frees the nodes of both.
  const unsigned long rest[] = {2, 5, 9};
  kezUnlockNodes(state_, rest, 3);
  KezLogCapture log;
  kezUnlockNode(state_, 2);  // not held
  EXPECT_EQ(log.countStartingWith("Error:"), 1u);
}

// Eight threads claim random overlapping sets of 12 nodes, 300 rounds each. Counters detect two
// holders of one node, and a time limit detects threads that wait for each other.
TEST_F(RuntimeServicesTest, ManyConcurrentEventsNeverShareANodeAndNeverDeadlock) {
  constexpr int kNodes = 12, kThreads = 8, kRounds = 300;
  // The number of threads that currently believe they hold each node. If adding to it returns
  // anything but 0, another holder was there already.
  std::atomic<int> inside[kNodes] = {};
  std::atomic<int> overlaps{0};
  // The seeds are fixed at 1 to 8, so each thread repeats its choices from run to run; only the
  // interleaving differs.
  auto worker = [&](int seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<unsigned long> set;
      for (int n = 0; n < kNodes; ++n)
        if (random() % 3 == 0) set.push_back(n);
      // Guarantees at least one node, since the highest element is read from the set below and an
      // empty set has none.
      if (set.empty()) set.push_back(random() % kNodes);
      std::shuffle(set.begin(), set.end(), random);  // callers may list their set in any order
      uint64_t id = kezGetNextEventId(state_);
      // Two threads may pass the same nodes in opposite order, so avoiding a deadlock is up to
      // kezLockNodes and not to its callers.
      kezLockNodes(state_, set.data(), set.size(), id);
      for (unsigned long n : set)
        if (inside[n].fetch_add(1) != 0) overlaps.fetch_add(1);
      // Like a port setter that holds its node and claims higher ones under a second id.
      unsigned long high = *std::max_element(set.begin(), set.end());
      // Only nodes above the highest one held are candidates: with {1, 4} held these are 5 to 11,
      // and with 11 held there are none. Waiting only for higher nodes means no circle of waits
      // can form.
      std::vector<unsigned long> higher;
      if (round % 4 == 0)
        for (unsigned long n = high + 1; n < kNodes; ++n)
          if (random() % 2) higher.push_back(n);
      uint64_t second = kezGetNextEventId(state_);
      if (!higher.empty()) {
        kezLockNodes(state_, higher.data(), higher.size(), second);
        for (unsigned long n : higher)
          if (inside[n].fetch_add(1) != 0) overlaps.fetch_add(1);
        // The counter goes down before the unlock. The other way round, the next holder could
        // still find it at 1 and report an overlap that never happened. The release loop below
        // keeps the same order.
        for (unsigned long n : higher) inside[n].fetch_sub(1);
        kezUnlockNodes(state_, higher.data(), higher.size());
      }
      // Released one by one, as chains release nodes after their transmit steps.
      for (unsigned long n : set) {
        inside[n].fetch_sub(1);
        kezUnlockNode(state_, n);
      }
    }
  };
  std::vector<std::future<void>> done;
  // The explicit launch policy forces a real thread. A deferred task would never become ready and
  // would look like a deadlock.
  for (int t = 0; t < kThreads; ++t) done.push_back(std::async(std::launch::async, worker, t + 1));
  for (auto &f : done) {
    // A future from std::async blocks in its destructor until its thread ends. With deadlocked
    // threads a mere failure would hang there for good, so the process is aborted.
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "node claims deadlocked";
      std::abort();
    }
  }
  EXPECT_EQ(overlaps.load(), 0);
  for (int n = 0; n < kNodes; ++n) EXPECT_EQ(kezGetNodeLockHolder(state_, n), 0u);
}

// --- telemetry --------------------------------------------------------------------------------

TEST_F(RuntimeServicesTest, TelemetryReportsCarryTheirFieldsAndSubscriptionsChooseData) {
  KezTelemetryRecorder recorder;
  kezSetTelemetryObserver(state_, KezTelemetryRecorder::observe, &recorder);
  // Data subscriptions are off by default and apply to one port each: switching on A:x leaves A:y
  // off.
  EXPECT_FALSE(kezShouldSendPortDataTelemetry(state_, "A:x"));
  kezSetPortDataTelemetry(state_, "A:x", true);
  EXPECT_TRUE(kezShouldSendPortDataTelemetry(state_, "A:x"));
  EXPECT_FALSE(kezShouldSendPortDataTelemetry(state_, "A:y"));
  kezSendNodeExecutionStarted(state_, "A");
  // The summary checks the escaping: its quotes must come out with backslashes in the JSON, while
  // the angle brackets stay as they are.
  kezSendInputPortsUpdated(state_, "A:x", true, true, "<b>\"q\"</b>");
  // A null summary becomes a JSON null, not a text. A:out was never subscribed and is still
  // reported, so the subscription is a question for the caller to ask and does not filter the send
  // itself.
  kezSendOutputPortsUpdated(state_, "A:out", false, false, nullptr);
  kezSendPublishedOutputPortsUpdated(state_, "refresh", false, nullptr);
  kezSendNodeExecutionFinished(state_, "A");
  kezSendEventFinished(state_, 77);
  kezSendEventDropped(state_, "A:trigger");
  kezSetPortDataTelemetry(state_, "A:x", false);
  EXPECT_FALSE(kezShouldSendPortDataTelemetry(state_, "A:x"));
  // The recorder is a local that is destroyed before TearDown runs, so it has to be detached here.
  // Event 78 must then be missing from the list compared below.
  kezSetTelemetryObserver(state_, nullptr, nullptr);
  kezSendEventFinished(state_, 78);  // no observer, no channel: nothing

  std::vector<std::pair<std::string, std::string>> expected = {
      {"nodeExecutionStarted", "{\"node\":\"A\"}"},
      {"inputPortUpdated", "{\"port\":\"A:x\",\"event\":true,\"data\":true,\"summary\":\"<b>\\\"q\\\"</b>\"}"},
      {"outputPortUpdated", "{\"port\":\"A:out\",\"event\":false,\"data\":false,\"summary\":null}"},
      {"publishedOutputPortUpdated", "{\"port\":\"refresh\",\"data\":false,\"summary\":null}"},
      {"nodeExecutionFinished", "{\"node\":\"A\"}"},
      {"eventFinished", "{\"eventId\":77}"},
      {"eventDropped", "{\"port\":\"A:trigger\"}"},
  };
  EXPECT_EQ(recorder.messages, expected);
}

// --- the test composition's events, driven without a runtime state -----------------------------

class RuntimeCompositionTest : public testing::Test {
 protected:
  int key_ = 0;
  KezCompositionState *state_ = nullptr;
  KezTelemetryRecorder recorder_;
  // The global runtime state is set before the composition's own functions run, and the state uses
  // the same key, so the test and the composition work on one runtime. Triggers start last, once
  // the instance exists.
  void SetUp() override {
    kezRuntimeState = &key_;
    state_ = kezCreateCompositionState(&key_, "Top");
    kezSetTelemetryObserver(state_, KezTelemetryRecorder::observe, &recorder_);
    kezSetup();
    kezInstanceInit();
    kezInstanceTriggerStart();
    testcomposition::scaleRuns = 0;
    testcomposition::unheldRuns = 0;
  }
  /// Waits until every scheduled event has returned its threads (its last chain returns them
  /// just after releasing its last node).
  bool waitIdle() {
    // Polls about once a millisecond for some 20 seconds at most; the count is then read once
    // more, so a timeout is reported as false.
    for (int i = 0; i < 20000 && kezGetScheduledEventCount(state_) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return kezGetScheduledEventCount(state_) == 0;
  }
  void TearDown() override {
    // Stopping the triggers first keeps new events from arriving, and waiting for idle lets
    // running workers finish. Only then may the instance go away, because those workers still use
    // its contexts and locks.
    kezInstanceTriggerStop();
    EXPECT_TRUE(waitIdle());
    kezInstanceFini();
    kezCleanup();
    // Read only after the wait, when every worker has had its chance to add to the counter.
    EXPECT_EQ(testcomposition::unheldRuns.load(), 0);
    kezSetTelemetryObserver(state_, nullptr, nullptr);
    kezFreeCompositionState(state_);
    kezRuntimeServices_forget(&key_);
    kezRuntimeState = nullptr;
  }
};

// With Speed 2 a tick of 1.5 gives 2 * 1.5 = 3. Firing Speed after setting it to 4 reuses the
// stored tick value and gives 4 * 1.5 = 6.
TEST_F(RuntimeCompositionTest, TickRunsTheChainsAndReportsTheEventFinished) {
  setPublishedInputPortValue("Speed", "2");
  EXPECT_EQ(testcomposition::realValue("Scale:speed"), 2);
  testcomposition::tick(1.5);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  EXPECT_EQ(testcomposition::realValue("Scale:scaled"), 3);
  // A single run in total: setting Speed before the tick only stored the value and did not run
  // Scale.
  EXPECT_EQ(testcomposition::scaleRuns.load(), 1);

  const char *names[] = {"Speed"};
  setPublishedInputPortValue("Speed", "4");
  firePublishedInputPortEvent(names, 1);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  EXPECT_EQ(testcomposition::realValue("Scale:scaled"), 6);
}

TEST_F(RuntimeCompositionTest, ATickWhileTheLastOneWaitsForItsNodesIsDropped) {
  // Another event holds Scale: the first tick's worker waits for it with the semaphore taken.
  uint64_t holder = kezGetNextEventId(state_);
  kezLockNode(state_, testcomposition::Scale, holder);
  testcomposition::tick(1);
  testcomposition::tick(2);
  // Checked without waiting, so the drop has to be reported before the second tick call returns.
  EXPECT_EQ(recorder_.count("eventDropped"), 1u);
  {
    // The recorder's own lock is needed because workers may add messages while the list is read.
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    for (auto &m : recorder_.messages)
      if (m.first == "eventDropped") {
        EXPECT_EQ(m.second, "{\"port\":\"Clock:tick\"}");
      }
  }
  kezUnlockNode(state_, testcomposition::Scale);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 1));
  // The value is that of the first tick; the dropped second one must leave no trace on the port.
  EXPECT_EQ(testcomposition::realValue("Clock:tick"), 1);
  // Once the first worker pushed its value, the next tick is taken.
  testcomposition::tick(3);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 2));
  EXPECT_EQ(recorder_.count("eventDropped"), 1u);
  EXPECT_EQ(testcomposition::realValue("Clock:tick"), 3);
}

// Pausing skips the nodes but not the bookkeeping: each event must still finish, or whoever waits
// for it would hang.
TEST_F(RuntimeCompositionTest, APausedCompositionRunsNoNodeButFinishesEveryEvent) {
  kezSetPaused(state_, true);
  EXPECT_TRUE(kezIsPaused(state_));
  for (int i = 0; i < 5; ++i) {
    testcomposition::tick(10 + i);
    ASSERT_TRUE(recorder_.waitFor("eventFinished", (size_t)i + 1));
    // Without this wait the next tick could find the semaphore still taken and be dropped, and the
    // count of finished events would fall short.
    ASSERT_TRUE(waitIdle());  // the worker gave the semaphore back before returning its threads
  }
  const char *names[] = {"Speed"};
  firePublishedInputPortEvent(names, 1);
  // Five ticks and one published event make 6 finished events, though no node has run.
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 6));
  EXPECT_EQ(testcomposition::scaleRuns.load(), 0);
  EXPECT_EQ(recorder_.count("nodeExecutionStarted"), 0u);
  EXPECT_EQ(testcomposition::realValue("Clock:tick"), 0);  // the port keeps its old value
  kezSetPaused(state_, false);
  // Nothing is replayed after the pause: the run counted below belongs to this tick alone, not to
  // the five ticks sent before.
  testcomposition::tick(7);
  ASSERT_TRUE(recorder_.waitFor("eventFinished", 7));
  EXPECT_EQ(testcomposition::scaleRuns.load(), 1);
}

// Ticks from one thread compete with published events from another for the same nodes. Ticks may
// be dropped under this load, so the expected number is worked out afterwards.
TEST_F(RuntimeCompositionTest, TicksAndPublishedInputEventsTogetherAllFinish) {
  const int kTicks = 200, kFires = 50;
  std::thread ticker([] {
    for (int i = 0; i < kTicks; ++i) {
      testcomposition::tick(i);
      std::this_thread::yield();
    }
  });
  const char *names[] = {"Speed", "Name"};
  for (int i = 0; i < kFires; ++i) firePublishedInputPortEvent(names, 2);
  ticker.join();
  // Read after the join, because tick reports a drop before it returns and the number is then
  // final.
  size_t dropped = recorder_.count("eventDropped");
  // Every tick that was not dropped and every published event must finish: with 30 drops that is
  // 200 + 50 - 30 = 220.
  ASSERT_TRUE(recorder_.waitFor("eventFinished", kTicks + kFires - dropped));
}

}  // namespace

// Dispatch queues, groups, semaphores, once and timers over std::thread.
//
// Work runs on one elastic pool of worker threads. Serial queues hand the pool a
// "drain" task that runs their blocks one after the other; concurrent queues hand it each block
// (barriers wait for the running blocks and hold back the later ones). A serial queue made with
// KezDispatchQueueSerialInteractive drains on a thread of its own. The main queue is drained by
// KezDispatch_drainMainQueue on the main thread.
//
// A sync onto a serial or concurrent queue runs the block on the caller's thread once the queue
// reaches it (so thread-local state carries over), except on the main queue and on the queues
// with a thread of their own, whose blocks always run on that thread. Every thread keeps the list of queues whose blocks it is running
// (including those of the syncs that led to it), which finds the syncs that would never return.
//
// The process-wide objects (pool, main and global queues, timer thread) are never destroyed:
// their threads may still use them while the process exits.
#include "KezDispatch.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "KezHeap.h"

namespace {

KezDispatchTime monotonicNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (KezDispatchTime)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::chrono::steady_clock::time_point toTimePoint(KezDispatchTime deadline) {
  // steady_clock is CLOCK_MONOTONIC on Linux.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
}

void runGuarded(const KezDispatchBlock &block, const char *label) {
  try {
    if (block) block();
  } catch (const std::exception &e) {
    KEZ_LOG("Error: a block on queue '%s' threw: %s", label ? label : "", e.what());
  } catch (...) {
    KEZ_LOG("Error: a block on queue '%s' threw an unknown exception", label ? label : "");
  }
}

// ---------------------------------------------------------------------------------------------
// The elastic worker pool.

class Pool {
 public:
  Pool() {
    unsigned n = std::thread::hardware_concurrency();
    base_ = (int)std::max(4u, n);
  }

  /// Called once as the process exits: from now on no worker or supervisor ends, and those that
  /// already chose to end are joined, so no thread is half torn down while the exit handlers
  /// registered before ours (the sanitizers' leak check among them) look at every thread.
  void quiesce() {
    std::vector<std::thread> retired;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exiting_ = true;
      retired.swap(retired_);
    }
    for (std::thread &t : retired)
      if (t.joinable()) t.join();
  }

  void submit(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
    if ((int)work_.size() <= idle_) {
      cv_.notify_one();
    } else if (threads_ < base_) {
      spawnLocked();
    } else if (!supervising_) {
      // Every worker is busy: the supervisor adds workers while the pending work makes no progress.
      supervising_ = true;
      startLocked([this] { supervise(); });
    }
  }

 private:
  static constexpr int kMaxThreads = 512;

  void spawnLocked() {
    ++threads_;
    startLocked([this] { workerLoop(); });
  }

  // Threads of the pool are kept joinable: one that ends hands its own handle to retired_, and
  // the next start (or the exit) joins it.
  void startLocked(std::function<void()> body) {
    for (std::thread &t : retired_)
      if (t.joinable()) t.join();
    retired_.clear();
    std::thread t([this, body = std::move(body)] { body(); });
    running_.emplace(t.get_id(), std::move(t));
  }

  // The calling thread is about to return from its body: with mutex_ held.
  void retireSelfLocked() {
    auto it = running_.find(std::this_thread::get_id());
    if (it == running_.end()) return;
    retired_.push_back(std::move(it->second));
    running_.erase(it);
  }

  // While work is pending and no worker has taken any since the last look (they are all blocked
  // or busy for long), adds a worker. Ends once the backlog is gone.
  void supervise() {
    pthread_setname_np(pthread_self(), "org.kez.pool");
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t lastTaken = taken_;
    int quiet = 0;
    for (;;) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.lock();
      if (work_.empty()) {
        if (++quiet > 500 && !exiting_) break;  // about a second without a backlog
        continue;
      }
      quiet = 0;
      if (taken_ == lastTaken && idle_ == 0 && threads_ < kMaxThreads) spawnLocked();
      lastTaken = taken_;
    }
    supervising_ = false;
    retireSelfLocked();
  }

  void workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (work_.empty()) {
        ++idle_;
        bool timedOut = cv_.wait_for(lock, std::chrono::seconds(5)) == std::cv_status::timeout;
        --idle_;
        if (work_.empty() && timedOut && threads_ > base_ && !exiting_) {
          --threads_;
          retireSelfLocked();
          return;
        }
      }
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      ++taken_;
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  int threads_ = 0;
  int idle_ = 0;
  int base_ = 4;
  uint64_t taken_ = 0;
  bool supervising_ = false;
  bool exiting_ = false;
  std::unordered_map<std::thread::id, std::thread> running_;
  std::vector<std::thread> retired_;
};

Pool &pool() {
  static Pool *p = [] {
    Pool *made = new Pool;
    atexit([] { pool().quiesce(); });
    return made;
  }();
  return *p;
}

// ---------------------------------------------------------------------------------------------
// Per-thread list of queues whose blocks the thread is running.

thread_local std::vector<KezDispatchQueue> tlsHeld;

struct HeldScope {
  std::vector<KezDispatchQueue> saved;
  explicit HeldScope(std::vector<KezDispatchQueue> held) : saved(std::move(tlsHeld)) { tlsHeld = std::move(held); }
  ~HeldScope() { tlsHeld = std::move(saved); }
};

bool isHeld(KezDispatchQueue q) { return std::find(tlsHeld.begin(), tlsHeld.end(), q) != tlsHeld.end(); }

bool isMainThreadImpl() { return (pid_t)syscall(SYS_gettid) == getpid(); }

// A sync waiting for its turn on a queue.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool done = false;
  void signalGo() {
    std::lock_guard<std::mutex> l(mutex);
    go = true;
    cv.notify_all();
  }
  void signalDone() {
    std::lock_guard<std::mutex> l(mutex);
    done = true;
    cv.notify_all();
  }
  void waitGo() {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait(l, [this] { return go; });
  }
  void waitDone() {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait(l, [this] { return done; });
  }
};

struct Item {
  KezDispatchBlock block;
  bool barrier = false;
  SyncWait *sync = nullptr;               // set for syncs
  std::vector<KezDispatchQueue> held;     // for syncs onto the main queue: the caller's list
};

std::atomic<void (*)(void)> mainQueueWakeHandler{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Queues.

struct KezDispatchQueue_s {
  enum Kind { Serial, Concurrent, Main };

  std::string label;
  Kind kind = Serial;
  bool dedicatedThread = false;
  bool immortal = false;
  std::atomic<long> refCount{1};

  std::mutex mutex;
  std::condition_variable cv;  // the main queue's and the dedicated thread's wake-up
  std::deque<Item> items;
  // Serial: a drain is scheduled or running, or a sync owns the queue.
  bool busy = false;
  // Dedicated thread: a drain was asked for; the queue is going away.
  bool drainRequested = false;
  bool dying = false;
  // Concurrent.
  int running = 0;
  bool barrierRunning = false;

  void retain() {
    if (!immortal) refCount.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (immortal) return;
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (dedicatedThread) {
        std::lock_guard<std::mutex> l(mutex);
        dying = true;
        cv.notify_all();  // the thread deletes the queue as it exits
      } else {
        delete this;
      }
    }
  }

  // Adds an item; the item holds a reference on the queue until it has run.
  void push(Item item) {
    retain();
    if (kind == Main) {
      {
        std::lock_guard<std::mutex> l(mutex);
        items.push_back(std::move(item));
        cv.notify_all();
      }
      if (auto wake = mainQueueWakeHandler.load(std::memory_order_acquire)) wake();
      return;
    }
    std::lock_guard<std::mutex> l(mutex);
    items.push_back(std::move(item));
    if (kind == Serial) {
      if (!busy) {
        busy = true;
        scheduleDrainLocked();
      }
    } else {
      pumpLocked();
    }
  }

  // --- serial ---

  void scheduleDrainLocked() {
    retain();  // held by the drain
    if (dedicatedThread) {
      drainRequested = true;
      cv.notify_all();
    } else {
      pool().submit([this] { drain(); });
    }
  }

  // Runs the queue's blocks; busy is true. Ends when the queue empties, when a sync takes the
  // queue over, or after a batch (so that other queues get the pool too).
  void drain() {
    std::unique_lock<std::mutex> lock(mutex);
    int count = 0;
    for (;;) {
      if (items.empty()) {
        busy = false;
        break;
      }
      if (count >= 64 && !dedicatedThread) {
        scheduleDrainLocked();
        break;
      }
      Item item = std::move(items.front());
      items.pop_front();
      if (item.sync && dedicatedThread) {
        // Blocks of a queue with a thread of its own always run on that thread.
        lock.unlock();
        {
          std::vector<KezDispatchQueue> held = item.held;
          held.push_back(this);
          HeldScope scope(std::move(held));
          runGuarded(item.block, label.c_str());
        }
        item.block = nullptr;
        item.sync->signalDone();
        release();  // the item's reference
        ++count;
        lock.lock();
        continue;
      }
      if (item.sync) {
        // The caller runs the block and then gives the queue back (finishSerialSync).
        item.sync->signalGo();
        lock.unlock();
        release();  // the item's reference
        release();  // the drain's reference
        return;
      }
      lock.unlock();
      {
        HeldScope scope({this});
        runGuarded(item.block, label.c_str());
      }
      item.block = nullptr;
      release();  // the item's reference (the drain's keeps the queue alive)
      ++count;
      lock.lock();
    }
    lock.unlock();
    release();  // the drain's reference
  }

  void finishSerialSync() {
    std::lock_guard<std::mutex> l(mutex);
    if (items.empty())
      busy = false;
    else
      scheduleDrainLocked();
  }

  void dedicatedLoop() {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return drainRequested || (dying && items.empty() && !busy); });
      if (drainRequested) {
        drainRequested = false;
        lock.unlock();
        drain();
        lock.lock();
        continue;
      }
      break;
    }
    lock.unlock();
    delete this;
  }

  // --- concurrent ---

  void pumpLocked() {
    while (!items.empty() && !barrierRunning) {
      if (items.front().barrier) {
        if (running > 0) break;
        barrierRunning = true;
      } else {
        ++running;
      }
      Item item = std::move(items.front());
      items.pop_front();
      if (item.sync) {
        item.sync->signalGo();  // the caller runs it and calls completeConcurrent
        // The item's reference is dropped by the caller's completeConcurrent.
        continue;
      }
      bool barrier = item.barrier;
      auto shared = std::make_shared<Item>(std::move(item));
      pool().submit([this, shared, barrier] {
        {
          HeldScope scope({this});
          runGuarded(shared->block, label.c_str());
        }
        shared->block = nullptr;
        completeConcurrent(barrier);
      });
    }
  }

  void completeConcurrent(bool barrier) {
    {
      std::lock_guard<std::mutex> l(mutex);
      if (barrier)
        barrierRunning = false;
      else
        --running;
      pumpLocked();
    }
    release();  // the item's reference
  }

  // --- main ---

  bool popMain(Item &out) {
    std::lock_guard<std::mutex> l(mutex);
    if (items.empty()) return false;
    out = std::move(items.front());
    items.pop_front();
    return true;
  }
};

namespace {

KezDispatchQueue makeImmortal(const char *label, KezDispatchQueue_s::Kind kind) {
  auto *q = new KezDispatchQueue_s;
  q->label = label;
  q->kind = kind;
  q->immortal = true;
  return q;
}

KezDispatchQueue mainQueue() {
  static KezDispatchQueue q = makeImmortal("org.kez.main", KezDispatchQueue_s::Main);
  return q;
}

KezDispatchQueue globalQueue() {
  static KezDispatchQueue q = makeImmortal("org.kez.global", KezDispatchQueue_s::Concurrent);
  return q;
}

// ---------------------------------------------------------------------------------------------
// The timer thread: runs callbacks at deadlines (KezDispatch_after, timers).

class TimerThread {
 public:
  using Key = std::pair<KezDispatchTime, uint64_t>;

  Key schedule(KezDispatchTime when, std::function<void()> fire) {
    std::lock_guard<std::mutex> l(mutex_);
    if (!started_) {
      started_ = true;
      std::thread([this] { loop(); }).detach();
    }
    Key key{when, ++sequence_};
    bool first = entries_.empty() || key < entries_.begin()->first;
    entries_.emplace(key, std::move(fire));
    if (first) cv_.notify_all();
    return key;
  }

  /// Removes a scheduled entry; false when it already fired (or is firing).
  bool unschedule(const Key &key) {
    std::function<void()> removed;
    {
      std::lock_guard<std::mutex> l(mutex_);
      auto it = entries_.find(key);
      if (it == entries_.end()) return false;
      removed = std::move(it->second);
      entries_.erase(it);
    }
    return true;  // `removed` is destroyed outside the lock
  }

 private:
  void loop() {
    pthread_setname_np(pthread_self(), "org.kez.timers");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = entries_.begin();
      KezDispatchTime now = monotonicNow();
      if (it->first.first > now) {
        cv_.wait_until(lock, toTimePoint(it->first.first));
        continue;
      }
      std::function<void()> fire = std::move(it->second);
      entries_.erase(it);
      lock.unlock();
      fire();
      fire = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Key, std::function<void()>> entries_;
  uint64_t sequence_ = 0;
  bool started_ = false;
};

TimerThread &timerThread() {
  static TimerThread *t = new TimerThread;
  return *t;
}

KezDispatchQueue orGlobal(KezDispatchQueue q) { return q ? q : globalQueue(); }

// Hands the block to the thread that serves the queue (with the caller's held queues) and waits
// until it has run.
void runOnQueueThread(KezDispatchQueue queue, KezDispatchBlock block) {
  SyncWait wait;
  Item item;
  item.block = std::move(block);
  item.sync = &wait;
  item.held = tlsHeld;
  queue->push(std::move(item));
  wait.waitDone();
}

bool syncImpl(KezDispatchQueue queue, KezDispatchBlock block, bool barrier) {
  if (!queue) {
    KEZ_LOG("Error: dispatch sync onto a NULL queue.");
    return false;
  }
  if (queue->kind == KezDispatchQueue_s::Main) {
    if (isMainThreadImpl() || isHeld(queue)) {
      KEZ_LOG("Error: dispatch sync onto the main queue from the main thread would never return; "
              "the block was not run.");
      return false;
    }
    runOnQueueThread(queue, std::move(block));
    return true;
  }
  bool held = isHeld(queue);
  if (held && (queue->kind == KezDispatchQueue_s::Serial || barrier)) {
    KEZ_LOG("Error: dispatch sync onto queue '%s' from a block on that queue would never return; "
            "the block was not run.",
            queue->label.c_str());
    return false;
  }
  if (queue->dedicatedThread) {
    runOnQueueThread(queue, std::move(block));
    return true;
  }
  std::vector<KezDispatchQueue> nowHeld = tlsHeld;
  nowHeld.push_back(queue);
  if (held) {
    // A plain sync onto the concurrent queue the caller runs on: run it now.
    HeldScope scope(std::move(nowHeld));
    runGuarded(block, queue->label.c_str());
    return true;
  }
  SyncWait wait;
  Item item;
  item.barrier = barrier;
  item.sync = &wait;
  queue->retain();  // keeps the queue alive until the sync gives it back
  queue->push(std::move(item));
  wait.waitGo();
  {
    HeldScope scope(std::move(nowHeld));
    runGuarded(block, queue->label.c_str());
  }
  if (queue->kind == KezDispatchQueue_s::Serial)
    queue->finishSerialSync();
  else
    queue->completeConcurrent(barrier);
  queue->release();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

KezDispatchTime KezDispatch_time(KezDispatchTime when, int64_t deltaNanoseconds) {
  if (when == KEZ_DISPATCH_TIME_FOREVER) return KEZ_DISPATCH_TIME_FOREVER;
  KezDispatchTime base = when == KEZ_DISPATCH_TIME_NOW ? monotonicNow() : when;
  KezDispatchTime result;
  if (__builtin_add_overflow(base, deltaNanoseconds, &result))
    return deltaNanoseconds > 0 ? KEZ_DISPATCH_TIME_FOREVER : 1;
  if (result <= 0) return 1;  // 0 means "now"; keep past times in the past
  return result;
}

KezDispatchQueue KezDispatchQueue_create(const char *label, KezDispatchQueueAttribute attribute) {
  auto *q = new KezDispatchQueue_s;
  q->label = label ? label : "";
  q->kind = attribute == KezDispatchQueueConcurrent ? KezDispatchQueue_s::Concurrent : KezDispatchQueue_s::Serial;
  if (attribute == KezDispatchQueueSerialInteractive) {
    q->dedicatedThread = true;
    std::thread([q] { q->dedicatedLoop(); }).detach();
  }
  return q;
}

void KezDispatchQueue_retain(KezDispatchQueue queue) {
  if (queue) queue->retain();
}

void KezDispatchQueue_release(KezDispatchQueue queue) {
  if (queue) queue->release();
}

const char *KezDispatchQueue_getLabel(KezDispatchQueue queue) { return queue ? queue->label.c_str() : ""; }

KezDispatchQueue KezDispatch_getMainQueue(void) { return mainQueue(); }

KezDispatchQueue KezDispatch_getGlobalQueue(void) { return globalQueue(); }

KezDispatchQueue KezDispatch_getCurrentQueue(void) { return tlsHeld.empty() ? nullptr : tlsHeld.back(); }

bool KezDispatch_isMainThread(void) { return isMainThreadImpl(); }

void KezDispatch_async(KezDispatchQueue queue, KezDispatchBlock block) {
  if (!queue) {
    KEZ_LOG("Error: dispatch async onto a NULL queue.");
    return;
  }
  Item item;
  item.block = std::move(block);
  queue->push(std::move(item));
}

void KezDispatch_async_f(KezDispatchQueue queue, void *context, KezDispatchFunction work) {
  if (!work) return;
  KezDispatch_async(queue, [context, work] { work(context); });
}

bool KezDispatch_sync(KezDispatchQueue queue, KezDispatchBlock block) { return syncImpl(queue, std::move(block), false); }

bool KezDispatch_sync_f(KezDispatchQueue queue, void *context, KezDispatchFunction work) {
  if (!work) return false;
  return syncImpl(queue, [context, work] { work(context); }, false);
}

void KezDispatch_barrierAsync(KezDispatchQueue queue, KezDispatchBlock block) {
  if (!queue) {
    KEZ_LOG("Error: dispatch barrier onto a NULL queue.");
    return;
  }
  Item item;
  item.block = std::move(block);
  item.barrier = queue->kind == KezDispatchQueue_s::Concurrent;
  queue->push(std::move(item));
}

bool KezDispatch_barrierSync(KezDispatchQueue queue, KezDispatchBlock block) {
  return syncImpl(queue, std::move(block), queue && queue->kind == KezDispatchQueue_s::Concurrent);
}

void KezDispatch_after(KezDispatchTime when, KezDispatchQueue queue, KezDispatchBlock block) {
  if (!queue) {
    KEZ_LOG("Error: dispatch after onto a NULL queue.");
    return;
  }
  if (when == KEZ_DISPATCH_TIME_FOREVER) return;
  if (when == KEZ_DISPATCH_TIME_NOW || when <= monotonicNow()) {
    KezDispatch_async(queue, std::move(block));
    return;
  }
  queue->retain();
  auto shared = std::make_shared<KezDispatchBlock>(std::move(block));
  timerThread().schedule(when, [queue, shared] {
    KezDispatch_async(queue, std::move(*shared));
    queue->release();
  });
}

void KezDispatch_once(KezDispatchOnce *predicate, KezDispatchBlock block) {
  if (!predicate) return;
  std::call_once(*predicate, [&] { runGuarded(block, "once"); });
}

// ---------------------------------------------------------------------------------------------
// Groups.

struct KezDispatchGroup_s {
  std::atomic<long> refCount{1};
  std::mutex mutex;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<KezDispatchQueue, KezDispatchBlock>> notifications;
};

KezDispatchGroup KezDispatchGroup_create(void) { return new KezDispatchGroup_s; }

void KezDispatchGroup_retain(KezDispatchGroup group) {
  if (group) group->refCount.fetch_add(1, std::memory_order_relaxed);
}

void KezDispatchGroup_release(KezDispatchGroup group) {
  if (group && group->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    for (auto &n : group->notifications) n.first->release();
    delete group;
  }
}

void KezDispatchGroup_enter(KezDispatchGroup group) {
  if (!group) return;
  std::lock_guard<std::mutex> l(group->mutex);
  ++group->count;
}

void KezDispatchGroup_leave(KezDispatchGroup group) {
  if (!group) return;
  std::vector<std::pair<KezDispatchQueue, KezDispatchBlock>> fire;
  {
    std::lock_guard<std::mutex> l(group->mutex);
    if (group->count <= 0) {
      KEZ_LOG("Error: dispatch group left more often than entered.");
      return;
    }
    if (--group->count == 0) {
      fire.swap(group->notifications);
      group->cv.notify_all();
    }
  }
  for (auto &n : fire) {
    KezDispatch_async(n.first, std::move(n.second));
    n.first->release();
  }
}

void KezDispatchGroup_async(KezDispatchGroup group, KezDispatchQueue queue, KezDispatchBlock block) {
  if (!group) {
    KezDispatch_async(queue, std::move(block));
    return;
  }
  KezDispatchGroup_enter(group);
  KezDispatchGroup_retain(group);
  KezDispatch_async(queue, [group, block = std::move(block)] {
    runGuarded(block, "group");
    KezDispatchGroup_leave(group);
    KezDispatchGroup_release(group);
  });
}

bool KezDispatchGroup_wait(KezDispatchGroup group, KezDispatchTime deadline) {
  if (!group) return true;
  std::unique_lock<std::mutex> l(group->mutex);
  auto empty = [group] { return group->count == 0; };
  if (deadline == KEZ_DISPATCH_TIME_FOREVER) {
    group->cv.wait(l, empty);
    return true;
  }
  if (deadline == KEZ_DISPATCH_TIME_NOW) return empty();
  return group->cv.wait_until(l, toTimePoint(deadline), empty);
}

void KezDispatchGroup_notify(KezDispatchGroup group, KezDispatchQueue queue, KezDispatchBlock block) {
  queue = orGlobal(queue);
  if (!group) {
    KezDispatch_async(queue, std::move(block));
    return;
  }
  {
    std::lock_guard<std::mutex> l(group->mutex);
    if (group->count > 0) {
      queue->retain();
      group->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  KezDispatch_async(queue, std::move(block));
}

// ---------------------------------------------------------------------------------------------
// Semaphores.

struct KezDispatchSemaphore_s {
  std::atomic<long> refCount{1};
  std::mutex mutex;
  std::condition_variable cv;
  long value = 0;
};

KezDispatchSemaphore KezDispatchSemaphore_create(long value) {
  if (value < 0) {
    KEZ_LOG("Error: a dispatch semaphore cannot start below 0 (%ld).", value);
    return nullptr;
  }
  auto *s = new KezDispatchSemaphore_s;
  s->value = value;
  return s;
}

void KezDispatchSemaphore_retain(KezDispatchSemaphore semaphore) {
  if (semaphore) semaphore->refCount.fetch_add(1, std::memory_order_relaxed);
}

void KezDispatchSemaphore_release(KezDispatchSemaphore semaphore) {
  if (semaphore && semaphore->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete semaphore;
}

bool KezDispatchSemaphore_wait(KezDispatchSemaphore semaphore, KezDispatchTime deadline) {
  if (!semaphore) return false;
  std::unique_lock<std::mutex> l(semaphore->mutex);
  auto available = [semaphore] { return semaphore->value > 0; };
  bool ok;
  if (deadline == KEZ_DISPATCH_TIME_FOREVER) {
    semaphore->cv.wait(l, available);
    ok = true;
  } else if (deadline == KEZ_DISPATCH_TIME_NOW) {
    ok = available();
  } else {
    ok = semaphore->cv.wait_until(l, toTimePoint(deadline), available);
  }
  if (ok) --semaphore->value;
  return ok;
}

void KezDispatchSemaphore_signal(KezDispatchSemaphore semaphore) {
  if (!semaphore) return;
  std::lock_guard<std::mutex> l(semaphore->mutex);
  ++semaphore->value;
  semaphore->cv.notify_one();
}

// ---------------------------------------------------------------------------------------------
// Timers. Each scheduled firing and each pending handler run holds a reference; the caller's
// reference is dropped by KezDispatchTimer_release, which also cancels the timer.

namespace {
thread_local KezDispatchTimer tlsRunningTimer = nullptr;
}

struct KezDispatchTimer_s {
  std::atomic<long> refCount{1};
  KezDispatchQueue queue = nullptr;
  KezDispatchBlock handler;
  int64_t interval = 0;

  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;
  bool handlerPending = false;
  bool handlerRunning = false;
  bool scheduled = false;
  KezDispatchTime next = 0;
  TimerThread::Key key{};

  void retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      queue->release();
      delete this;
    }
  }

  void scheduleLocked() {
    retain();
    scheduled = true;
    key = timerThread().schedule(next, [this] { fire(); });
  }

  void fire() {
    {
      std::lock_guard<std::mutex> l(mutex);
      scheduled = false;
      if (!cancelled) {
        if (!handlerPending) {
          // Coalesce: a handler that has not run yet covers this firing too.
          handlerPending = true;
          retain();
          KezDispatch_async(queue, [this] { runHandler(); });
        }
        if (interval > 0) {
          KezDispatchTime now = monotonicNow();
          next += interval;
          if (next <= now) next = now + interval;  // skip the firings we missed
          scheduleLocked();
        }
      }
    }
    release();  // the firing's reference
  }

  void runHandler() {
    {
      std::lock_guard<std::mutex> l(mutex);
      handlerPending = false;
      if (cancelled) {
        cv.notify_all();
      } else {
        handlerRunning = true;
      }
    }
    if (handlerRunning) {
      KezDispatchTimer saved = tlsRunningTimer;
      tlsRunningTimer = this;
      runGuarded(handler, queue->label.c_str());
      tlsRunningTimer = saved;
      std::lock_guard<std::mutex> l(mutex);
      handlerRunning = false;
      cv.notify_all();
    }
    release();  // the run's reference
  }

  void cancel() {
    bool unscheduled = false;
    {
      std::unique_lock<std::mutex> l(mutex);
      if (!cancelled) {
        cancelled = true;
        if (scheduled && timerThread().unschedule(key)) {
          scheduled = false;
          unscheduled = true;
        }
      }
      if (tlsRunningTimer != this) cv.wait(l, [this] { return !handlerRunning; });
    }
    if (unscheduled) release();  // the reference of the firing that will not happen
  }
};

KezDispatchTimer KezDispatchTimer_create(KezDispatchQueue queue, KezDispatchTime start, int64_t intervalNanoseconds,
                                         KezDispatchBlock handler) {
  queue = orGlobal(queue);
  auto *t = new KezDispatchTimer_s;
  queue->retain();
  t->queue = queue;
  t->handler = std::move(handler);
  t->interval = intervalNanoseconds > 0 ? intervalNanoseconds : 0;
  if (start == KEZ_DISPATCH_TIME_NOW) start = monotonicNow();
  if (start == KEZ_DISPATCH_TIME_FOREVER) return t;  // never fires
  std::lock_guard<std::mutex> l(t->mutex);
  t->next = start;
  t->scheduleLocked();
  return t;
}

void KezDispatchTimer_cancel(KezDispatchTimer timer) {
  if (timer) timer->cancel();
}

void KezDispatchTimer_release(KezDispatchTimer timer) {
  if (!timer) return;
  timer->cancel();
  timer->release();
}

// ---------------------------------------------------------------------------------------------
// The main queue.

size_t KezDispatch_drainMainQueue(double timeoutSeconds) {
  KezDispatchQueue q = mainQueue();
  if (!isMainThreadImpl()) {
    KEZ_LOG("Error: the main queue can only be drained on the main thread.");
    return 0;
  }
  size_t pending;
  {
    std::unique_lock<std::mutex> l(q->mutex);
    if (q->items.empty() && timeoutSeconds > 0) {
      auto timeout = std::chrono::duration<double>(std::min(timeoutSeconds, 3600.0));
      q->cv.wait_for(l, timeout, [q] { return !q->items.empty(); });
    }
    pending = q->items.size();
  }
  // Run the blocks that were pending; blocks they add wait for the next call.
  size_t ran = 0;
  Item item;
  while (ran < pending && q->popMain(item)) {
    {
      std::vector<KezDispatchQueue> held = item.sync ? item.held : std::vector<KezDispatchQueue>{};
      held.push_back(q);
      HeldScope scope(std::move(held));
      runGuarded(item.block, q->label.c_str());
    }
    item.block = nullptr;
    if (item.sync) item.sync->signalDone();
    item = Item();
    ++ran;
  }
  return ran;
}

void KezDispatch_setMainQueueWakeHandler(void (*handler)(void)) {
  mainQueueWakeHandler.store(handler, std::memory_order_release);
}

// The display-refresh driver: a thread per enabled driver, ticking on absolute monotonic deadlines.
#include "KezDisplayRefresh.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezHeap.h"
#include "KezScreenCommon.h"

namespace {

constexpr int32_t kVideoTimeScale = 1000000000;

int64_t monotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/// The running tick thread of one enable. Shared with the thread, so that a thread that outlives
/// its driver (released from inside its own trigger) never touches the freed record.
struct Link {
  std::thread thread;
  std::atomic<bool> exit{false};
  int64_t periodNanoseconds = 0;
  // A stop wakes the thread at once instead of at its next deadline (which may be far off at a
  // slow refresh rate).
  std::mutex wakeMutex;
  std::condition_variable wakeCondition;
  bool woken = false;

  /// Sleeps until the deadline (CLOCK_MONOTONIC nanoseconds); true when woken before it.
  bool sleepUntil(int64_t deadline) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    // steady_clock is CLOCK_MONOTONIC on Linux.
    auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    return wakeCondition.wait_until(lock, until, [this] { return woken; });
  }
  void wake() {
    {
      std::lock_guard<std::mutex> lock(wakeMutex);
      woken = true;
    }
    wakeCondition.notify_all();
  }
};

/// The rate of the main screen's current mode, 0 when unknown.
double screenRefreshRate() {
  const char *displayName = getenv("DISPLAY");
  if (!displayName || !*displayName) return 0;
  // The screens module reads RandR on its own connection, under an error handler of its own, so
  // an output unplugged in the middle of the read cannot end the process.
  double rate = KezScreen_getMainRefreshRate();
  // A virtual server may report no timing, or nonsense.
  if (!isfinite(rate) || rate < 1 || rate > 1000) return 0;
  return rate;
}

}  // namespace

/// The record; its fields in the documented order, then the running link.
struct KezDisplayRefreshRecord {
  KezDisplayRefreshTrigger requestedFrameTrigger = nullptr;
  KezDisplayRefreshTriggerWithContext requestedFrameTriggerWithContext = nullptr;
  void *context = nullptr;
  bool first = true;
  int64_t firstVideoTime = 0;
  std::shared_ptr<Link> displayLink;
  std::atomic<bool> stopRequested{false};
  KezDispatchSemaphore stopSemaphore = nullptr;
};

namespace {

KezDisplayRefreshRecord *record(KezDisplayRefresh refresh) { return static_cast<KezDisplayRefreshRecord *>(refresh); }

void tickLoop(KezDisplayRefreshRecord *refresh, std::shared_ptr<Link> link) {
  const int64_t period = link->periodNanoseconds;
  int64_t deadline = monotonicNanoseconds();
  while (!link->exit) {
    if (link->sleepUntil(deadline)) {
      // Woken for a stop: the callback sees it, fires nothing and lets the stop go on.
      if (!link->exit) KezDisplayRefresh_displayLinkCallback(refresh, monotonicNanoseconds(), kVideoTimeScale);
      break;
    }
    if (link->exit) break;
    KezDisplayRefresh_displayLinkCallback(refresh, deadline, kVideoTimeScale);
    deadline += period;
    // After a stall (a slow trigger, a suspended process) stay on the grid without a burst.
    int64_t now = monotonicNanoseconds();
    if (now - deadline > period) deadline += ((now - deadline) / period) * period;
  }
}

/// Stops and joins the running link, if any. From the link's own thread (inside one of its
/// triggers) the thread cannot be waited for: it is told to end after this refresh and let go.
void stopLink(KezDisplayRefreshRecord *refresh) {
  std::shared_ptr<Link> link = refresh->displayLink;
  if (!link) return;
  if (link->thread.get_id() == std::this_thread::get_id()) {
    link->exit = true;
    link->thread.detach();
  } else {
    if (!link->exit) {
      refresh->stopRequested = true;
      link->wake();
      KezDispatchSemaphore_wait(refresh->stopSemaphore, KEZ_DISPATCH_TIME_FOREVER);
    }
    link->thread.join();
  }
  refresh->displayLink.reset();
  KezDispatchSemaphore_release(refresh->stopSemaphore);
  refresh->stopSemaphore = nullptr;
}

void freeRecord(void *pointer) {
  auto *refresh = record(pointer);
  stopLink(refresh);
  refresh->~KezDisplayRefreshRecord();
  free(refresh);
}

}  // namespace

extern "C" {

double KezDisplayRefresh_getRefreshRate(void) {
  const char *override = getenv("KEZ_DISPLAY_REFRESH_HZ");
  if (override && *override) {
    char *end = nullptr;
    double hz = strtod(override, &end);
    if (end && *end == 0 && isfinite(hz) && hz > 0 && hz <= 100000) return hz;
    KEZ_LOG("Error: KEZ_DISPLAY_REFRESH_HZ \"%s\" is not a rate in Hz; using the screen's.", override);
  }
  double rate = screenRefreshRate();
  return rate > 0 ? rate : 60;
}

KezDisplayRefresh KezDisplayRefresh_make(void *context) {
  void *memory = malloc(sizeof(KezDisplayRefreshRecord));
  if (!memory) return nullptr;
  auto *refresh = new (memory) KezDisplayRefreshRecord;
  refresh->context = context;
  refresh->first = true;
  KezRegisterF(refresh, freeRecord, __FILE__, __LINE__, __func__, "displayRefresh");
  return refresh;
}

void KezDisplayRefresh_enableTriggers(KezDisplayRefresh pointer, KezDisplayRefreshTrigger requestedFrameTrigger,
                                      KezDisplayRefreshTriggerWithContext requestedFrameTriggerWithContext) {
  auto *refresh = record(pointer);
  if (!refresh) return;
  stopLink(refresh);
  refresh->requestedFrameTrigger = requestedFrameTrigger;
  refresh->requestedFrameTriggerWithContext = requestedFrameTriggerWithContext;

  double hz = KezDisplayRefresh_getRefreshRate();
  auto link = std::make_shared<Link>();
  link->periodNanoseconds = std::max<int64_t>(1, llround(1e9 / hz));
  refresh->stopRequested = false;
  refresh->stopSemaphore = KezDispatchSemaphore_create(0);
  refresh->displayLink = link;
  try {
    link->thread = std::thread(tickLoop, refresh, link);
  } catch (...) {
    KEZ_LOG("Failed to create CVDisplayLink.");
    refresh->displayLink.reset();
    KezDispatchSemaphore_release(refresh->stopSemaphore);
    refresh->stopSemaphore = nullptr;
    return;
  }
  if (KezIsDebugEnabled()) {
    KEZ_LOG("Refresh: %g Hz (%d/%lld)", (double)kVideoTimeScale / (double)link->periodNanoseconds, kVideoTimeScale,
            (long long)link->periodNanoseconds);
    // The tick thread reports no output latency.
    KEZ_LOG("Latency: unknown");
  }
}

void KezDisplayRefresh_disableTriggers(KezDisplayRefresh pointer) {
  auto *refresh = record(pointer);
  if (!refresh) return;
  stopLink(refresh);
}

int KezDisplayRefresh_displayLinkCallback(KezDisplayRefresh pointer, int64_t videoTime, int32_t videoTimeScale) {
  auto *refresh = record(pointer);
  if (!refresh) return 0;
  if (refresh->first) {
    refresh->firstVideoTime = videoTime;
    refresh->first = false;
  }
  if (refresh->stopRequested) {
    if (refresh->displayLink) refresh->displayLink->exit = true;
    if (refresh->stopSemaphore) KezDispatchSemaphore_signal(refresh->stopSemaphore);
    return 0;
  }
  double seconds = (double)(videoTime - refresh->firstVideoTime) / (double)(videoTimeScale ? videoTimeScale : 1);
  // Read before the first call: a trigger may disable or even release the driver.
  KezDisplayRefreshTrigger trigger = refresh->requestedFrameTrigger;
  KezDisplayRefreshTriggerWithContext triggerWithContext = refresh->requestedFrameTriggerWithContext;
  void *context = refresh->context;
  std::shared_ptr<Link> link = refresh->displayLink;
  if (trigger) trigger(seconds);
  if (triggerWithContext && !(link && link->exit)) triggerWithContext(context, seconds);
  return 0;
}

bool KezDisplayRefresh_isRunning(KezDisplayRefresh pointer) {
  auto *refresh = record(pointer);
  return refresh && refresh->displayLink && !refresh->displayLink->exit;
}

}  // extern "C"

// The main thread's event loop and the process's signal handling.
//
// A signal handler only writes the signal number to a pipe; a relay thread reads it and calls
// the installed stop handler, so no work ever runs inside the handler.
#include "KezEventLoop.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "KezHeap.h"

namespace {

constexpr double kWaitSeconds = 0.05;

std::atomic<void (*)(double)> waitFunction{nullptr};
std::atomic<void (*)(void)> wakeFunction{nullptr};

std::mutex signalMutex;
void (*signalStopHandler)(int, void *) = nullptr;
void *signalStopContext = nullptr;
int signalPipe[2] = {-1, -1};
int signalsReceived = 0;
int pendingSignal = 0;  // a stop signal that came while no stop handler was installed

void onSignal(int signalNumber) {
  int saved = errno;
  unsigned char byte = (unsigned char)signalNumber;
  if (signalPipe[1] >= 0) {
    ssize_t ignored = write(signalPipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void relayLoop() {
  pthread_setname_np(pthread_self(), "org.kez.signals");
  // The process may block the stop signals in every thread (main does, first thing): this thread
  // takes them, so they reach the handler here and nowhere else.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  for (;;) {
    unsigned char byte;
    ssize_t n = read(signalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int signalNumber = byte;
    void (*handler)(int, void *);
    void *context;
    int count;
    {
      std::lock_guard<std::mutex> lock(signalMutex);
      handler = signalStopHandler;
      context = signalStopContext;
      count = ++signalsReceived;
      // No stop handler yet (start-up) or any more (teardown): the stop is kept for the next one
      // installed, and the process ends in order on its own meanwhile.
      if (!handler && !pendingSignal) pendingSignal = signalNumber;
    }
    if (count >= 3) {
      KEZ_LOG("Signal %d (%s) received again while stopping; exiting now.", signalNumber, strsignal(signalNumber));
      _exit(128 + signalNumber);
    }
    if (!handler) {
      KEZ_LOG("Signal %d (%s) received; the composition stops as soon as it has started.", signalNumber,
              strsignal(signalNumber));
      continue;
    }
    KEZ_LOG("Signal %d (%s) received; stopping the composition.", signalNumber, strsignal(signalNumber));
    handler(signalNumber, context);
  }
}

struct Closing {
  std::string what;
  bool finishesRecording = false;
};

std::mutex closingMutex;
std::condition_variable closingCondition;
std::map<uint64_t, Closing> closings;
uint64_t lastClosingToken = 0;

}  // namespace

extern "C" {

void KezEventLoop_processEvent(int mode) {
  (void)mode;
  if (!KezDispatch_isMainThread()) {
    KEZ_LOG("Error: KezEventLoop_processEvent called off the main thread.");
    usleep((useconds_t)(kWaitSeconds * 1e6));
    return;
  }
  // A call made from inside another (from a window-system callback or a main-queue block) must
  // not re-enter the window system's wait: it turns the main queue alone.
  static int depth = 0;  // main thread only
  struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
  } scope;
  void (*wait)(double) = depth == 1 ? waitFunction.load(std::memory_order_acquire) : nullptr;
  if (wait) {
    // The window system's wait returns early when a block is added to the main queue (the wake
    // function posts an event), so blocks added before the wait are not delayed.
    wait(kWaitSeconds);
    KezDispatch_drainMainQueue(0);
  } else {
    KezDispatch_drainMainQueue(kWaitSeconds);
  }
}

void KezEventLoop_installSignalHandlers(void) {
  static std::once_flag once;
  std::call_once(once, [] {
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
      KEZ_LOG("Error: couldn't create the signal relay pipe: %s", strerror(errno));
      return;
    }
    std::thread(relayLoop).detach();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  });
}

void KezEventLoop_disableAppNap(void) {}

KezDispatchQueueAttribute KezEventLoop_getDispatchInteractiveAttribute(void) {
  return KezDispatchQueueSerialInteractive;
}

void KezEventLoop_setWaitFunctions(void (*waitForEvents)(double timeoutSeconds), void (*wake)(void)) {
  wakeFunction.store(wake, std::memory_order_release);
  waitFunction.store(waitForEvents, std::memory_order_release);
  KezDispatch_setMainQueueWakeHandler(wake);
}

void KezEventLoop_wake(void) {
  // An empty block on the main queue ends a wait on the queue and, through the wake handler,
  // a wait on the window system.
  KezDispatch_async(KezDispatch_getMainQueue(), [] {});
}

void KezEventLoop_setSignalStopHandler(void (*handler)(int signalNumber, void *context), void *context) {
  int pending = 0;
  {
    std::lock_guard<std::mutex> lock(signalMutex);
    signalStopHandler = handler;
    signalStopContext = context;
    if (handler) {
      pending = pendingSignal;
      pendingSignal = 0;
      signalsReceived = pending ? 1 : 0;
    }
  }
  if (pending) {
    KEZ_LOG("Signal %d (%s) received during start-up; stopping the composition.", pending, strsignal(pending));
    handler(pending, context);
  }
}

uint64_t KezEventLoop_beginClosing(const char *what) {
  std::lock_guard<std::mutex> lock(closingMutex);
  uint64_t token = ++lastClosingToken;
  closings[token].what = what ? what : "";
  return token;
}

void KezEventLoop_describeClosing(uint64_t token, const char *what, bool finishesRecording) {
  std::lock_guard<std::mutex> lock(closingMutex);
  auto it = closings.find(token);
  if (it == closings.end()) return;
  if (what) it->second.what = what;
  it->second.finishesRecording = finishesRecording;
}

void KezEventLoop_endClosing(uint64_t token) {
  {
    std::lock_guard<std::mutex> lock(closingMutex);
    closings.erase(token);
  }
  closingCondition.notify_all();
}

bool KezEventLoop_waitForClosings(double seconds, double recordingSeconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto after = [&](double s) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  std::unique_lock<std::mutex> lock(closingMutex);
  for (;;) {
    if (closings.empty()) return true;
    bool recording = false;
    for (const auto &entry : closings) recording = recording || entry.second.finishesRecording;
    Clock::time_point deadline = after(seconds + (recording ? recordingSeconds : 0));
    if (Clock::now() >= deadline) break;
    // Woken by every end; a piece that starts finishing a recording meanwhile extends the time
    // at the next end or after a short while.
    closingCondition.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
  }
  for (const auto &entry : closings)
    KEZ_LOG("Error: the stop couldn't wait any longer for %s.", entry.second.what.c_str());
  return false;
}

}  // extern "C"

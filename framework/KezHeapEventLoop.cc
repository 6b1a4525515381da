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
#include <mutex>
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
    }
    if (!handler) {
      // Nothing to stop in order: end the process the way the signal would have.
      signal(signalNumber, SIG_DFL);
      kill(getpid(), signalNumber);
      continue;
    }
    if (count >= 3) {
      KEZ_LOG("Signal %d (%s) received again while stopping; exiting now.", signalNumber, strsignal(signalNumber));
      _exit(128 + signalNumber);
    }
    KEZ_LOG("Signal %d (%s) received; stopping the composition.", signalNumber, strsignal(signalNumber));
    handler(signalNumber, context);
  }
}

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
  std::lock_guard<std::mutex> lock(signalMutex);
  signalStopHandler = handler;
  signalStopContext = context;
  signalsReceived = 0;
}

}  // extern "C"

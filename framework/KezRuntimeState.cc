// The runtime state of a running composition: start-up and teardown through the composition's
// exported lifecycle functions, on a runtime thread of its own.
//
// Start-up and teardown can wait for main-thread work (windows are made and closed on the main
// thread), so they never run on the main thread: the runtime thread runs them while the main
// thread keeps turning its event loop. A stop can be asked for from anywhere (inside an event,
// the main thread, a signal's relay thread, the runner channels) and returns at once.
#include "KezRuntimeState.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezEventLoop.h"
#include "KezHeap.h"
#include "KezRuntimeChannels.h"
#include "KezRuntimeCompositionState.h"

// ---------------------------------------------------------------------------------------------

struct KezRuntimePersistentState::Impl {
  std::mutex mutex;
  bool stopRequested = false;
  std::vector<void (*)(void)> finiCallbacks;
  std::string workingDirectory;
};

KezRuntimePersistentState::KezRuntimePersistentState() : impl(new Impl) {}

KezRuntimePersistentState::~KezRuntimePersistentState() { delete impl; }

bool KezRuntimePersistentState::isStopRequested() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->stopRequested;
}

void KezRuntimePersistentState::addFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->finiCallbacks.push_back(callback);
}

char *KezRuntimePersistentState::getWorkingDirectory() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->workingDirectory.empty()) return strdup(impl->workingDirectory.c_str());
  }
  return getCurrentWorkingDirectory();
}

char *KezRuntimePersistentState::getCurrentWorkingDirectory() {
  char *cwd = getcwd(nullptr, 0);
  if (!cwd) {
    KEZ_LOG("Error: couldn't get the current working directory.");
    return strdup("/");
  }
  return cwd;
}

// ---------------------------------------------------------------------------------------------

namespace {

enum class Phase {
  Idle,      // initialised (or not), never started
  Starting,  // the runtime thread is setting the composition up
  Running,
  Stopping,  // the runtime thread is tearing it down
  Stopped,
};

typedef void (*LifecycleFunction)(void);

// How long a stop waits for the windows to close, and how much longer when one of them finishes
// a recording.
constexpr double kClosingSeconds = 2;
constexpr double kRecordingFinishSeconds = 10;

}  // namespace

struct KezRuntimeState::Impl {
  LifecycleFunction setup = nullptr;
  LifecycleFunction cleanup = nullptr;
  LifecycleFunction instanceInit = nullptr;
  LifecycleFunction instanceFini = nullptr;
  LifecycleFunction triggerStart = nullptr;
  LifecycleFunction triggerStop = nullptr;
  bool initialised = false;
  bool channelsOpen = false;
  pid_t runnerPid = 0;

  std::mutex mutex;
  std::condition_variable cv;
  Phase phase = Phase::Idle;
  bool stopWanted = false;       // a stop the runtime thread should perform
  int terminationDisabled = 0;   // disableTermination calls not yet matched
  bool deferredStop = false;     // a stop from outside that waits for termination to be enabled
  std::thread thread;
  KezCompositionState *compositionState = nullptr;
};

namespace {

void signalStop(int, void *context) { static_cast<KezRuntimeState *>(context)->stopCompositionAsOrderedByRunner(); }

// Waits under the state's lock until `reached` holds. On the main thread the main loop is turned
// meanwhile (what is awaited may need it); elsewhere the wait sleeps on the state's condition.
template <typename Reached>
void waitForPhase(KezRuntimeState::Impl &impl, Reached reached) {
  bool mainThread = KezDispatch_isMainThread();
  std::unique_lock<std::mutex> lock(impl.mutex);
  while (!reached()) {
    if (mainThread) {
      lock.unlock();
      KezEventLoop_processEvent(0);
      lock.lock();
    } else {
      impl.cv.wait(lock);
    }
  }
}

// Runs one step of start-up or teardown; an exception escaping it is logged, not fatal.
template <typename F>
bool guarded(const char *step, F &&f) {
  try {
    f();
    return true;
  } catch (const std::exception &e) {
    KEZ_LOG("Error: %s failed: %s", step, e.what());
  } catch (...) {
    KEZ_LOG("Error: %s failed with an unknown exception.", step);
  }
  return false;
}

}  // namespace

KezRuntimeState::KezRuntimeState() : persistentState(new KezRuntimePersistentState), impl(new Impl) {}

KezRuntimeState::~KezRuntimeState() {
  fini();
  delete channels;
  channels = nullptr;
  if (impl->compositionState) kezFreeCompositionState(impl->compositionState);
  delete impl;
  delete persistentState;
}

void KezRuntimeState::init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
                           pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                           void *compositionBinaryHandle) {
  if (!compositionBinaryHandle)
    throw KezException("The composition couldn't be started because the handle to its executable is missing.");
  struct Export {
    const char *name;
    LifecycleFunction *slot;
  } exports[] = {
      {"kezSetup", &impl->setup},
      {"kezCleanup", &impl->cleanup},
      {"kezInstanceInit", &impl->instanceInit},
      {"kezInstanceFini", &impl->instanceFini},
      {"kezInstanceTriggerStart", &impl->triggerStart},
      {"kezInstanceTriggerStop", &impl->triggerStop},
  };
  std::string missing;
  for (const Export &e : exports) {
    dlerror();
    *e.slot = (LifecycleFunction)dlsym(compositionBinaryHandle, e.name);
    if (!*e.slot) missing += std::string(missing.empty() ? "" : ", ") + e.name;
  }
  if (!missing.empty())
    throw KezException("The composition couldn't be started because its executable does not export " + missing +
                       ".");

  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->phase == Phase::Starting || impl->phase == Phase::Running || impl->phase == Phase::Stopping)
      throw KezException("The composition couldn't be started because the previous run has not stopped yet.");
  }
  if (impl->thread.joinable()) impl->thread.join();
  if (channels) {
    if (impl->channelsOpen) channels->fini();
    impl->channelsOpen = false;
    delete channels;
    channels = nullptr;
  }

  impl->runnerPid = runnerPid;
  {
    std::lock_guard<std::mutex> lock(persistentState->impl->mutex);
    persistentState->impl->workingDirectory = workingDirectory ? workingDirectory : "";
    persistentState->impl->stopRequested = false;
  }
  if (!workingDirectory || !*workingDirectory) {
    char *cwd = KezRuntimePersistentState::getCurrentWorkingDirectory();
    std::lock_guard<std::mutex> lock(persistentState->impl->mutex);
    persistentState->impl->workingDirectory = cwd;
    free(cwd);
  }

  this->compositionBinaryHandle = compositionBinaryHandle;
  channels = new KezRuntimeChannels(this);
  impl->channelsOpen = true;  // a failed init may have opened some of them
  channels->init(zmqContext, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
                 compositionBinaryHandle);  // may throw KezException

  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->phase = Phase::Idle;
    impl->stopWanted = false;
    impl->deferredStop = false;
  }
  if (!impl->compositionState) impl->compositionState = kezCreateCompositionState(this, "");
  impl->initialised = true;
  KezEventLoop_setSignalStopHandler(signalStop, this);
}

void KezRuntimeState::startComposition() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->initialised) {
      KEZ_LOG("Error: the composition can't be started: the runtime state was not initialised.");
      return;
    }
    if (impl->phase != Phase::Idle) {
      KEZ_LOG("Error: the composition has already been started.");
      return;
    }
    impl->phase = Phase::Starting;
  }
  if (impl->thread.joinable()) impl->thread.join();
  impl->thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "org.kez.runtime");
    kezAddCompositionStateToThreadLocalStorage(impl->compositionState);

    // A start-up step that fails leaves the composition half made: nothing more is run on it.
    bool started = guarded("The composition's setup", impl->setup) &&
                   guarded("The composition's instance init", impl->instanceInit) &&
                   guarded("The composition's trigger start", impl->triggerStart);
    if (started) {
      guarded("Opening the runner channels to requests", [this] { channels->compositionStarted(); });
      std::unique_lock<std::mutex> lock(impl->mutex);
      impl->phase = Phase::Running;
      impl->cv.notify_all();
      impl->cv.wait(lock, [this] { return impl->stopWanted; });
      impl->phase = Phase::Stopping;
    }

    if (started) {
      guarded("Closing the runner channels to requests", [this] { channels->compositionStopping(); });
      guarded("The composition's trigger stop", impl->triggerStop);
      guarded("The composition's instance fini", impl->instanceFini);
      guarded("The composition's cleanup", impl->cleanup);
    }
    std::vector<void (*)(void)> callbacks;
    {
      std::lock_guard<std::mutex> lock(persistentState->impl->mutex);
      callbacks.swap(persistentState->impl->finiCallbacks);
    }
    if (started)
      for (auto callback : callbacks) guarded("A composition fini callback", callback);
    // Windows fade out and close on the main thread after instance fini, a recording is finished
    // and saved as they close: the process does not end before that, within bounds.
    if (!KezEventLoop_waitForClosings(kClosingSeconds, kRecordingFinishSeconds)) {
      KEZ_LOG("Error: the composition's windows did not close in time; exiting without them.");
      _exit(1);
    }
    guarded("Sending the stopped message", [this] { channels->sendStopped(); });

    kezRemoveCompositionStateFromThreadLocalStorage();
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->phase = Phase::Stopped;
      impl->cv.notify_all();
    }
    KezEventLoop_wake();
  });

  // Wait for the start-up, turning the main loop meanwhile when this is the main thread.
  waitForPhase(*impl, [this] { return impl->phase != Phase::Starting; });
}

bool KezRuntimeState::isStopped() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->phase == Phase::Idle || impl->phase == Phase::Stopped;
}

void KezRuntimeState::stopCompositionAsOrderedByComposition() {
  {
    std::lock_guard<std::mutex> lock(persistentState->impl->mutex);
    persistentState->impl->stopRequested = true;
  }
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->stopWanted) return;
  impl->stopWanted = true;
  impl->cv.notify_all();
}

void KezRuntimeState::stopCompositionAsOrderedByRunner() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->terminationDisabled > 0) {
      impl->deferredStop = true;
      return;
    }
  }
  stopCompositionAsOrderedByComposition();
}

void KezRuntimeState::disableTermination() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  ++impl->terminationDisabled;
}

void KezRuntimeState::enableTermination() {
  bool stopNow = false;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->terminationDisabled <= 0) {
      KEZ_LOG("Error: termination enabled more often than disabled.");
      return;
    }
    if (--impl->terminationDisabled == 0 && impl->deferredStop) {
      impl->deferredStop = false;
      stopNow = true;
    }
  }
  if (stopNow) stopCompositionAsOrderedByComposition();
}

void KezRuntimeState::fini() {
  bool started;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    started = impl->phase != Phase::Idle;
  }
  if (started) {
    // A composition still running is stopped here; wait for the teardown, turning the main loop
    // when this is the main thread (the teardown may need it).
    stopCompositionAsOrderedByComposition();
    waitForPhase(*impl, [this] { return impl->phase == Phase::Stopped; });
  }
  if (impl->thread.joinable()) impl->thread.join();
  if (impl->initialised) KezEventLoop_setSignalStopHandler(nullptr, nullptr);
  if (channels && impl->channelsOpen) channels->fini();
  impl->channelsOpen = false;
  if (compositionBinaryHandle) {
    dlclose(compositionBinaryHandle);
    compositionBinaryHandle = nullptr;
  }
  std::lock_guard<std::mutex> lock(impl->mutex);
  impl->initialised = false;
  if (impl->phase == Phase::Stopped) impl->phase = Phase::Idle;
}

pid_t KezRuntimeState::getRunnerPid() { return impl->runnerPid; }

#pragma once
/**
 * The runtime state of a running composition (libKezHeap).
 *
 * `KezRuntimeState` drives the composition through the functions that the composition's
 * executable exports (found with dlsym on the handle given to `init`): kezSetup,
 * kezInstanceInit, kezInstanceTriggerStart, then on stop kezInstanceTriggerStop,
 * kezInstanceFini and kezCleanup.
 *
 * The runner channels (control, telemetry, runner death, pause) live in KezRuntimeChannels,
 * which the runtime state creates in `init` and drives through the calls marked below.
 */
#include <exception>
#include <string>
#include <sys/types.h>

class KezRuntimeChannels;

/// The one exception that runtime initialisation throws; caught where the composition starts.
class KezException : public std::exception {
 public:
  explicit KezException(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class KezRuntimePersistentState {
 public:
  KezRuntimePersistentState();
  ~KezRuntimePersistentState();
  /// Whether a stop was asked for (from any thread, by the composition, a signal, the runner or
  /// the control channel).
  bool isStopRequested();
  /// Functions called once, in order, when the composition is torn down.
  void addFiniCallback(void (*callback)(void));
  /// The working directory given to `init`, or the process's when that was empty. A new heap
  /// copy that the caller frees.
  char *getWorkingDirectory();
  /// A new heap copy of the process's current directory, which the caller frees.
  static char *getCurrentWorkingDirectory();

  struct Impl;
  Impl *impl;
};

class KezRuntimeState {
 public:
  KezRuntimeState();
  ~KezRuntimeState();

  /// Resolves the composition's exported functions through the executable's handle and sets up
  /// the runner channels. Throws KezException when the handle lacks the composition's entry
  /// points or a channel cannot be opened.
  void init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused, pid_t runnerPid,
            int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory, void *compositionBinaryHandle);
  /// Sets the composition up and starts its triggers. Trigger start runs on a runtime thread
  /// while the calling (main) thread keeps its event loop turning.
  void startComposition();
  /// True once the composition has been torn down (or never started).
  bool isStopped();
  /// Asks for an orderly stop from any thread (also from inside an event, the main thread or a
  /// signal handler's relay); returns at once. The teardown runs on a runtime thread: trigger
  /// stop, instance fini, cleanup, fini callbacks, "stopped" telemetry, then isStopped() is true.
  void stopCompositionAsOrderedByComposition();
  /// The same, for a stop that comes from outside (a signal, the runner going away, the control
  /// channel's stop): while termination is disabled it waits until it is enabled again.
  void stopCompositionAsOrderedByRunner();
  /// Waits for a stop in progress to finish and closes the channels.
  void fini();
  pid_t getRunnerPid();
  /// While termination is disabled, stops that come from a signal or the runner wait.
  void disableTermination();
  void enableTermination();

  KezRuntimePersistentState *persistentState;
  /// The executable's handle, kept open until fini.
  void *compositionBinaryHandle = nullptr;
  KezRuntimeChannels *channels = nullptr;

  struct Impl;
  Impl *impl;
};

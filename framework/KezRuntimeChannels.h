#pragma once
/**
 * The runner channels of a running composition (libKezHeap): the control channel, the
 * telemetry channel, pause, and watching the runner process. Created and driven by
 * KezRuntimeState. The message formats are documented in KezRuntimeServices.h.
 *
 * Threads: the control channel answers requests one at a time on a thread of its own; the
 * telemetry channel publishes from a thread of its own what event threads queue; a third thread
 * watches the runner (its process through a pidfd, or its pipe for end of file) and, unless told
 * to continue, asks the runtime state for a stop (`stopCompositionAsOrderedByRunner`) when the
 * runner goes away. Requests that reach into the composition are answered with an error before
 * `compositionStarted` and after `compositionStopping`, which waits for one still in progress.
 */
#include <sys/types.h>

class KezRuntimeState;

class KezRuntimeChannels {
 public:
  explicit KezRuntimeChannels(KezRuntimeState *state);
  ~KezRuntimeChannels();
  /// Opens the control and telemetry sockets (when their addresses are given) and starts
  /// watching the runner (pid or pipe). Throws KezException when a socket cannot be opened or
  /// its address is refused (see the addresses in KezRuntimeServices.h).
  void init(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused, pid_t runnerPid,
            int runnerPipe, bool continueIfRunnerDies, void *compositionBinaryHandle);
  /// The composition has been set up and its triggers started: requests may reach it now.
  void compositionStarted();
  /// The composition is about to be torn down: requests that need it get an error reply.
  void compositionStopping();
  /// Sends the "stopped" telemetry message.
  void sendStopped();
  /// Closes the sockets and joins the channel threads.
  void fini();
  bool isPaused();

  struct Impl;
  Impl *impl = nullptr;
  bool paused_ = false;
};

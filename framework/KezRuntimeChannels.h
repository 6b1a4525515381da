#pragma once
/**
 * The runner channels of a running composition (libKezHeap): the control channel, the
 * telemetry channel, pause, and watching the runner process. Created and driven by
 * KezRuntimeState.
 */
#include <sys/types.h>

class KezRuntimeState;

class KezRuntimeChannels {
 public:
  explicit KezRuntimeChannels(KezRuntimeState *state);
  ~KezRuntimeChannels();
  /// Opens the control and telemetry sockets (when their addresses are given) and starts
  /// watching the runner (pid or pipe). Throws KezException when a socket cannot be opened.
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

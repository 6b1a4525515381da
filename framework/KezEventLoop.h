#pragma once
/**
 * The main thread's event loop (libKezHeap).
 */
#include "KezDispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Runs pending main-thread work (the main queue, window-system events) and returns. When
/// nothing is pending it waits a short time for something to arrive, so a loop calling it
/// does not spin.
void KezEventLoop_processEvent(int mode);
/// SIGINT, SIGTERM and SIGHUP stop the running composition in order; SIGPIPE is ignored.
void KezEventLoop_installSignalHandlers(void);
/// No power-saving throttling exists to turn off here; kept for the callers.
void KezEventLoop_disableAppNap(void);
/// The attribute for queues that serve interactive work (the graphics layer's draw queue).
KezDispatchQueueAttribute KezEventLoop_getDispatchInteractiveAttribute(void);

/// The window system installs the function that waits for its events (up to the timeout in
/// seconds) and the one that wakes that wait from another thread. Without them the loop waits
/// on the main queue alone.
void KezEventLoop_setWaitFunctions(void (*waitForEvents)(double timeoutSeconds), void (*wake)(void));

/// Makes a KezEventLoop_processEvent waiting on the main thread return soon (any thread).
void KezEventLoop_wake(void);
/// The function that SIGINT, SIGTERM and SIGHUP call, on a relay thread (never inside the signal
/// handler), with the signal number. The runtime state installs one that stops the composition;
/// NULL removes it, and a signal then ends the process the default way. A third signal while a
/// stop is under way ends the process at once.
void KezEventLoop_setSignalStopHandler(void (*handler)(int signalNumber, void *context), void *context);

#ifdef __cplusplus
}
#endif

#pragma once
#include <stdbool.h>
#include <stdint.h>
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
/// NULL removes it. A signal that comes while none is installed (start-up, teardown) is kept and
/// handed to the next one installed. A third signal while a stop is under way ends the process at
/// once. The relay unblocks the three signals on its own thread, so a process may block them in
/// all others (main does, before any thread starts).
void KezEventLoop_setSignalStopHandler(void (*handler)(int signalNumber, void *context), void *context);

/// Work that a stop must see through before the process ends (a window that closes, with the
/// recording it finishes), started on any thread and ended on the main thread. Begin returns a
/// token for describe and end; describe names it in the log should it not end in time, and marks
/// whether it finishes a recording (which may take longer).
uint64_t KezEventLoop_beginClosing(const char *what);
void KezEventLoop_describeClosing(uint64_t token, const char *what, bool finishesRecording);
void KezEventLoop_endClosing(uint64_t token);
/// Waits (off the main thread, which keeps turning its loop) until no closing work is left:
/// `seconds`, plus `recordingSeconds` while some of it finishes a recording. False when time ran
/// out; each unfinished piece is then logged with "Error:".
bool KezEventLoop_waitForClosings(double seconds, double recordingSeconds);

#ifdef __cplusplus
}
#endif

#pragma once
/**
 * KezDisplayRefresh: turns the display's refreshes into calls of a requested-frame trigger, with
 * the seconds since the first refresh.
 *
 * Each enabled driver runs one thread of its own that ticks on absolute CLOCK_MONOTONIC deadlines
 * t0 + k × period, at the refresh rate of the main screen at the time of enable (XRandR; 60 Hz
 * where no screen reports one, also without an X display). The environment variable
 * `KEZ_DISPLAY_REFRESH_HZ` (a positive number) overrides the rate. A tick's "video time" is its
 * deadline in nanoseconds (time scale 1e9), so the k-th refresh after the first passes exactly
 * k × period / 1e9 seconds.
 *
 * The handle is a heap record ("displayRefresh", count 0: the owner retains it). Its free function
 * stops a thread that is still running and waits for it, so a driver released while enabled
 * calls nothing afterwards.
 *
 * Enable and disable run on the caller's thread. Disable waits until the thread has stopped
 * (it stops at its next tick); no trigger is called after it returns. A disable without a running
 * thread (never enabled, already disabled) returns at once. Enabling a running driver stops its
 * thread first. Called from one of the driver's own triggers, disable only asks the thread to
 * stop (it cannot wait for itself).
 */
#include <stdint.h>

#include "KezReal.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A display-refresh driver.
typedef void *KezDisplayRefresh;

typedef void (*KezDisplayRefreshTrigger)(KezReal seconds);
typedef void (*KezDisplayRefreshTriggerWithContext)(void *context, KezReal seconds);

/// A new driver (count 0) holding `context` for the with-context trigger; no thread runs yet.
KezDisplayRefresh KezDisplayRefresh_make(void *context);
/// Stores both triggers (either may be NULL) and starts ticking.
void KezDisplayRefresh_enableTriggers(KezDisplayRefresh refresh, KezDisplayRefreshTrigger requestedFrameTrigger,
                                      KezDisplayRefreshTriggerWithContext requestedFrameTriggerWithContext);
/// Stops ticking and waits until the driver's thread has stopped.
void KezDisplayRefresh_disableTriggers(KezDisplayRefresh refresh);

/// One refresh with the given video time (nanoseconds) and time scale; what the driver's thread
/// calls at every tick. Returns 0.
int KezDisplayRefresh_displayLinkCallback(KezDisplayRefresh refresh, int64_t videoTime, int32_t videoTimeScale);

/// The refresh rate, in Hz, that an enable made now would use (the override, the main screen's
/// rate, or 60).
double KezDisplayRefresh_getRefreshRate(void);
/// Whether the driver's thread is running.
bool KezDisplayRefresh_isRunning(KezDisplayRefresh refresh);

#ifdef __cplusplus
}
#endif

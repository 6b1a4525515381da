/*
 * Declares a node with per-instance state: init returns the instance that later events work on. At
 * speed 2, an input step of 0.5 adds 1.
 */
#pragma once
// kez.time.changeSpeed: accumulates time deltas multiplied by a speed.
#include "KezReal.h"

extern "C" {
extern const char *kez_time_changeSpeed__moduleDetails;
void *kez_time_changeSpeed__nodeInstanceInit(void);
void kez_time_changeSpeed__nodeInstanceEvent(void **instance, KezReal time, bool timeEvent, KezReal speed,
                                             bool speedEvent, bool reset, KezReal *changedTime,
                                             bool *changedTimeEvent);
void kez_time_changeSpeed__nodeInstanceFini(void **instance);
}

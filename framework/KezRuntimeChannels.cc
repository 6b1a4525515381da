// Placeholder until the runner channels land: no control, no telemetry, no runner watch.
#include "KezRuntimeChannels.h"

#include "KezRuntimeState.h"

KezRuntimeChannels::KezRuntimeChannels(KezRuntimeState *) {}
KezRuntimeChannels::~KezRuntimeChannels() {}
void KezRuntimeChannels::init(void *, const char *, const char *, bool isPaused, pid_t, int, bool, void *) {
  paused_ = isPaused;
}
void KezRuntimeChannels::compositionStarted() {}
void KezRuntimeChannels::compositionStopping() {}
void KezRuntimeChannels::sendStopped() {}
void KezRuntimeChannels::fini() {}
bool KezRuntimeChannels::isPaused() { return paused_; }

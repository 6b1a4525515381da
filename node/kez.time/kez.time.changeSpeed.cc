// kez.time.changeSpeed
#include "kez.time/kez.time.changeSpeed.h"

#include <cmath>

#include "KezNodeInstance.h"

namespace {
struct ChangeSpeedInstance {
  double changedTime;
  double lastTime;
};
}  // namespace

extern "C" {

const char *kez_time_changeSpeed__moduleDetails =
    "{\"title\": \"Change Speed\", \"keywords\": [\"retime\", \"faster\", \"fast forward\", \"slower\", "
    "\"slow motion\", \"reverse\", \"backwards\", \"rewind\", \"multiply\", \"adjust\", \"accelerate\", "
    "\"decelerate\", \"speed up\", \"slow down\"], \"version\": \"1.0.0\", "
    "\"node\": {\"exampleCompositions\": [\"ChangeSpeedOfAnimation.kez\"]}}";

void *kez_time_changeSpeed__nodeInstanceInit(void) { return KEZ_NODE_MAKE_INSTANCE(ChangeSpeedInstance, "context"); }

// A reset restarts the accumulated time but keeps the last input time, so the next delta is
// measured from it. A speed change applies from the next delta on. A step that would take the
// accumulated time past the finite numbers (a huge speed) is not taken: an infinite time could
// never come back, while a finite one can, with a later speed.
void kez_time_changeSpeed__nodeInstanceEvent(void **instance, KezReal time, bool timeEvent, KezReal speed, bool,
                                             bool reset, KezReal *changedTime, bool *changedTimeEvent) {
  ChangeSpeedInstance *context = kezNodeInstance<ChangeSpeedInstance>(instance);
  if (!context) return;
  if (reset) context->changedTime = 0;
  if (timeEvent) {
    const double next = context->changedTime + (time - context->lastTime) * speed;
    if (std::isfinite(next)) context->changedTime = next;
    *changedTime = context->changedTime;
    *changedTimeEvent = true;
    context->lastTime = time;
  }
}

void kez_time_changeSpeed__nodeInstanceFini(void **) {}

}  // extern "C"

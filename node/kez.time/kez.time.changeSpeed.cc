// kez.time.changeSpeed
#include "kez.time/kez.time.changeSpeed.h"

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
// measured from it. A speed change applies from the next delta on.
void kez_time_changeSpeed__nodeInstanceEvent(void **instance, KezReal time, bool timeEvent, KezReal speed, bool,
                                             bool reset, KezReal *changedTime, bool *changedTimeEvent) {
  ChangeSpeedInstance *context = kezNodeInstance<ChangeSpeedInstance>(instance);
  if (!context) return;
  if (reset) context->changedTime = 0;
  if (timeEvent) {
    context->changedTime += (time - context->lastTime) * speed;
    *changedTime = context->changedTime;
    *changedTimeEvent = true;
    context->lastTime = time;
  }
}

void kez_time_changeSpeed__nodeInstanceFini(void **) {}

}  // extern "C"

// kez.event.allowFirst
#include "kez.event/kez.event.allowFirst.h"

#include <cstdint>

#include "KezNodeInstance.h"

extern "C" {

// Lets one event through and blocks later ones until a reset, using a per-instance flag that
// starts at 0 and becomes 1 when an event passes.
const char *kez_event_allowFirst__moduleDetails =
    "{\"title\": \"Allow First Event\", \"keywords\": [\"filter\", \"hold\", \"block\", \"prevent\", \"pass\", "
    "\"once\", \"single\", \"start\", \"initialize\"], \"version\": \"1.0.0\", "
    "\"node\": {\"exampleCompositions\": [\"DrawOnce.kez\"]}}";

void *kez_event_allowFirst__nodeInstanceInit(void) { return KEZ_NODE_MAKE_INSTANCE(uint64_t, "receivedEvent"); }

void kez_event_allowFirst__nodeInstanceEvent(void **instance, bool event, bool reset, bool *firstEvent) {
  uint64_t *received = kezNodeInstance<uint64_t>(instance);
  if (!received) return;
  // Clearing the flag first lets an event that arrives together with a reset pass.
  if (reset) *received = 0;
  if (event && *received == 0) {
    *firstEvent = true;
    *received = 1;
  }
}

void kez_event_allowFirst__nodeInstanceFini(void **) {}

}  // extern "C"

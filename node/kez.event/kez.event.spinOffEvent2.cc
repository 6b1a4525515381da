// kez.event.spinOffEvent2
#include "kez.event/kez.event.spinOffEvent2.h"

extern "C" {

// Passes an event straight on: each run calls the callback once, before returning and whatever the
// unnamed first argument holds, and a null callback is skipped.
const char *kez_event_spinOffEvent2__moduleDetails =
    "{\"title\": \"Spin Off Event\", \"keywords\": [\"scatter\", \"fork\", \"spawn\", \"thread\", \"multithread\", "
    "\"multicore\", \"parallel\", \"concurrent\", \"asynchronous\", \"background\"], \"version\": \"1.0.0\", "
    "\"node\": {\"exampleCompositions\": [\"LoadImageAsynchronously.kez\"]}}";

void kez_event_spinOffEvent2__nodeEvent(bool, void (*spunOff)(void)) {
  if (spunOff) spunOff();
}

}  // extern "C"

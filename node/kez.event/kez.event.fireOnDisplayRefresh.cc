// kez.event.fireOnDisplayRefresh
#include "kez.event/kez.event.fireOnDisplayRefresh.h"

#include "KezDisplayRefresh.h"

extern "C" {

const char *kez_event_fireOnDisplayRefresh__moduleDetails =
    "{\"title\": \"Fire on Display Refresh\", \"keywords\": [\"frame\", \"draw\", \"scenegraph\", \"graphics\", "
    "\"display\", \"view\", \"periodically\"], \"version\": \"1.0.0\", \"dependencies\": [\"KezDisplayRefresh\"]}";

void *kez_event_fireOnDisplayRefresh__nodeInstanceInit(void) { return KezDisplayRefresh_make(nullptr); }

void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, void (*requestedFrame)(KezReal)) {
  if (!instance || !*instance) return;
  KezDisplayRefresh_enableTriggers(*instance, requestedFrame, nullptr);
}

void kez_event_fireOnDisplayRefresh__nodeInstanceEvent(void **) {}

void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance) {
  if (!instance || !*instance) return;
  KezDisplayRefresh_disableTriggers(*instance);
}

// The driver's own free function stops its thread if it still runs, so releasing the instance
// while the triggers are enabled is safe; nothing to do here.
void kez_event_fireOnDisplayRefresh__nodeInstanceFini(void **) {}

}  // extern "C"

// kez.event.fireOnReload
#include "kez.event/kez.event.fireOnReload.h"

extern "C" {

// Calls the reloaded trigger synchronously on each trigger start, unless it is null, and keeps no
// state between starts.
const char *kez_event_fireOnReload__moduleDetails =
    "{\"title\": \"Fire on Live-Editing Reload\", \"keywords\": [], \"version\": \"1.0.0\", "
    "\"node\": {\"isDeprecated\": true}}";

// NULL is enough, since the functions below ignore their instance argument.
void *kez_event_fireOnReload__nodeInstanceInit(void) { return nullptr; }

void kez_event_fireOnReload__nodeInstanceTriggerStart(void **, void (*reloaded)(void)) {
  if (reloaded) reloaded();
}

void kez_event_fireOnReload__nodeInstanceEvent(void **) {}

}  // extern "C"

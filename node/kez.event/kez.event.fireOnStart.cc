// kez.event.fireOnStart
#include "kez.event/kez.event.fireOnStart.h"

#include "KezNodeInstance.h"

extern "C" {

// Fires the started trigger once per instance, remembering this in a bool record that init
// allocates as false.
const char *kez_event_fireOnStart__moduleDetails =
    "{\"title\": \"Fire on Start\", \"keywords\": [\"begin\", \"init\", \"launch\", \"first\", \"main\", \"pulse\", "
    "\"signal\"], \"version\": \"1.0.0\"}";

void *kez_event_fireOnStart__nodeInstanceInit(void) { return KEZ_NODE_MAKE_INSTANCE(bool, "hasStarted"); }

void kez_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void)) {
  bool *hasStarted = kezNodeInstance<bool>(instance);
  if (!hasStarted || *hasStarted) return;
  *hasStarted = true;
  // The flag is already set here, so a start made from inside the callback returns early instead
  // of firing again.
  if (started) started();
}

void kez_event_fireOnStart__nodeInstanceEvent(void **) {}

void kez_event_fireOnStart__nodeInstanceFini(void **) {}

}  // extern "C"

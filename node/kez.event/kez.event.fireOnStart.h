#pragma once
// kez.event.fireOnStart: fires "started" on the first start of the triggers in the instance's
// life only.
extern "C" {
extern const char *kez_event_fireOnStart__moduleDetails;
void *kez_event_fireOnStart__nodeInstanceInit(void);
void kez_event_fireOnStart__nodeInstanceTriggerStart(void **instance, void (*started)(void));
void kez_event_fireOnStart__nodeInstanceEvent(void **instance);
void kez_event_fireOnStart__nodeInstanceFini(void **instance);
}

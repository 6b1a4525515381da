#pragma once
// kez.event.fireOnReload: fires "reloaded" at once on every start of the triggers.
extern "C" {
extern const char *kez_event_fireOnReload__moduleDetails;
void *kez_event_fireOnReload__nodeInstanceInit(void);
void kez_event_fireOnReload__nodeInstanceTriggerStart(void **instance, void (*reloaded)(void));
void kez_event_fireOnReload__nodeInstanceEvent(void **instance);
}

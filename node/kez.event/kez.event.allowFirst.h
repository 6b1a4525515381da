#pragma once
// kez.event.allowFirst: lets the first event through, and the first again after each reset.
extern "C" {
extern const char *kez_event_allowFirst__moduleDetails;
void *kez_event_allowFirst__nodeInstanceInit(void);
void kez_event_allowFirst__nodeInstanceEvent(void **instance, bool event, bool reset, bool *firstEvent);
void kez_event_allowFirst__nodeInstanceFini(void **instance);
}

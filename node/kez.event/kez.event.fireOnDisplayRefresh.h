#pragma once
// kez.event.fireOnDisplayRefresh: fires "requestedFrame" once per display refresh with the
// seconds since the first refresh. The instance is the display-refresh driver itself.
#include "KezReal.h"

extern "C" {
extern const char *kez_event_fireOnDisplayRefresh__moduleDetails;
void *kez_event_fireOnDisplayRefresh__nodeInstanceInit(void);
void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStart(void **instance, void (*requestedFrame)(KezReal));
void kez_event_fireOnDisplayRefresh__nodeInstanceEvent(void **instance);
/// Returns once the driver has made its last call of the trigger.
void kez_event_fireOnDisplayRefresh__nodeInstanceTriggerStop(void **instance);
void kez_event_fireOnDisplayRefresh__nodeInstanceFini(void **instance);
}

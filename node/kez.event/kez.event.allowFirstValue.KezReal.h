#pragma once
// kez.event.allowFirstValue.KezReal: passes the first value, and the first again after each reset.
#include "KezReal.h"

extern "C" {
extern const char *kez_event_allowFirstValue_KezReal__moduleDetails;
void *kez_event_allowFirstValue_KezReal__nodeInstanceInit(void);
void kez_event_allowFirstValue_KezReal__nodeInstanceEvent(void **instance, KezReal value, bool valueEvent, bool reset,
                                                      KezReal *firstValue, bool *firstValueEvent);
void kez_event_allowFirstValue_KezReal__nodeInstanceFini(void **instance);
}

#pragma once
// kez.event.allowFirstValue.KezInteger: passes the first value, and the first again after each reset.
#include "KezInteger.h"

extern "C" {
extern const char *kez_event_allowFirstValue_KezInteger__moduleDetails;
void *kez_event_allowFirstValue_KezInteger__nodeInstanceInit(void);
void kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(void **instance, KezInteger value, bool valueEvent, bool reset,
                                                      KezInteger *firstValue, bool *firstValueEvent);
void kez_event_allowFirstValue_KezInteger__nodeInstanceFini(void **instance);
}

#pragma once
// kez.event.allowFirstValue.KezColor: passes the first value, and the first again after each reset.
#include "KezColor.h"

extern "C" {
extern const char *kez_event_allowFirstValue_KezColor__moduleDetails;
void *kez_event_allowFirstValue_KezColor__nodeInstanceInit(void);
void kez_event_allowFirstValue_KezColor__nodeInstanceEvent(void **instance, KezColor value, bool valueEvent, bool reset,
                                                      KezColor *firstValue, bool *firstValueEvent);
void kez_event_allowFirstValue_KezColor__nodeInstanceFini(void **instance);
}

#pragma once
// kez.event.allowChanges2.KezInteger: passes a value on when it differs from the last one.
#include "KezInteger.h"

extern "C" {
extern const char *kez_event_allowChanges2_KezInteger__moduleDetails;
void *kez_event_allowChanges2_KezInteger__nodeInstanceInit(void);
void kez_event_allowChanges2_KezInteger__nodeInstanceEvent(void **instance, KezInteger value, bool valueEvent,
                                                           KezInteger *changedValue, bool *changedValueEvent);
void kez_event_allowChanges2_KezInteger__nodeInstanceFini(void **instance);
}

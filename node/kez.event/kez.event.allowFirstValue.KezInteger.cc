// kez.event.allowFirstValue.KezInteger
#include "kez.event/kez.event.allowFirstValue.KezInteger.h"

#include "kez.event/KezAllowFirstValue.h"

extern "C" {

// Binds the shared first-value gate to KezInteger; the only state between runs is the flag record
// that init creates and the event function hands to the template.
const char *kez_event_allowFirstValue_KezInteger__moduleDetails = KEZ_ALLOW_FIRST_VALUE_DETAILS;

void *kez_event_allowFirstValue_KezInteger__nodeInstanceInit(void) {
  // The macros expand here, so the record is registered under this file and function.
  return kezAllowFirstValue_init(__FILE__, __LINE__, __func__);
}

void kez_event_allowFirstValue_KezInteger__nodeInstanceEvent(void **instance, KezInteger value, bool valueEvent, bool reset,
                                                      KezInteger *firstValue, bool *firstValueEvent) {
  kezAllowFirstValue_event(instance, value, valueEvent, reset, firstValue, firstValueEvent);
}

void kez_event_allowFirstValue_KezInteger__nodeInstanceFini(void **) {}

}  // extern "C"

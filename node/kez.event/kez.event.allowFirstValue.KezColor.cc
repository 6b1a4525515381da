// kez.event.allowFirstValue.KezColor
#include "kez.event/kez.event.allowFirstValue.KezColor.h"

#include "kez.event/KezAllowFirstValue.h"

extern "C" {

// Exposes the shared first-value gate for KezColor: init creates the flag record, and each event
// call forwards to the template, which decides whether the value passes.
const char *kez_event_allowFirstValue_KezColor__moduleDetails = KEZ_ALLOW_FIRST_VALUE_DETAILS;

void *kez_event_allowFirstValue_KezColor__nodeInstanceInit(void) {
  return kezAllowFirstValue_init(__FILE__, __LINE__, __func__);
}

void kez_event_allowFirstValue_KezColor__nodeInstanceEvent(void **instance, KezColor value, bool valueEvent, bool reset,
                                                      KezColor *firstValue, bool *firstValueEvent) {
  kezAllowFirstValue_event(instance, value, valueEvent, reset, firstValue, firstValueEvent);
}

// The record is a plain flag that holds no reference to the colour, so there is nothing to
// release.
void kez_event_allowFirstValue_KezColor__nodeInstanceFini(void **) {}

}  // extern "C"

// kez.event.allowFirstValue.KezReal
#include "kez.event/kez.event.allowFirstValue.KezReal.h"

#include "kez.event/KezAllowFirstValue.h"

extern "C" {

// Provides the KezReal variant of the shared first-value gate, with init supplying the flag record
// that the template reads and updates on each event call.
const char *kez_event_allowFirstValue_KezReal__moduleDetails = KEZ_ALLOW_FIRST_VALUE_DETAILS;

void *kez_event_allowFirstValue_KezReal__nodeInstanceInit(void) {
  return kezAllowFirstValue_init(__FILE__, __LINE__, __func__);
}

void kez_event_allowFirstValue_KezReal__nodeInstanceEvent(void **instance, KezReal value, bool valueEvent, bool reset,
                                                      KezReal *firstValue, bool *firstValueEvent) {
  kezAllowFirstValue_event(instance, value, valueEvent, reset, firstValue, firstValueEvent);
}

// Nothing to undo: the passed value is not kept in the record.
void kez_event_allowFirstValue_KezReal__nodeInstanceFini(void **) {}

}  // extern "C"

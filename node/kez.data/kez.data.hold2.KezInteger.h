#pragma once
// kez.data.hold2.KezInteger: takes the value over only when "update" has an event.
#include "KezInteger.h"

extern "C" {
extern const char *kez_data_hold2_KezInteger__moduleDetails;
void kez_data_hold2_KezInteger__nodeEvent(bool update, KezInteger value, bool valueEvent, KezInteger *heldValue);
}

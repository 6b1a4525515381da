#pragma once
// kez.select.latest.2.KezInteger: outputs the option that has the event (option1 on a tie).
#include "KezInteger.h"

extern "C" {
extern const char *kez_select_latest_2_KezInteger__moduleDetails;
void kez_select_latest_2_KezInteger__nodeEvent(KezInteger option1, bool option1Event, KezInteger option2,
                                               bool option2Event, KezInteger *latest);
}

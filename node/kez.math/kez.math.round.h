#pragma once
// kez.math.round: the nearest integer, halfway cases away from zero.
#include "KezInteger.h"
#include "KezReal.h"

extern "C" {
extern const char *kez_math_round__moduleDetails;
void kez_math_round__nodeEvent(KezReal real, KezInteger *rounded);
}

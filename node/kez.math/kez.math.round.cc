// kez.math.round
#include "kez.math/kez.math.round.h"

#include <cmath>

extern "C" {

const char *kez_math_round__moduleDetails =
    "{\"title\": \"Round\", \"keywords\": [\"near\", \"close\", \"approximate\", \"integer\", \"whole\", \"real\"], "
    "\"version\": \"2.0.0\"}";

// lround is defined for every input (for NaN and values beyond the 64-bit range it reports a
// domain error and returns an unspecified value), unlike a cast of round()'s result.
void kez_math_round__nodeEvent(KezReal real, KezInteger *rounded) { *rounded = std::lround(real); }

}  // extern "C"

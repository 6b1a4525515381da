// The published-outputs class of the composition.
#include "kez.out/kez.out.0.h"

extern "C" {

const char *kez_out_0__moduleDetails = "{}";

void kez_out_0__nodeEvent(bool) {}

}  // extern "C"

#pragma once
// The published-outputs class of the composition (it has no outputs).
extern "C" {
extern const char *kez_out_0__moduleDetails;
void kez_out_0__nodeEvent(bool gather);
}

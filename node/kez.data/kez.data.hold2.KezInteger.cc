// kez.data.hold2.KezInteger
#include "kez.data/kez.data.hold2.KezInteger.h"

extern "C" {

// Copies the input to the held output on runs where update is set and otherwise leaves that output
// untouched, so the caller's storage keeps the value between runs.
const char *kez_data_hold2_KezInteger__moduleDetails =
    "{\"title\": \"Hold Value\", \"keywords\": [\"store\", \"retain\", \"keep\", \"sample\", \"preserve\", "
    "\"feedback\", \"loop\", \"control flow\", \"block\", \"wall\"], \"version\": \"3.0.0\", "
    "\"node\": {\"exampleCompositions\": [\"HoldValueOnClick.kez\", \"CountWithFeedback.kez\"]}}";

void kez_data_hold2_KezInteger__nodeEvent(bool update, KezInteger value, bool, KezInteger *heldValue) {
  if (update) *heldValue = value;
}

}  // extern "C"

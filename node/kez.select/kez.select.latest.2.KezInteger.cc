// kez.select.latest.2.KezInteger
#include "kez.select/kez.select.latest.2.KezInteger.h"

extern "C" {

// Chooses between two integers from their event flags alone, with no memory of earlier events.
const char *kez_select_latest_2_KezInteger__moduleDetails =
    "{\"title\": \"Select Latest (2)\", \"keywords\": [\"coalesce\", \"join\", \"combine\", \"recent\", \"current\", "
    "\"switch\", \"multiplexer\", \"if then else statement\", \"case\", \"route\", \"condition\", \"control flow\"], "
    "\"version\": \"1.0.0\", \"node\": {\"exampleCompositions\": [\"SwitchBetweenInputs.kez\"]}}";

// Only option2Event on its own selects option2. With options 3 and 7, flags false/true give 7,
// while true/true and false/false give 3.
void kez_select_latest_2_KezInteger__nodeEvent(KezInteger option1, bool option1Event, KezInteger option2,
                                               bool option2Event, KezInteger *latest) {
  *latest = option2Event && !option1Event ? option2 : option1;
}

}  // extern "C"

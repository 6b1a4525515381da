#pragma once
// kez.event.spinOffEvent2: fires "spunOff" whenever it runs.
extern "C" {
extern const char *kez_event_spinOffEvent2__moduleDetails;
void kez_event_spinOffEvent2__nodeEvent(bool fire, void (*spunOff)(void));
}

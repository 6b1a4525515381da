/*
 * Implements a gate with one uint64_t per instance: 0 means open, 1 means a value has passed. The
 * init helper allocates it zeroed, so a new instance starts open.
 */
#pragma once
// The shared body of the kez.event.allowFirstValue classes: the first value event passes its
// value, and the first again after each reset.
#include <cstdint>

#include "KezNodeInstance.h"

#define KEZ_ALLOW_FIRST_VALUE_DETAILS                                                                         \
  "{\"title\": \"Allow First Value\", \"keywords\": [\"filter\", \"hold\", \"block\", \"prevent\", \"pass\", " \
  "\"once\", \"single\", \"start\", \"initialize\", \"data\"], \"version\": \"1.0.0\", "                      \
  "\"node\": {\"exampleCompositions\": [\"ShowFirstValue.kez\"]}}"

inline void *kezAllowFirstValue_init(const char *file, unsigned int line, const char *function) {
  return kezNodeMakeInstance<uint64_t>(file, line, function, "receivedEvent");
}

template <typename T>
void kezAllowFirstValue_event(void **instance, T value, bool valueEvent, bool reset, T *firstValue,
                              bool *firstValueEvent) {
  uint64_t *received = kezNodeInstance<uint64_t>(instance);
  if (!received) return;
  // Reset comes before the value check, so a reset and a value in the same run let that value
  // through: the flag goes from 1 to 0 here and back to 1 below.
  if (reset) *received = 0;
  if (valueEvent && *received == 0) {
    *firstValue = value;
    *received = 1;
    *firstValueEvent = true;
  }
}

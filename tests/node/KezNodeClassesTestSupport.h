// What the node-class tests share.
#pragma once

#include "KezHeap.h"

/// An instance-data cell as the composition keeps it: the instance retained while it lives, the
/// class's fini called before the release.
struct Cell {
  void *instance;
  void (*fini)(void **);
  Cell(void *made, void (*finiFunction)(void **)) : instance(made), fini(finiFunction) {
    if (instance) KezRetain(instance);
  }
  ~Cell() {
    if (fini) fini(&instance);
    if (instance) KezRelease(instance);
  }
  void **operator&() { return &instance; }
};

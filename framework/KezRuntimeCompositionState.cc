// Composition states and the per-thread stack of current composition states.
#include "KezRuntimeCompositionState.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "KezHeap.h"

namespace {
// The innermost state is last. Each thread has its own stack, so no lock is needed. It keeps the
// pointers as given and copies nothing, so a state must stay alive until its matching removal.
thread_local std::vector<const KezCompositionState *> tlsStates;
}

extern "C" {

KezCompositionState *kezCreateCompositionState(void *runtimeState, const char *compositionIdentifier) {
  if (!compositionIdentifier) compositionIdentifier = "";
  size_t length = strlen(compositionIdentifier);
  // The identifier lives in the same block, so a plain free() releases everything.
  auto *state = (KezCompositionState *)malloc(sizeof(KezCompositionState) + length + 1);
  if (!state) return nullptr;
  // The text starts right behind the struct, since state + 1 points one whole KezCompositionState
  // further; length + 1 in the copy carries the terminator along.
  char *identifier = (char *)(state + 1);
  memcpy(identifier, compositionIdentifier, length + 1);
  state->runtimeState = (KezRuntimeState *)runtimeState;
  state->compositionIdentifier = identifier;
  return state;
}

void kezFreeCompositionState(KezCompositionState *compositionState) { free(compositionState); }

void kezAddCompositionStateToThreadLocalStorage(const KezCompositionState *compositionState) {
  tlsStates.push_back(compositionState);
}

void kezRemoveCompositionStateFromThreadLocalStorage(void) {
  if (tlsStates.empty()) {
    KEZ_LOG("Error: no composition state to remove on this thread.");
    return;
  }
  tlsStates.pop_back();
}

KezCompositionState *kezCopyCompositionStateFromThreadLocalStorage(void) {
  // A null state can have been pushed, so the top entry is checked as well as the depth.
  if (tlsStates.empty() || !tlsStates.back()) return nullptr;
  const KezCompositionState *top = tlsStates.back();
  return kezCreateCompositionState(top->runtimeState, top->compositionIdentifier);
}

uint64_t kezGetCompositionUniqueIdentifier(const KezCompositionState *compositionState) {
  const char *identifier = compositionState ? compositionState->compositionIdentifier : nullptr;
  // A missing state, a missing identifier and an empty identifier all count as the top level.
  if (!identifier || !*identifier) return 1;
  // FNV-1a of the identifier, kept clear of 0 and of the top level's 1.
  uint64_t hash = 1469598103934665603ULL;
  for (const unsigned char *p = (const unsigned char *)identifier; *p; ++p) {
    hash ^= *p;
    hash *= 1099511628211ULL;
  }
  // Only the hashes 0 and 1 are moved, to 2 and 3.
  return hash < 2 ? hash + 2 : hash;
}

}  // extern "C"

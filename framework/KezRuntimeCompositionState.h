#pragma once
/**
 * Composition states (libKezHeap): which running composition a call is about, and the
 * per-thread stack of current composition states.
 */
#include <stdint.h>

#ifdef __cplusplus
class KezRuntimeState;
#else
typedef struct KezRuntimeState KezRuntimeState;
#endif

typedef struct KezCompositionState {
  KezRuntimeState *runtimeState;
  const char *compositionIdentifier;  ///< "" for the top-level composition
} KezCompositionState;

#ifdef __cplusplus
extern "C" {
#endif

/// A new state made with malloc (the identifier is copied into the same block), freed with
/// kezFreeCompositionState (or free).
KezCompositionState *kezCreateCompositionState(void *runtimeState, const char *compositionIdentifier);
void kezFreeCompositionState(KezCompositionState *compositionState);
/// Makes the state current on the calling thread; pairs with kezRemove...
void kezAddCompositionStateToThreadLocalStorage(const KezCompositionState *compositionState);
void kezRemoveCompositionStateFromThreadLocalStorage(void);
/// A new copy (kezCreateCompositionState) of the calling thread's current state, or NULL.
KezCompositionState *kezCopyCompositionStateFromThreadLocalStorage(void);
/// The identifier of the composition that the state is about (1 for the top level).
uint64_t kezGetCompositionUniqueIdentifier(const KezCompositionState *compositionState);

#ifdef __cplusplus
}
#endif

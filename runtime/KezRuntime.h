#pragma once
/**
 * What the composition's executable exports to the framework's modules and the node classes:
 * the process entry's runtime interface. All with C linkage; the executable links with
 * -rdynamic so that these are found with dlsym(RTLD_DEFAULT, ...).
 *
 * The functions taking a composition state use the runtime state in its first field; for NULL
 * they use the running composition's. Without a runtime state they do nothing (see each).
 */
#include <pthread.h>
#include <stdbool.h>

#include "KezRuntimeCompositionState.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The running composition's runtime state (NULL before kezInitInProcess).
extern KezRuntimeState *kezRuntimeState;
/// The main thread, recorded before main runs.
extern pthread_t KezApp_mainThread;

void kezInit(int argc, char **argv);
void kezInitInProcess(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused, int runnerPid,
                      int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *compositionBinaryHandle, KezRuntimeState *previousRuntimeState,
                      bool doAppInit);
/// Finishes the runtime state (waits for a stop under way, closes the channels) and returns it,
/// not deleted; NULL when there is none.
KezRuntimeState *kezFini(void);
/// Deletes a runtime state; NULL does nothing.
void kezFiniRuntimeState(KezRuntimeState *runtimeState);

/// A new heap copy of the composition's working directory (else the process's current
/// directory), which the caller frees.
char *kezGetWorkingDirectory(KezCompositionState *compositionState);
/// The runner's process id, or -1 without a runtime state.
int kezGetRunnerPid(KezCompositionState *compositionState);
/// Asks for an orderly stop; returns at once.
void kezStopComposition(KezCompositionState *compositionState);
void kezAddCompositionFiniCallback(KezCompositionState *compositionState, void (*callback)(void));
void kezDisableTermination(KezCompositionState *compositionState);
void kezEnableTermination(KezCompositionState *compositionState);
/// True when the composition has stopped, never started, or there is no runtime state.
bool kezIsCurrentCompositionStopped(void);

void KezRuntimeMain_init(void);

#ifdef __cplusplus
}
#endif

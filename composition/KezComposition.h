#pragma once
/**
 * The composition's exported interface, found by the runtime module with dlsym on the
 * executable (which links with -rdynamic). All with C linkage and default visibility.
 *
 * Every entry point makes its own composition state for "Top" from `kezRuntimeState` and frees
 * or releases it before its work ends; the composition keeps no state of its own between calls.
 */
#include <stdint.h>

#include "KezRuntimeServices.h"

extern "C" {

// ---- Identity
extern const char *KezComposition7XIieb__moduleDetails;
extern const char *kezTopLevelCompositionIdentifier;

// ---- Registration, setup and cleanup
void kezSetup(void);
void kezCleanup(void);
void KezComposition7XIieb__compositionAddNodeMetadata(KezCompositionState *state);
KezNodeContext *KezComposition7XIieb__compositionCreateContextForNode(unsigned long nodeIndex);

// ---- Instance lifecycle (safe to call on the main thread: the work then runs on a thread of
// its own while the main thread keeps turning its event loop)
void kezInstanceInit(void);
void kezInstanceFini(void);
void kezInstanceTriggerStart(void);
void kezInstanceTriggerStop(void);
void *KezComposition7XIieb__nodeInstanceInit(KezCompositionState *state);
void KezComposition7XIieb__nodeInstanceFini(KezCompositionState *state, void *unused);
void KezComposition7XIieb__nodeInstanceTriggerStart(KezCompositionState *state, void *unused);
void KezComposition7XIieb__nodeInstanceTriggerStop(KezCompositionState *state, void *unused);

// ---- Port values by identifier
/// A port's value as a new heap text (form 0 summary, 1 JSON, other forms the interprocess
/// JSON for images and shaders and the JSON for other types); NULL for an unknown or event-only
/// port.
char *KezComposition7XIieb__compositionGetPortValue(KezCompositionState *state, const char *portIdentifier,
                                                    int serializationType, int isThreadSafe);
/// Sets a port's value from its JSON text. With `isThreadSafe` (every set from outside while the
/// composition runs) a text that is not JSON of the port's type is refused with an "Error:" line
/// and changes nothing.
void KezComposition7XIieb__compositionSetPortValue(KezCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, int isThreadSafe,
                                                   int shouldUpdateTriggers, int shouldSendTelemetry,
                                                   int hasOldValue, int hasNewValue);
/// Releases the value in a port's buffer; a reference is then cleared so that nothing can use
/// or release it again.
void KezComposition7XIieb__compositionReleasePortData(void *portData, unsigned long typeIndex);
void KezComposition7XIieb__compositionFireTriggerPortEvent(KezCompositionState *state, const char *portIdentifier);
void kezSetInputPortValue(const char *portIdentifier, const char *valueAsString);
void KezComposition7XIieb__compositionPerformDataOnlyTransmissions(KezCompositionState *state);

// ---- Published ports
int getPublishedInputPortCount(void);
int getPublishedOutputPortCount(void);
char **getPublishedInputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedInputPortDetails(void);
char **getPublishedOutputPortNames(void);
char **getPublishedOutputPortTypes(void);
char **getPublishedOutputPortDetails(void);
char *getPublishedInputPortValue(const char *portName, int serializationType);
char *getPublishedOutputPortValue(const char *portName, int serializationType);
void setPublishedInputPortValue(const char *portName, const char *valueAsJson);
void KezComposition7XIieb__compositionSetPublishedInputPortValue(KezCompositionState *state, const char *portName,
                                                                 const char *valueAsJson, int isCompositionRunning);
void firePublishedInputPortEvent(const char **portNames, unsigned int count);
}

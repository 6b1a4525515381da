#pragma once
/**
 * A small composition for the runtime's tests, written the way a composition's generated code
 * uses the runtime services: five nodes, two triggers, chains with upstream dependencies, a
 * published input, and the exported entry points that KezRuntimeState and the runner channels
 * look up in the executable.
 *
 * Nodes (index: identifier, ports):
 *   0 "Clock": refresh, tick (trigger, real)
 *   1 "PublishedInputsTrigger": refresh, spunOff (trigger, event only)
 *   2 "PublishedInputs": refresh, Speed (real), Name (text)
 *   3 "Scale": refresh, time (real), speed (real), scaled (real output) -- scaled = time * speed,
 *      steps (integer)
 *   4 "PublishedOutputs": refresh -- reports each event finished
 *
 * A tick event claims {0, 3, 4}: the trigger worker pushes the time to Scale:time, runs Scale
 * inline (chain 0) and then PublishedOutputs (chain 1, upstream 0). A published-input event
 * claims {1, 2, 3, 4}: PublishedInputs (inline chain 0) pushes Speed to Scale:speed, Scale runs
 * in chain 1 (upstream 0), PublishedOutputs in chain 2 (upstream 1).
 */
#include <atomic>

#include "KezRuntimeServices.h"

extern "C" {
extern void *kezRuntimeState;
void kezSetup(void);
void kezCleanup(void);
void kezInstanceInit(void);
void kezInstanceFini(void);
void kezInstanceTriggerStart(void);
void kezInstanceTriggerStop(void);
int getPublishedInputPortCount(void);
char **getPublishedInputPortNames(void);
char **getPublishedInputPortTypes(void);
char **getPublishedInputPortDetails(void);
char *getPublishedInputPortValue(const char *portName, int serializationType);
void setPublishedInputPortValue(const char *portName, const char *valueAsJson);
void firePublishedInputPortEvent(const char **portNames, unsigned int count);
}

namespace testcomposition {

enum Node : unsigned long { Clock = 0, PublishedInputsTrigger = 1, PublishedInputs = 2, Scale = 3, PublishedOutputs = 4 };

/// How often Scale has run, and whether a node ran while it was not held by the event.
extern std::atomic<int> scaleRuns;
extern std::atomic<int> unheldRuns;
/// Called from inside Scale's execute step when set (to act from inside an event).
extern std::atomic<void (*)(void)> onScaleExecute;

/// Calls the Clock trigger's entry, as the node class driving it would.
void tick(double time);
/// The value in a real port's buffer (the composition must be set up).
double realValue(const char *portIdentifier);

}  // namespace testcomposition

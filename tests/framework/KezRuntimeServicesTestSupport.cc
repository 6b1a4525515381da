// The runtime tests' small composition (see the header), in the style of generated code.
#include "KezRuntimeServicesTestSupport.h"

#include <json-c/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "KezHeap.h"

// Runs a small fixed composition in which a clock tick or a published Speed reaches Scale, which
// multiplies time by speed, and the event then finishes at PublishedOutputs. The exported
// functions register the nodes, set values and fire events; an entry function schedules a trigger
// worker, which runs chain 0 itself and schedules the later chains. Node claims carry the order
// between events: a downstream node is claimed before the upstream one is unlocked. State
// wrappers, chain contexts and text values are reference counted, so whoever hands one to a worker
// leaves a reference for that worker to release. kezSetup has to come before any event, since it
// installs the trigger functions.
#define KEZ_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// newState passes this pointer into the composition states built here. C linkage and default
// visibility let it be found from outside under its plain name.
__attribute__((visibility("default"))) void *kezRuntimeState = nullptr;
}

namespace testcomposition {

// Atomic because workers update these from other threads. scaleRuns counts only executions that
// got past the event check in scaleExecute.
std::atomic<int> scaleRuns{0};
// Raised by checkHeld when a node step runs with no lock holder recorded for its node.
std::atomic<int> unheldRuns{0};
// Called inside scaleExecute after the product is stored and while Scale is still claimed, so a
// hook that blocks also holds up later events that need Scale.
std::atomic<void (*)(void)> onScaleExecute{nullptr};

namespace {

// Type indexes that the callbacks branch on. kEventOnly marks a port that gets no data buffer; the
// other three share an 8-byte buffer holding a double, an integer or a char pointer.
constexpr unsigned long kInteger = 0, kReal = 2, kText = 13, kEventOnly = 19;

struct PortRow {
  const char *name;
  unsigned long type;
  // Initial value as JSON text, which is why the text default in the table carries its own quotes.
  const char *initial;
  bool trigger;
};
struct NodeRow {
  const char *identifier;
  std::vector<PortRow> ports;
};
// Row order is the node index and port order is the port index used throughout, so inserting or
// moving an entry breaks calls such as port(state, Scale, 2), which means Scale:speed. The local
// static is built on first use, independent of static initialisation order.
const std::vector<NodeRow> &nodes() {
  static const std::vector<NodeRow> table = {
      {"Clock", {{"refresh", kEventOnly, "", false}, {"tick", kReal, "", true}}},
      {"PublishedInputsTrigger", {{"refresh", kEventOnly, "", false}, {"spunOff", kEventOnly, "", true}}},
      {"PublishedInputs",
       {{"refresh", kEventOnly, "", false}, {"Speed", kReal, "0", false}, {"Name", kText, "\"none\"", false}}},
      {"Scale",
       {{"refresh", kEventOnly, "", false},
        {"time", kReal, "", false},
        {"speed", kReal, "1", false},
        {"scaled", kReal, "", false},
        {"steps", kInteger, "3", false}}},
      {"PublishedOutputs", {{"refresh", kEventOnly, "", false}}},
  };
  return table;
}

// Gives a new state on each call. Callers that finish with it at once use kezFreeCompositionState;
// the entry functions register and retain it instead, because a worker has to outlive the call.
KezCompositionState *newState() { return kezCreateCompositionState(kezRuntimeState, "Top"); }

KezPortContext *port(KezCompositionState *state, unsigned long node, unsigned long index) {
  return kezGetNodeContextPortContext(kezGetNodeContext(state, node), index);
}

double &real(KezPortContext *context) { return *(double *)kezGetPortContextData(context); }

// Returns a counted copy whose registered destructor is free. Callers that keep it retain it, as
// setPortValue does.
char *makeText(const char *value) {
  char *text = strdup(value);
  KezRegisterF(text, free, __FILE__, __LINE__, __func__, "text");
  return text;
}

// Turns JSON into counted text, for example "none" in quotes into none. Input that fails to parse
// or is not a string gives empty text. The copy is made before json_object_put because the parsed
// object owns the characters.
char *readText(const char *json) {
  json_object *parsed = json_tokener_parse(json);
  const char *value = json_object_get_type(parsed) == json_type_string ? json_object_get_string(parsed) : "";
  char *text = makeText(value);
  json_object_put(parsed);
  return text;
}

// Null is encoded as an empty JSON string. The serialised text belongs to the json object, so it
// is duplicated before the object is put; the caller frees the result.
char *jsonText(const char *text) {
  json_object *object = json_object_new_string(text ? text : "");
  char *json = strdup(json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN));
  json_object_put(object);
  return json;
}

char *format(const char *f, double value) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, f, value);
  return strdup(buffer);
}

// --- per-node callbacks -------------------------------------------------------------------

KezNodeContext *createContextForNode(unsigned long index) {
  // An index past the table yields nullptr rather than a context.
  if (index >= nodes().size()) return nullptr;
  const NodeRow &row = nodes()[index];
  KezNodeContext *nodeContext = kezCreateNodeContext(false, 0, 0);
  auto **ports = (KezPortContext **)malloc(sizeof(KezPortContext *) * row.ports.size());
  for (size_t i = 0; i < row.ports.size(); ++i) {
    const PortRow &p = row.ports[i];
    // Deliberately not zero-filled: the runtime must not rely on the composition for that.
    void *buffer = p.type == kEventOnly ? nullptr : malloc(8);
    if (buffer) memset(buffer, 0xAB, 8);
    // Gives labels such as org.kez.composition.Clock:tick, passed on for trigger ports only.
    std::string label = std::string("org.kez.composition.") + row.identifier + ":" + p.name;
    ports[i] = kezCreatePortContext(buffer, p.trigger, p.trigger ? label.c_str() : "");
  }
  kezSetNodeContextPortContexts(nodeContext, ports, row.ports.size());
  return nodeContext;
}

// Writes one port from JSON and keeps the text reference counts balanced. hasOldValue must be 0 on
// the first write, when the buffer holds filler bytes and not a pointer that can be released. With
// hasNewValue 0 and hasOldValue 1, a text port just gives up its reference.
void setPortValue(KezCompositionState *state, const char *portIdentifier, const char *value, int isThreadSafe,
                  int update, int telemetry, int hasOldValue, int hasNewValue) {
  void *data = kezGetDataForPort(state, portIdentifier);
  if (!data) return;
  unsigned long type = kezGetTypeIndexForPort(state, portIdentifier);
  unsigned long node = kezGetNodeIndexForPort(state, portIdentifier);
  if (isThreadSafe) kezLockNode(state, node, kezGetNextEventId(state));
  char *summary = nullptr;
  if (type == kReal && hasNewValue) {
    *(double *)data = strtod(value, nullptr);
    if (telemetry) summary = format("%g", *(double *)data);
  } else if (type == kInteger && hasNewValue) {
    *(int64_t *)data = strtoll(value, nullptr, 10);
    if (telemetry) summary = format("%g", (double)*(int64_t *)data);
  } else if (type == kText) {
    // The old pointer is saved before the slot is overwritten and released afterwards.
    char *old = hasOldValue ? *(char **)data : nullptr;
    if (hasNewValue) {
      *(char **)data = readText(value);
      // This reference belongs to the port and is dropped by the next replacement or by
      // releasePortData.
      KezRetain(*(char **)data);
      if (telemetry) summary = strdup(*(char **)data);
    }
    if (old) KezRelease(old);
  }
  // Copies a new Speed straight into Scale:speed without setting an event there, so Scale does not
  // run because of it. Scale is claimed here even when isThreadSafe is 0, since that flag covers
  // just the port's own node.
  if (update && node == PublishedInputs && !strcmp(portIdentifier, "PublishedInputs:Speed")) {
    kezLockNode(state, Scale, kezGetNextEventId(state));
    real(port(state, Scale, 2)) = *(double *)data;
    if (telemetry) kezSendInputPortsUpdated(state, "Scale:speed", false, true, summary);
    kezUnlockNode(state, Scale);
  }
  if (isThreadSafe) kezUnlockNode(state, node);
  if (telemetry) kezSendInputPortsUpdated(state, portIdentifier, false, true, summary);
  // Freed last because both telemetry calls may use the same summary.
  free(summary);
}

// Returns a string the caller frees, or nullptr when the port has no data. For reals, form 0 gives
// six significant digits and other forms give 17, enough to restore the same double: 0.1 reads as
// 0.1 or as 0.10000000000000001. For text, form 0 is the raw characters and other forms are JSON.
char *getPortValue(KezCompositionState *state, const char *portIdentifier, int form, int isThreadSafe) {
  void *data = kezGetDataForPort(state, portIdentifier);
  if (!data) return nullptr;
  unsigned long type = kezGetTypeIndexForPort(state, portIdentifier);
  unsigned long node = kezGetNodeIndexForPort(state, portIdentifier);
  if (isThreadSafe) kezLockNode(state, node, kezGetNextEventId(state));
  char *text = nullptr;
  if (type == kReal)
    text = format(form == 0 ? "%g" : "%.17g", *(double *)data);
  else if (type == kInteger)
    text = format("%.0f", (double)*(int64_t *)data);
  else if (type == kText)
    text = form == 0 ? strdup(*(char **)data) : jsonText(*(char **)data);
  if (isThreadSafe) kezUnlockNode(state, node);
  return text;
}

void fireTriggerPortEvent(KezCompositionState *state, const char *portIdentifier) {
  if (!strcmp(portIdentifier, "Clock:tick")) {
    auto fire = (void (*)(double))kezGetPortContextTriggerFunction(port(state, Clock, 1));
    // The lock covers just the read of the last tick value. It is released before firing, because
    // the event that follows claims Clock for itself in clockWorker.
    kezLockNode(state, Clock, kezGetNextEventId(state));
    double time = real(port(state, Clock, 1));
    kezUnlockNode(state, Clock);
    if (fire) fire(time);
  } else if (!strcmp(portIdentifier, "PublishedInputsTrigger:spunOff")) {
    auto fire = (void (*)(void))kezGetPortContextTriggerFunction(port(state, PublishedInputsTrigger, 1));
    if (fire) fire();
  }
}

void releasePortData(void *data, unsigned long type) {
  // Other types hold their value directly in the buffer and have nothing to release.
  if (type == kText) KezRelease(*(char **)data);
}

// --- node steps ------------------------------------------------------------------------------

void checkHeld(KezCompositionState *state, unsigned long node) {
  if (kezGetNodeLockHolder(state, node) == 0) unheldRuns.fetch_add(1);
}

// Runs only if refresh, time or speed (ports 0 to 2) carries an event, and reports whether it did.
// With time 2 and speed 1.5, scaled becomes 3. The caller must already hold Scale and must pass
// the result to scaleTransmit.
bool scaleExecute(KezCompositionState *state) {
  checkHeld(state, Scale);
  KezNodeContext *node = kezGetNodeContext(state, Scale);
  bool ran = false;
  for (unsigned long i = 0; i < 3; ++i) ran |= kezGetPortContextEvent(kezGetNodeContextPortContext(node, i));
  if (!ran) return false;
  kezSendNodeExecutionStarted(state, "Scale");
  real(kezGetNodeContextPortContext(node, 3)) =
      real(kezGetNodeContextPortContext(node, 1)) * real(kezGetNodeContextPortContext(node, 2));
  scaleRuns.fetch_add(1);
  if (void (*hook)(void) = onScaleExecute.load()) hook();
  kezSendNodeExecutionFinished(state, "Scale");
  return true;
}

// Clears Scale's event flags after a run, so that the next event does not see them. Callers do
// this before unlocking Scale.
void scaleTransmit(KezCompositionState *state, bool ran) {
  if (ran) kezResetNodeContextEvents(kezGetNodeContext(state, Scale));
}

// Reports the event as finished while PublishedOutputs is still claimed, whether or not Scale ran.
void publishedOutputsExecute(KezCompositionState *state, uint64_t eventId) {
  checkHeld(state, PublishedOutputs);
  kezSendEventFinished(state, eventId);
}

// Shared by the chain workers of one event. It holds a reference to the state and its own heap
// copy of the event id, so both stay valid after the trigger worker has returned.
struct ChainContext {
  KezCompositionState *state;
  uint64_t *eventId;
};

// Destructor run by the reference count; it gives back the state reference taken in
// makeChainContext.
void freeChainContext(void *p) {
  auto *context = (ChainContext *)p;
  KezRelease(context->state);
  free(context->eventId);
  free(context);
}

// Returns the context with one reference held for the caller, who must release it. Registration
// comes before the retain because the count is attached to the registered pointer.
ChainContext *makeChainContext(KezCompositionState *state, uint64_t eventId) {
  auto *context = (ChainContext *)malloc(sizeof(ChainContext));
  context->state = state;
  context->eventId = (uint64_t *)malloc(sizeof(uint64_t));
  *context->eventId = eventId;
  KezRegisterF(context, freeChainContext, nullptr, 0, nullptr, nullptr);
  KezRetain(state);
  KezRetain(context);
  return context;
}

// Builds a heap array for the scheduler, with room for at least one entry even when the list is
// empty.
unsigned long *upstream(std::initializer_list<unsigned long> chains) {
  auto *array = (unsigned long *)malloc(sizeof(unsigned long) * (chains.size() ? chains.size() : 1));
  size_t i = 0;
  for (unsigned long c : chains) array[i++] = c;
  return array;
}

// Takes one reference on behalf of the worker, which releases it as its last step. The caller's
// own reference is untouched, so it can release right after scheduling.
void schedule(ChainContext *context, KezWorkerFunction worker, unsigned long chain,
              std::initializer_list<unsigned long> up) {
  KezRetain(context);
  kezScheduleChainWorker(context->state, KezDispatch_getGlobalQueue(), context, worker, 1, 1, *context->eventId, chain,
                         upstream(up), up.size());
}

// Chain: PublishedOutputs alone.
template <unsigned long chainIndex>
void publishedOutputsWorker(void *p) {
  // The chain index is a template argument because this same step is chain 1 after a tick and
  // chain 2 after a published input.
  auto *context = (ChainContext *)p;
  publishedOutputsExecute(context->state, *context->eventId);
  // The claim is dropped before the threads are returned, and the context is released last because
  // both calls read the event id from it.
  kezUnlockNode(context->state, PublishedOutputs);
  kezReturnThreadsForChainWorker(context->state, *context->eventId, chainIndex);
  KezRelease(context);
}

// Chain 1 of a published-input event: Scale, then starts PublishedOutputs.
void publishedScaleWorker(void *p) {
  auto *context = (ChainContext *)p;
  bool ran = scaleExecute(context->state);
  // PublishedOutputs is claimed before Scale is unlocked, so a later event cannot slip past this
  // one between the two nodes. The event already holds it from its first claim and repeats that
  // under the same id; the single unlock is in publishedOutputsWorker.
  kezLockNode(context->state, PublishedOutputs, *context->eventId);
  scaleTransmit(context->state, ran);
  kezUnlockNode(context->state, Scale);
  schedule(context, publishedOutputsWorker<2>, 2, {1});
  kezReturnThreadsForChainWorker(context->state, *context->eventId, 1);
  KezRelease(context);
}

// --- triggers --------------------------------------------------------------------------------

void pausedPath(KezCompositionState *state, uint64_t eventId) {
  uint64_t claim = kezGetNextEventId(state);
  kezLockNode(state, PublishedOutputs, claim);
  kezSendEventFinished(state, eventId);
  kezUnlockNode(state, PublishedOutputs);
}

// Carries one tick from Clock to Scale, then runs Scale inline as chain 0. It owns the state
// reference taken in clockEntry and releases it on both branches.
void clockWorker(void *p) {
  auto *worker = (KezTriggerWorkerContext *)p;
  KezCompositionState *state = worker->compositionState;
  uint64_t eventId = *worker->eventIdCopy;
  KezPortContext *trigger = port(state, Clock, 1);
  KezDispatchGroup group = kezGetTriggerWorkersScheduled(state);
  if (kezIsPaused(state)) {
    pausedPath(state, eventId);
    KezDispatchSemaphore_signal(kezGetPortContextTriggerSemaphore(trigger));
    KezDispatchGroup_leave(group);
    kezReturnThreadsForTriggerWorker(state, eventId);
  } else {
    const unsigned long claimed[] = {Clock, Scale, PublishedOutputs};
    // All three nodes are claimed together before any value is written, so the tick's data, its
    // event flag and the Scale run belong to one event.
    kezLockNodes(state, claimed, 3, eventId);
    real(trigger) = *(double *)worker->dataCopy;
    KezPortContext *time = port(state, Scale, 1);
    real(time) = real(trigger);
    kezSetPortContextEvent(time, true);
    // The summary is formatted only when telemetry for Scale:time is wanted; otherwise null is
    // sent along with a false flag.
    bool asked = kezShouldSendPortDataTelemetry(state, "Scale:time");
    char *summary = asked ? format("%g", real(trigger)) : nullptr;
    kezSendOutputPortsUpdated(state, "Clock:tick", true, asked, summary);
    kezSendInputPortsUpdated(state, "Scale:time", true, asked, summary);
    free(summary);
    kezUnlockNode(state, Clock);
    // Signalled once the tick value has been copied to Scale, which lets clockEntry accept another
    // tick. That tick's worker still has to wait for Scale and PublishedOutputs.
    KezDispatchSemaphore_signal(kezGetPortContextTriggerSemaphore(trigger));
    // Left only after the nodes are claimed, so kezInstanceTriggerStop, on waking from the group,
    // still meets these claims in its second pass.
    KezDispatchGroup_leave(group);

    ChainContext *chains = makeChainContext(state, eventId);
    kezGrantThreadsToChain(state, 1, 1, eventId, 0);
    bool ran = scaleExecute(state);
    kezLockNode(state, PublishedOutputs, eventId);
    scaleTransmit(state, ran);
    kezUnlockNode(state, Scale);
    schedule(chains, publishedOutputsWorker<1>, 1, {0});
    kezReturnThreadsForChainWorker(state, eventId, 0);
    KezRelease(chains);
  }
  kezFreeTriggerWorkerContext(p);
  KezRelease(state);
}

void clockEntry(double time) {
  KezCompositionState *state = newState();
  KezRegisterF(state, free, nullptr, 0, nullptr, nullptr);
  KezRetain(state);
  KezPortContext *trigger = port(state, Clock, 1);
  // Polls with a zero timeout instead of blocking the caller. If the semaphore is not available,
  // the tick is reported as dropped and the state reference is given back, since no worker will do
  // it.
  if (!KezDispatchSemaphore_wait(kezGetPortContextTriggerSemaphore(trigger), KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0))) {
    kezSendEventDropped(state, "Clock:tick");
    KezRelease(state);
    return;
  }
  // Entered before scheduling, so that a stop waiting on the group also covers a worker that has
  // not started yet.
  KezDispatchGroup_enter(kezGetTriggerWorkersScheduled(state));
  auto *eventId = (uint64_t *)malloc(sizeof(uint64_t));
  *eventId = kezGetNextEventId(state);
  auto *data = (double *)malloc(sizeof(double));
  *data = time;
  void *context = kezCreateTriggerWorkerContext(state, data, eventId);
  kezScheduleTriggerWorker(state, kezGetPortContextTriggerQueue(trigger), context, clockWorker, 1, 1, *eventId, 2);
}

// Claimed as a whole by firePublishedInputPortEvent. publishedWorker uses the last two entries by
// offset, so the order matters.
const unsigned long kPublishedClaims[] = {PublishedInputsTrigger, PublishedInputs, Scale, PublishedOutputs};

// Starts with the four nodes already claimed for this event by firePublishedInputPortEvent and
// unlocks them step by step. If just Name fired, speed is false, Scale finds no event and skips
// its work, yet PublishedOutputs still runs and finishes the event.
void publishedWorker(void *p) {
  auto *worker = (KezTriggerWorkerContext *)p;
  KezCompositionState *state = worker->compositionState;
  uint64_t eventId = *worker->eventIdCopy;
  KezDispatchGroup group = kezGetTriggerWorkersScheduled(state);
  if (kezIsPaused(state)) {
    kezSendEventFinished(state, eventId);
    kezUnlockNodes(state, kPublishedClaims, 4);
    kezResetNodeContextEvents(kezGetNodeContext(state, PublishedInputs));
    KezDispatchGroup_leave(group);
    kezReturnThreadsForTriggerWorker(state, eventId);
  } else {
    kezUnlockNode(state, PublishedInputsTrigger);
    KezDispatchGroup_leave(group);
    ChainContext *chains = makeChainContext(state, eventId);
    kezGrantThreadsToChain(state, 1, 1, eventId, 0);
    // PublishedInputs: a Speed event passes the value on to Scale.
    checkHeld(state, PublishedInputs);
    KezNodeContext *node = kezGetNodeContext(state, PublishedInputs);
    // Port 1 is Speed; port 0 is refresh.
    bool speed = kezGetPortContextEvent(kezGetNodeContextPortContext(node, 1));
    kezLockNodes(state, kPublishedClaims + 2, 2, eventId);
    if (speed) {
      KezPortContext *in = port(state, Scale, 2);
      real(in) = real(kezGetNodeContextPortContext(node, 1));
      kezSetPortContextEvent(in, true);
      kezSendInputPortsUpdated(state, "Scale:speed", true, false, nullptr);
    }
    // Flags are cleared while PublishedInputs is still held, so the next published event cannot
    // have its own flags wiped.
    kezResetNodeContextEvents(node);
    kezUnlockNode(state, PublishedInputs);
    schedule(chains, publishedScaleWorker, 1, {0});
    kezReturnThreadsForChainWorker(state, eventId, 0);
    KezRelease(chains);
  }
  kezFreeTriggerWorkerContext(p);
  KezRelease(state);
}

// Takes the id of the event already started by firePublishedInputPortEvent instead of drawing a
// new one, because the node claims were made under that id. There is no data, as spunOff is an
// event-only port.
void publishedEntry(void) {
  KezCompositionState *state = newState();
  KezRegisterF(state, free, nullptr, 0, nullptr, nullptr);
  KezRetain(state);
  KezDispatchGroup_enter(kezGetTriggerWorkersScheduled(state));
  auto *eventId = (uint64_t *)malloc(sizeof(uint64_t));
  *eventId = kezGetOneExecutingEvent(kezGetCompositionContext(state));
  void *context = kezCreateTriggerWorkerContext(state, nullptr, eventId);
  kezScheduleTriggerWorker(state, kezGetPortContextTriggerQueue(port(state, PublishedInputsTrigger, 1)), context,
                           publishedWorker, 1, 3, *eventId, 3);
}

// The three arrays are parallel, and an entry's index plus 1 is its port index in PublishedInputs.
// The length 2 is repeated in publishedIndex and getPublishedInputPortCount, so a new port needs
// changes in all of them.
const char *publishedNames[] = {"Speed", "Name"};
const char *publishedTypes[] = {"KezReal", "KezText"};
const char *publishedDetails[] = {"{\"suggestedMin\":0,\"suggestedMax\":10,\"default\":0}", "{\"default\":\"none\"}"};

// Returns -1 for null or unknown names, which the callers treat as nothing to do.
int publishedIndex(const char *name) {
  for (int i = 0; i < 2; ++i)
    if (name && !strcmp(name, publishedNames[i])) return i;
  return -1;
}

// Works as a barrier: it returns once all five nodes could be claimed together, so events holding
// any of them have let go by then.
void withAllNodes(KezCompositionState *state) {
  const unsigned long all[] = {0, 1, 2, 3, 4};
  kezLockNodes(state, all, 5, kezGetNextEventId(state));
  kezUnlockNodes(state, all, 5);
}

}  // namespace

void tick(double time) { clockEntry(time); }

// Interprets the buffer as a double, so it suits kReal ports. Gives -1 when the port has no data.
double realValue(const char *portIdentifier) {
  KezCompositionState *state = newState();
  void *data = kezGetDataForPort(state, portIdentifier);
  double value = data ? *(double *)data : -1;
  kezFreeCompositionState(state);
  return value;
}

}  // namespace testcomposition

using namespace testcomposition;

KEZ_EXPORT void kezSetup(void) {
  KezCompositionState *state = newState();
  for (const NodeRow &row : nodes()) {
    kezAddNodeMetadata(state, row.identifier, createContextForNode, setPortValue, getPortValue, fireTriggerPortEvent,
                       releasePortData);
    for (const PortRow &p : row.ports) {
      std::string identifier = std::string(row.identifier) + ":" + p.name;
      kezAddPortMetadata(state, identifier.c_str(), p.name, p.type, p.initial);
    }
  }
  // Comes after the metadata loop, which supplies the callbacks and initial values, and before the
  // trigger functions are set on the port contexts.
  kezInitContextForTopLevelComposition(state, 1, 0);
  kezSetPortContextTriggerFunction(port(state, Clock, 1), (void *)clockEntry);
  kezSetPortContextTriggerFunction(port(state, PublishedInputsTrigger, 1), (void *)publishedEntry);
  kezFreeCompositionState(state);
}

KEZ_EXPORT void kezCleanup(void) {
  KezCompositionState *state = newState();
  kezFiniContextForTopLevelComposition(state);
  kezFreeCompositionState(state);
}

KEZ_EXPORT void kezInstanceInit(void) {
  KezCompositionState *state = newState();
  kezIsNodeBeingAddedOrReplaced(state, "Clock", nullptr);
  kezFreeCompositionState(state);
}

KEZ_EXPORT void kezInstanceFini(void) {
  KezCompositionState *state = newState();
  kezIsNodeBeingRemovedOrReplaced(state, "Clock", nullptr);
  kezFreeCompositionState(state);
}

KEZ_EXPORT void kezInstanceTriggerStart(void) {
  KezCompositionState *state = newState();
  withAllNodes(state);
  kezFreeCompositionState(state);
}

// The first pass lets current claims drain, the group wait covers trigger workers that have not
// yet left, and the second pass waits for the nodes those workers still held when they left the
// group.
KEZ_EXPORT void kezInstanceTriggerStop(void) {
  KezCompositionState *state = newState();
  withAllNodes(state);
  KezDispatchGroup_wait(kezGetTriggerWorkersScheduled(state), KEZ_DISPATCH_TIME_FOREVER);
  withAllNodes(state);
  kezFreeCompositionState(state);
}

KEZ_EXPORT int getPublishedInputPortCount(void) { return 2; }
// This and the two getters below return static arrays, which the caller must not free.
KEZ_EXPORT char **getPublishedInputPortNames(void) { return (char **)publishedNames; }
KEZ_EXPORT char **getPublishedInputPortTypes(void) { return (char **)publishedTypes; }
KEZ_EXPORT char **getPublishedInputPortDetails(void) { return (char **)publishedDetails; }

// Unknown names give nullptr. Otherwise the name is extended to the full identifier, for example
// Speed to PublishedInputs:Speed.
KEZ_EXPORT char *getPublishedInputPortValue(const char *portName, int serializationType) {
  if (publishedIndex(portName) < 0) return nullptr;
  KezCompositionState *state = newState();
  std::string identifier = std::string("PublishedInputs:") + portName;
  char *value = kezGetInputPortString(state, identifier.c_str(), serializationType);
  kezFreeCompositionState(state);
  return value;
}

KEZ_EXPORT void setPublishedInputPortValue(const char *portName, const char *valueAsJson) {
  if (publishedIndex(portName) < 0) return;
  KezCompositionState *state = newState();
  std::string identifier = std::string("PublishedInputs:") + portName;
  void *context = kezCreatePublishedInputWorkerContext(state, identifier.c_str(), valueAsJson, 1);
  // Runs on the queue that publishedWorker is scheduled on. The call is synchronous, so the state
  // and identifier outlive the callback.
  KezDispatch_sync_f(kezGetPortContextTriggerQueue(port(state, PublishedInputsTrigger, 1)), context, [](void *p) {
    auto *worker = (KezPublishedInputWorkerContext *)p;
    KezCompositionState *s = worker->compositionState;
    const char *id = worker->portIdentifier;
    const char *value = worker->valueAsString;
    int flag = worker->isCompositionRunning;
    // The fields are copied out first because the struct is freed before they are used.
    free(worker);
    // One flag drives locking, forwarding to Scale and telemetry together. The old value counts as
    // present, because kezSetup has already given the port its initial one.
    setPortValue(s, id, value, flag, flag, flag, 1, 1);
  });
  kezFreeCompositionState(state);
}

// Claims the nodes on the calling thread before any flag is set; the workers unlock them later.
// Unknown names are skipped, and the event still fires with a count of 0.
KEZ_EXPORT void firePublishedInputPortEvent(const char **portNames, unsigned int count) {
  KezCompositionState *state = newState();
  uint64_t eventId = kezGetNextEventId(state);
  kezLockNodes(state, kPublishedClaims, 4, eventId);
  kezStartedExecutingEvent(kezGetCompositionContext(state), eventId);
  for (unsigned int i = 0; i < count; ++i) {
    int index = publishedIndex(portNames[i]);
    // The added 1 steps over the refresh port: Speed has index 0 and is port 1.
    if (index >= 0) kezSetPortContextEvent(port(state, PublishedInputs, (unsigned long)index + 1), true);
  }
  auto fire = (void (*)(void))kezGetPortContextTriggerFunction(port(state, PublishedInputsTrigger, 1));
  fire();
  kezFreeCompositionState(state);
}

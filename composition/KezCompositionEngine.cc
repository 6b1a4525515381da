// The engine: execute, transmit, trigger entries and workers, chains, value pushes.
#include "KezCompositionEngine.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "KezCompositionPortTypes.h"
#include "KezHeap.h"
#include "KezRuntimeState.h"
#include "runtime/KezRuntime.h"

/// The chain worker context's free function: drops its reference on the event's composition
/// state and frees its event-id cell.
extern "C" KEZ_COMPOSITION_HIDDEN void kezFreeChainWorkerContext(void *context);

/// The output windows' frame pacing (the window system's library; weak, so that the composition
/// links without it and then paces nothing).
extern "C" __attribute__((weak)) bool KezGraphicsLayer_admitFrame(bool previousFrameRunning,
                                                                  double previousFrameStarted);

namespace kez::composition {

namespace {

// Large enough for a copy of any value a port holds.
constexpr size_t kMaxValueSize = 256;
struct alignas(16) SavedValue {
  unsigned char bytes[kMaxValueSize];
};

bool isOutput(const PortDef &port) { return port.kind == PortKind::Output; }
bool isInput(const PortDef &port) { return port.kind == PortKind::Input; }

/// The cables leaving each port, in the order they are served.
const std::vector<std::vector<uint8_t>> &cablesByPort() {
  static const std::vector<std::vector<uint8_t>> index = [] {
    std::vector<std::vector<uint8_t>> byPort(kPortCount);
    for (unsigned long c = 0; c < kCableCount; ++c)
      byPort[firstPort(kCables[c].fromNode) + kCables[c].fromPort].push_back((uint8_t)c);
    return byPort;
  }();
  return index;
}

KezPortContext *portContext(KezCompositionState *state, unsigned long node, unsigned long port) {
  return kezGetNodeContextPortContext(kezGetNodeContext(state, node), port);
}

bool fillCall(KezCompositionState *state, unsigned long node, NodeCall &call) {
  call.node = kezGetNodeContext(state, node);
  if (!call.node) return false;
  unsigned long count = kNodes[node].portCount;
  for (unsigned long p = 0; p < count && p < NodeCall::kMaxPorts; ++p)
    call.ports[p] = kezGetNodeContextPortContext(call.node, p);
  return true;
}

std::atomic<uint64_t> missingCellLogged{0};

// Per trigger, the events it started that have not ended yet: scheduled, in the worker, or
// carried by its chains. A fire from the runner channel is dropped while its trigger has one.
std::atomic<int> eventsInFlight[kTriggerCount];

void eventEnded(unsigned triggerIndex) { eventsInFlight[triggerIndex].fetch_sub(1, std::memory_order_acq_rel); }

// Once a stop has been asked for, queued trigger workers let their events go without running
// any node, so that the stop never waits for a backlog.
bool stopRequested() {
  KezRuntimeState *runtime = kezRuntimeState;
  return runtime && runtime->persistentState && runtime->persistentState->isStopRequested();
}

/// Calls the node's class with the composition state current on the thread, then takes over the
/// class's new outputs and instance: the output-event flags of the class are copied to the ports,
/// every new value of a retained type is retained before the replaced ones are released, and the
/// instance the same way.
void runNodeClass(KezCompositionState *state, unsigned long node, NodeCall &call) {
  const NodeDef &def = kNodes[node];
  SavedValue saved[NodeCall::kMaxPorts];
  for (unsigned long p = 1; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (isOutput(port) && typeIsRetained(port.type))
      memcpy(saved[p].bytes, kezGetPortContextData(call.ports[p]), typeSize(port.type));
  }
  void **cell = def.stateful ? call.cell() : nullptr;
  if (def.stateful && !cell) {
    // A stateful class cannot run without its instance (the instances were not made).
    if (!(missingCellLogged.fetch_or(1ull << node) & (1ull << node)))
      KEZ_LOG("Error: node \"%s\" has no instance; its class is not called.", def.identifier);
    return;
  }
  void *oldInstance = cell ? *cell : nullptr;

  kezAddCompositionStateToThreadLocalStorage(state);
  callNodeClass(node, call);
  kezRemoveCompositionStateFromThreadLocalStorage();

  for (unsigned long p = 1; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (isOutput(port) && port.classOutFlag) kezSetPortContextEvent(call.ports[p], call.outEvents[p]);
  }
  for (unsigned long p = 1; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (isOutput(port) && typeIsRetained(port.type)) typeRetain(port.type, kezGetPortContextData(call.ports[p]));
  }
  for (unsigned long p = 1; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (isOutput(port) && typeIsRetained(port.type)) typeRelease(port.type, saved[p].bytes);
  }
  if (cell) {
    KezRetain(*cell);
    KezRelease(oldInstance);
  }
}

/// Copies a value into an input port by the copy rule: a retained type's new value is retained
/// before the replaced one is released.
void storeIntoInput(unsigned long type, void *target, const void *value) {
  size_t size = typeSize(type);
  if (!target || !size) return;
  if (!typeIsRetained(type)) {
    memcpy(target, value, size);
    return;
  }
  SavedValue old;
  memcpy(old.bytes, target, size);
  memcpy(target, value, size);
  typeRetain(type, target);
  typeRelease(type, old.bytes);
}

/// Serves one output (or trigger) port's cables: the output report (unless left out), then per
/// cable the copy or the event, and its input report.
void transmitOutput(KezCompositionState *state, unsigned long node, unsigned long port, bool reportOutput) {
  const PortDef &out = portDef(node, port);
  const void *value = kezGetPortContextData(portContext(state, node, port));
  const std::vector<uint8_t> &cables = cablesByPort()[firstPort(node) + port];
  bool eventOnly = out.type == kEventOnlyType;

  bool asked[16] = {};
  bool dataAsked = false;
  for (size_t i = 0; i < cables.size() && i < 16; ++i) {
    const CableDef &cable = kCables[cables[i]];
    asked[i] = kezShouldSendPortDataTelemetry(state, portDef(cable.toNode, cable.toPort).identifier);
    if (asked[i] && cable.carriesData) dataAsked = true;
  }
  bool outputAsked = !eventOnly && kezShouldSendPortDataTelemetry(state, out.identifier);
  bool summarise = !eventOnly && value && (outputAsked || dataAsked);
  char *summary = summarise ? typeSummary(out.type, value) : nullptr;

  if (reportOutput) kezSendOutputPortsUpdated(state, out.identifier, true, summarise, summary);

  for (size_t i = 0; i < cables.size() && i < 16; ++i) {
    const CableDef &cable = kCables[cables[i]];
    const PortDef &in = portDef(cable.toNode, cable.toPort);
    KezPortContext *target = portContext(state, cable.toNode, cable.toPort);
    if (cable.carriesData) {
      if (value) storeIntoInput(in.type, kezGetPortContextData(target), value);
      kezSetPortContextEvent(target, true);
      kezSendInputPortsUpdated(state, in.identifier, true, asked[i], asked[i] ? summary : nullptr);
    } else {
      kezSetPortContextEvent(target, true);
      // An event-only input has no value of its own to summarise.
      char *own = asked[i] && in.type != kEventOnlyType ? typeSummary(in.type, kezGetPortContextData(target)) : nullptr;
      kezSendInputPortsUpdated(state, in.identifier, true, false, own);
      free(own);
    }
  }
  free(summary);
}

// ---- Chains

struct ChainWorkerContext {
  KezCompositionState *state;
  uint64_t *eventId;
  unsigned triggerIndex;  // whose event ends when the last chain lets this go
};

// The display-refresh event admitted last while it runs (0 once it has ended), and when it was
// admitted: the window's pacing holds the next refresh back while a frame is running. An event
// that outran the pacing's patience and was followed by another one no longer counts.
std::atomic<uint64_t> runningFrameEvent{0};
std::atomic<double> frameEventStarted{0};

void endFrameEvent(uint64_t eventId) {
  uint64_t expected = eventId;
  runningFrameEvent.compare_exchange_strong(expected, 0);
}

void runNodeSteps(KezCompositionState *state, const ChainDef &chain, uint64_t eventId) {
  for (unsigned long s = 0; s < chain.stepCount; ++s) {
    const ChainStep &step = chain.steps[s];
    const NodeDef &node = kNodes[step.node];
    bool received = node.execute(state, eventId);
    if (step.claim.kind == Claim::OneNode)
      kezLockNode(state, step.claim.node, eventId);
    else if (step.claim.kind == Claim::NodeSet)
      kezLockNodes(state, step.claim.set, step.claim.setCount, eventId);
    node.transmit(state, received);
    kezUnlockNode(state, step.node);
  }
}

void scheduleChain(KezCompositionState *state, void *context, const TriggerDef &trigger, unsigned long chain,
                   uint64_t eventId) {
  const ChainDef &def = trigger.chains[chain];
  unsigned long *upstream = nullptr;
  if (def.upstreamCount) {
    upstream = (unsigned long *)malloc(sizeof(unsigned long) * def.upstreamCount);
    memcpy(upstream, def.upstream, sizeof(unsigned long) * def.upstreamCount);
  }
  kezScheduleChainWorker(state, KezDispatch_getGlobalQueue(), context, def.worker, 1, 1, eventId, chain, upstream,
                         def.upstreamCount);
}

void scheduleChainsStartedBy(KezCompositionState *state, void *context, const TriggerDef &trigger, Starter starter,
                             unsigned long starterChain, uint64_t eventId, bool retainFirst) {
  unsigned long started[32];
  unsigned long count = 0;
  for (unsigned long c = 0; c < trigger.chainCount && count < 32; ++c) {
    const ChainDef &def = trigger.chains[c];
    if (def.starter == starter && (starter != Starter::Chain || def.starterChain == starterChain)) started[count++] = c;
  }
  // Every holder's reference is taken before the chain that drops it is scheduled.
  if (retainFirst)
    for (unsigned long i = 0; i < count; ++i) KezRetain(context);
  for (unsigned long i = 0; i < count; ++i) {
    if (!retainFirst) KezRetain(context);
    scheduleChain(state, context, trigger, started[i], eventId);
  }
}

void runChainPhase(KezCompositionState *state, unsigned triggerIndex, uint64_t eventId) {
  const TriggerDef &trigger = kTriggers[triggerIndex];
  uint64_t *eventIdCell = (uint64_t *)malloc(sizeof(uint64_t));
  *eventIdCell = eventId;
  auto *context = (ChainWorkerContext *)malloc(sizeof(ChainWorkerContext));
  context->state = state;
  context->eventId = eventIdCell;
  context->triggerIndex = triggerIndex;
  KezRegisterF(context, kezFreeChainWorkerContext, nullptr, 0, nullptr, nullptr);
  KezRetain(state);
  KezRetain(context);

  kezGrantThreadsToChain(state, 1, 1, eventId, trigger.inlineChain);
  scheduleChainsStartedBy(state, context, trigger, Starter::WorkerBefore, 0, eventId, true);
  runNodeSteps(state, trigger.chains[trigger.inlineChain], eventId);
  scheduleChainsStartedBy(state, context, trigger, Starter::WorkerAfter, 0, eventId, true);
  kezReturnThreadsForChainWorker(state, eventId, trigger.inlineChain);
  KezRelease(context);
}

}  // namespace

}  // namespace kez::composition

extern "C" KEZ_COMPOSITION_HIDDEN void kezFreeChainWorkerContext(void *context) {
  auto *record = static_cast<kez::composition::ChainWorkerContext *>(context);
  unsigned triggerIndex = record->triggerIndex;
  uint64_t eventId = *record->eventId;
  KezRelease(record->state);
  free(record->eventId);
  free(record);
  kez::composition::eventEnded(triggerIndex);
  // A display-refresh event ends when its last chain lets the context go.
  if (triggerIndex == kez::composition::kTriggerRequestedFrame) kez::composition::endFrameEvent(eventId);
}

namespace kez::composition {

void runChainWorker(void *context, unsigned triggerIndex, unsigned long chain) {
  auto *record = static_cast<ChainWorkerContext *>(context);
  KezCompositionState *state = record->state;
  uint64_t eventId = *record->eventId;
  const TriggerDef &trigger = kTriggers[triggerIndex];
  runNodeSteps(state, trigger.chains[chain], eventId);
  scheduleChainsStartedBy(state, context, trigger, Starter::Chain, chain, eventId, false);
  kezReturnThreadsForChainWorker(state, eventId, chain);
  KezRelease(context);
}

// ---- Execute and transmit

bool executeNode(KezCompositionState *state, unsigned long node, uint64_t eventId) {
  const NodeDef &def = kNodes[node];
  NodeCall call;
  if (!fillCall(state, node, call)) return false;

  if (node == kPublishedOutputsNode) {
    bool received = call.event(0) || call.event(1);
    kezSendEventFinished(state, eventId);
    return received;
  }

  bool run = false;
  for (unsigned long p = 0; p < def.portCount; ++p)
    if (isInput(portDef(node, p)) && call.event(p)) run = true;
  if (!run) return false;

  bool telemetry = node != kPublishedInputsNode;
  if (telemetry) kezSendNodeExecutionStarted(state, def.identifier);

  runNodeClass(state, node, call);

  // An event through a non-blocking input reaches every output; one only through doors reaches
  // the outputs whose class flag is set; one only through walls reaches none.
  bool passes = false, doorEvent = false;
  for (unsigned long p = 0; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (!isInput(port) || !call.event(p)) continue;
    if (port.blocking == Blocking::NonBlocking) passes = true;
    if (port.blocking == Blocking::Door) doorEvent = true;
  }
  for (unsigned long p = 1; p < def.portCount; ++p) {
    const PortDef &port = portDef(node, p);
    if (!isOutput(port)) continue;
    if (!port.classOutFlag || passes || !doorEvent) kezSetPortContextEvent(call.ports[p], passes);
  }

  if (telemetry) kezSendNodeExecutionFinished(state, def.identifier);
  return true;
}

void transmitNode(KezCompositionState *state, unsigned long node, bool nodeReceivedEvent) {
  if (!nodeReceivedEvent) return;
  const NodeDef &def = kNodes[node];
  KezNodeContext *context = kezGetNodeContext(state, node);
  if (!context) return;
  if (node == kPublishedOutputsNode) {
    if (kezGetPortContextEvent(kezGetNodeContextPortContext(context, 0)))
      kezSendPublishedOutputPortsUpdated(state, "refresh", false, nullptr);
    kezResetNodeContextEvents(context);
    return;
  }
  for (unsigned long p = 1; p < def.portCount; ++p) {
    if (!isOutput(portDef(node, p))) continue;
    if (!kezGetPortContextEvent(kezGetNodeContextPortContext(context, p))) continue;
    transmitOutput(state, node, p, node != kPublishedInputsNode);
  }
  kezResetNodeContextEvents(context);
}

// ---- Triggers

namespace {

// A window update that comes while the composition is paused reaches no node, so the window's
// size would never get to the render. The window is remembered (one reference) and asked to send
// its update again with the first frame after the pause.
std::atomic<void *> windowOfMissedUpdate{nullptr};

void rememberMissedWindowUpdate(KezRenderedLayers layers) {
  void *window = nullptr;
  if (!kezLinked(&KezRenderedLayers_getWindow) || !kezLinked(&KezWindowReference_retain) ||
      !kezLinked(&KezWindowReference_release) || !kezLinked(&KezWindowReference_sendUpdatedWindow) ||
      !KezRenderedLayers_getWindow(layers, &window) || !window)
    return;
  KezWindowReference_retain(window);
  KezWindowReference_release(windowOfMissedUpdate.exchange(window));
}

void resendMissedWindowUpdate() {
  if (void *window = windowOfMissedUpdate.exchange(nullptr)) {
    KezWindowReference_sendUpdatedWindow(window);
    KezWindowReference_release(window);
  }
}

}  // namespace

bool isTriggerBusy(unsigned triggerIndex) {
  return triggerIndex < kTriggerCount && eventsInFlight[triggerIndex].load(std::memory_order_acquire) > 0;
}

void forgetMissedWindowUpdate() {
  if (void *window = windowOfMissedUpdate.exchange(nullptr)) KezWindowReference_release(window);
}

void enterTrigger(unsigned triggerIndex, const void *value) {
  const TriggerDef &trigger = kTriggers[triggerIndex];
  KezCompositionState *state = kezCreateCompositionState(kezRuntimeState, "Top");
  KezRegisterF(state, free, nullptr, 0, nullptr, nullptr);
  KezRetain(state);
  KezPortContext *port = portContext(state, trigger.node, trigger.port);
  if (!port) {
    KEZ_LOG("Error: the trigger \"%s\" fired while the composition is not set up.", trigger.portIdentifier);
    KezRelease(state);
    return;
  }
  if (triggerIndex == kTriggerRequestedFrame) {
    if (windowOfMissedUpdate.load(std::memory_order_relaxed) && !kezIsPaused(state)) resendMissedWindowUpdate();
    // Drop the request while the previous one has not pushed its value yet.
    KezDispatchSemaphore semaphore = kezGetPortContextTriggerSemaphore(port);
    if (!semaphore || !KezDispatchSemaphore_wait(semaphore, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0))) {
      kezSendEventDropped(state, trigger.portIdentifier);
      KezRelease(state);
      return;
    }
    // With an output window open, the previous frame counts as executing until the window has
    // presented it (or the window's pacing gives up waiting).
    if (kezLinked(&KezGraphicsLayer_admitFrame) &&
        !KezGraphicsLayer_admitFrame(runningFrameEvent != 0, frameEventStarted)) {
      KezDispatchSemaphore_signal(semaphore);
      kezSendEventDropped(state, trigger.portIdentifier);
      KezRelease(state);
      return;
    }
  }
  KezDispatchGroup_enter(kezGetTriggerWorkersScheduled(state));
  eventsInFlight[triggerIndex].fetch_add(1, std::memory_order_acq_rel);

  uint64_t eventId = trigger.eventId == TriggerEventId::Executing
                         ? kezGetOneExecutingEvent(kezGetCompositionContext(state))
                         : kezGetNextEventId(state);
  if (trigger.eventId == TriggerEventId::SpunOff) kezSpunOffExecutingEvent(kezGetCompositionContext(state), eventId);
  if (triggerIndex == kTriggerRequestedFrame) {
    frameEventStarted = KezLogGetElapsedTime();
    runningFrameEvent = eventId;
  }

  void *dataCell = nullptr;
  if (trigger.value == TriggerValue::Real) {
    dataCell = malloc(sizeof(KezReal));
    *(KezReal *)dataCell = *(const KezReal *)value;
  } else if (trigger.value == TriggerValue::RenderedLayers) {
    KezRenderedLayers layers = *(const KezRenderedLayers *)value;
    if (kezLinked(&KezRenderedLayers_retain)) KezRenderedLayers_retain(layers);
    dataCell = malloc(sizeof(KezRenderedLayers));
    *(KezRenderedLayers *)dataCell = layers;
  }
  uint64_t *eventIdCell = (uint64_t *)malloc(sizeof(uint64_t));
  *eventIdCell = eventId;
  void *context = kezCreateTriggerWorkerContext(state, dataCell, eventIdCell);
  kezScheduleTriggerWorker(state, kezGetPortContextTriggerQueue(port), context, trigger.worker, 1, trigger.maxThreads,
                           eventId, trigger.chainCount);
}

void runTriggerWorker(unsigned triggerIndex, void *context) {
  const TriggerDef &trigger = kTriggers[triggerIndex];
  auto *record = static_cast<KezTriggerWorkerContext *>(context);
  KezCompositionState *state = record->compositionState;
  uint64_t eventId = *record->eventIdCopy;
  KezDispatchGroup group = kezGetTriggerWorkersScheduled(state);
  KezPortContext *port = portContext(state, trigger.node, trigger.port);
  KezDispatchSemaphore semaphore =
      triggerIndex == kTriggerRequestedFrame ? kezGetPortContextTriggerSemaphore(port) : nullptr;

  bool cancelled = stopRequested();
  bool chainsRun = false;
  if (triggerIndex == kTriggerPublishedInputs) {
    if (cancelled || kezIsPaused(state)) {
      kezSendEventFinished(state, eventId);
      // The fire marked the published-inputs node's inputs; an event that never ran must not
      // leave them for the next one.
      kezResetNodeContextEvents(kezGetNodeContext(state, kPublishedInputsNode));
      kezUnlockNodes(state, kPublishedInputsPausedReleaseOrder, 18);
      KezDispatchGroup_leave(group);
      kezReturnThreadsForTriggerWorker(state, eventId);
    } else {
      kezUnlockNode(state, trigger.node);
      KezDispatchGroup_leave(group);
      runChainPhase(state, triggerIndex, eventId);
      chainsRun = true;
    }
  } else if (cancelled || kezIsPaused(state)) {
    if (trigger.value == TriggerValue::RenderedLayers) {
      if (!cancelled) rememberMissedWindowUpdate(*(KezRenderedLayers *)record->dataCopy);
      if (kezLinked(&KezRenderedLayers_release)) KezRenderedLayers_release(*(KezRenderedLayers *)record->dataCopy);
    }
    uint64_t finishId = kezGetNextEventId(state);
    kezLockNode(state, kPublishedOutputsNode, finishId);
    kezSendEventFinished(state, eventId);
    kezUnlockNode(state, kPublishedOutputsNode);
    if (semaphore) KezDispatchSemaphore_signal(semaphore);
    KezDispatchGroup_leave(group);
    kezReturnThreadsForTriggerWorker(state, eventId);
    if (triggerIndex == kTriggerRequestedFrame) endFrameEvent(eventId);
  } else {
    if (trigger.claimOneNode)
      kezLockNode(state, trigger.node, eventId);
    else
      kezLockNodes(state, trigger.claim, trigger.claimCount, eventId);
    void *buffer = kezGetPortContextData(port);
    if (trigger.value == TriggerValue::Real && buffer) {
      *(KezReal *)buffer = *(KezReal *)record->dataCopy;
    } else if (trigger.value == TriggerValue::RenderedLayers && buffer) {
      KezRenderedLayers old = *(KezRenderedLayers *)buffer;
      *(KezRenderedLayers *)buffer = *(KezRenderedLayers *)record->dataCopy;  // the entry's reference
      if (kezLinked(&KezRenderedLayers_release)) KezRenderedLayers_release(old);
    }
    transmitOutput(state, trigger.node, trigger.port, true);
    kezUnlockNode(state, trigger.node);
    if (semaphore) KezDispatchSemaphore_signal(semaphore);
    KezDispatchGroup_leave(group);
    if (trigger.chainCount == 0) {
      kezReturnThreadsForTriggerWorker(state, eventId);
    } else {
      runChainPhase(state, triggerIndex, eventId);
      chainsRun = true;
    }
  }
  kezFreeTriggerWorkerContext(context);
  KezRelease(state);
  // With chains, the event ends when their shared context goes.
  if (!chainsRun) eventEnded(triggerIndex);
}

// ---- Pushes without events

void pushPublishedInputs(KezCompositionState *state, bool lockAndReport) {
  const unsigned long node = kPublishedInputsNode;
  NodeCall call;
  if (!fillCall(state, node, call)) return;
  if (lockAndReport) kezLockNodes(state, kPublishedInputsPushLockOrder, 11, kezGetNextEventId(state));

  for (unsigned p = 1; p <= 6; ++p) kezSetPortContextEvent(call.ports[p], true);
  runNodeClass(state, node, call);
  if (call.event(0) || !(call.event(1) || call.event(2) || call.event(3) || call.event(4) || call.event(5) ||
                         call.event(6)))
    for (unsigned p = 7; p <= 12; ++p) kezSetPortContextEvent(call.ports[p], call.event(0));

  for (unsigned p = 7; p <= 12; ++p) {
    const PortDef &out = portDef(node, p);
    const void *value = kezGetPortContextData(call.ports[p]);
    const std::vector<uint8_t> &cables = cablesByPort()[firstPort(node) + p];
    bool asked[2] = {};
    char *summary = nullptr;
    if (lockAndReport) {
      bool any = false;
      for (size_t i = 0; i < cables.size() && i < 2; ++i) {
        const CableDef &cable = kCables[cables[i]];
        asked[i] = kezShouldSendPortDataTelemetry(state, portDef(cable.toNode, cable.toPort).identifier);
        any = any || asked[i];
      }
      if (kezShouldSendPortDataTelemetry(state, out.identifier)) any = true;
      if (any) summary = typeSummary(out.type, value);
    }
    for (size_t i = 0; i < cables.size() && i < 2; ++i) {
      const CableDef &cable = kCables[cables[i]];
      const PortDef &in = portDef(cable.toNode, cable.toPort);
      storeIntoInput(in.type, kezGetPortContextData(portContext(state, cable.toNode, cable.toPort)), value);
      if (lockAndReport) kezSendInputPortsUpdated(state, in.identifier, false, asked[i], asked[i] ? summary : nullptr);
    }
    free(summary);
  }

  kezResetNodeContextEvents(call.node);
  if (lockAndReport)
    for (unsigned long n : kPublishedInputsPushUnlockOrder) kezUnlockNode(state, n);
}

void pushMadeList(KezCompositionState *state, bool lockAndReport) {
  const unsigned long node = kMakeListNode;
  NodeCall call;
  if (!fillCall(state, node, call)) return;
  if (lockAndReport) kezLockNode(state, kRenderSceneToImageNode, kezGetNextEventId(state));

  kezSetPortContextEvent(call.ports[1], true);
  runNodeClass(state, node, call);
  kezSetPortContextEvent(call.ports[2], call.event(0) || call.event(1));

  const PortDef &out = portDef(node, 2);
  const PortDef &in = portDef(kRenderSceneToImageNode, 1);
  const void *list = kezGetPortContextData(call.ports[2]);
  bool inputAsked = false;
  char *summary = nullptr;
  if (lockAndReport) {
    inputAsked = kezShouldSendPortDataTelemetry(state, in.identifier);
    bool outputAsked = kezShouldSendPortDataTelemetry(state, out.identifier);
    if (inputAsked || outputAsked) summary = typeSummary(out.type, list);
    kezSendOutputPortsUpdated(state, out.identifier, false, inputAsked || outputAsked, summary);
  }
  storeIntoInput(in.type, kezGetPortContextData(portContext(state, kRenderSceneToImageNode, 1)), list);
  if (lockAndReport) kezSendInputPortsUpdated(state, in.identifier, false, inputAsked, inputAsked ? summary : nullptr);
  free(summary);

  kezResetNodeContextEvents(call.node);
  if (lockAndReport) kezUnlockNode(state, kRenderSceneToImageNode);
}

}  // namespace kez::composition

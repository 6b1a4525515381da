// The composition's exported entry points and its named steps, workers and trigger entries.
#include "KezComposition.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "KezCompositionEngine.h"
#include "KezCompositionPortTypes.h"
#include "KezEventLoop.h"
#include "KezHeap.h"
#include "runtime/KezRuntime.h"

using namespace kez::composition;

extern "C" {

// The adjacent string literals join into one JSON text. The "kez.in.6" dependency spells out the
// six published input names and then their types, in the order of kPublishedNames and
// kPublishedTypes, so a change to those arrays has to be repeated here.
const char *KezComposition7XIieb__moduleDetails =
    "{\"title\":\"Kez Composition- 7 X Iieb\",\"description\":\"\",\"keywords\":[],\"dependencies\":["
    "\"KezColor\",\"KezInteger\",\"KezReal\",\"kez.data.hold2.KezInteger\",\"kez.event.allowChanges2.KezInteger\","
    "\"kez.event.allowFirst\",\"kez.event.allowFirstValue.KezColor\",\"kez.event.allowFirstValue.KezInteger\","
    "\"kez.event.allowFirstValue.KezReal\",\"kez.event.fireOnDisplayRefresh\",\"kez.event.fireOnReload\","
    "\"kez.event.fireOnStart\",\"kez.event.spinOffEvent2\",\"kez.image.feedback\",\"kez.image.render.window2\","
    "\"kez.in.6.Rows.Columns.Color.NoiseScale.NoiseSpeed.TracerAmount.KezInteger.KezInteger.KezColor.KezReal."
    "KezReal.KezReal\",\"kez.list.make.1.KezSceneObject\",\"kez.math.round\",\"kez.out.0\","
    "\"kez.scene.make.grid.points.KezShader\",\"kez.scene.noise\",\"kez.scene.render.image2\",\"kez.scene.transform\","
    "\"kez.select.latest.2.KezInteger\",\"kez.shader.make.color.unlit\",\"kez.time.changeSpeed\","
    "\"kez.window.get.dimensions3\",\"kez.window.size2\"],\"node\":{}}";
// newState() passes the same identifier as a literal of its own, so a change here doesn't reach
// it.
const char *kezTopLevelCompositionIdentifier = "Top";

// ---- Named steps and workers

#define KEZ_DEFINE_STEPS(node, index)                                                               \
  bool node##__execute(KezCompositionState *state, uint64_t eventId) {                              \
    return executeNode(state, index, eventId);                                                      \
  }                                                                                                 \
  void node##__transmit(KezCompositionState *state, bool nodeReceivedEvent) {                       \
    transmitNode(state, index, nodeReceivedEvent);                                                  \
  }
// Expands to a pair of exported functions per listed node, which pass the node's index on to the
// engine's executeNode and transmitNode. The node logic is reached through that index, so name and
// index must stay matched in the list.
KEZ_COMPOSITION_STEP_NODES(KEZ_DEFINE_STEPS)

#define KEZ_DEFINE_CHAIN_WORKER(name, trigger, chain) \
  void name(void *context) { runChainWorker(context, trigger, chain); }
KEZ_COMPOSITION_CHAIN_WORKERS(KEZ_DEFINE_CHAIN_WORKER)

void Top__KezComposition7XIieb__FireOnStart_Driver__started(void) { enterTrigger(kTriggerStarted, nullptr); }
void Top__KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded(void) {
  enterTrigger(kTriggerReloaded, nullptr);
}
// `time` is a by-value parameter, so the address handed on is valid only until this function
// returns; enterTrigger has to have used or copied the value by then.
void Top__KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame(KezReal time) {
  enterTrigger(kTriggerRequestedFrame, &time);
}
void Top__KezComposition7XIieb__ManuallyFirableTrigger__spunOff(void) { enterTrigger(kTriggerManual, nullptr); }
void Top__KezComposition7XIieb__PublishedInputsTrigger__spunOff(void) {
  enterTrigger(kTriggerPublishedInputs, nullptr);
}
// As with the requested frame, the address points at this call's own copy of the layers and dies
// with the call.
void Top__KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow(KezRenderedLayers renderedLayers) {
  enterTrigger(kTriggerUpdatedWindow, &renderedLayers);
}

// Worker counterparts of the entries above, without the "Top__" prefix: they take one opaque
// context pointer in place of a typed value, and the trigger constant tells runTriggerWorker which
// trigger the context belongs to.
void KezComposition7XIieb__FireOnStart_Driver__started(void *context) { runTriggerWorker(kTriggerStarted, context); }
void KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded(void *context) {
  runTriggerWorker(kTriggerReloaded, context);
}
void KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame(void *context) {
  runTriggerWorker(kTriggerRequestedFrame, context);
}
void KezComposition7XIieb__ManuallyFirableTrigger__spunOff(void *context) { runTriggerWorker(kTriggerManual, context); }
void KezComposition7XIieb__PublishedInputsTrigger__spunOff(void *context) {
  runTriggerWorker(kTriggerPublishedInputs, context);
}
void KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow(void *context) {
  runTriggerWorker(kTriggerUpdatedWindow, context);
}

}  // extern "C"

namespace {

// Makes a short-lived state for one entry point. The caller owns it and has to pass it to
// kezFreeCompositionState on each way out, early returns included.
KezCompositionState *newState() { return kezCreateCompositionState(kezRuntimeState, "Top"); }

KezPortContext *portContext(KezCompositionState *state, unsigned long node, unsigned long port) {
  return kezGetNodeContextPortContext(kezGetNodeContext(state, node), port);
}

/// Runs `work` on the calling thread, or, on the main thread, on a thread of its own while the
/// main thread keeps turning its event loop (the work may wait for the main thread).
template <typename Work>
void offMainThread(Work work) {
  // Off the main thread there is no event loop to keep turning, so the work runs in place.
  if (!KezDispatch_isMainThread()) {
    work();
    return;
  }
  // The flag is set before the loop is woken. In the other order the main thread could wake, still
  // read false and go back to waiting with no further wake-up to come.
  std::atomic<bool> done{false};
  std::thread thread([&] {
    work();
    done.store(true, std::memory_order_release);
    KezEventLoop_wake();
  });
  while (!done.load(std::memory_order_acquire)) KezEventLoop_processEvent(0);
  // `done` can be true while the thread is still inside KezEventLoop_wake. The join keeps `done`
  // and `work`, both captured by reference, alive until the thread has left the lambda.
  thread.join();
}

// Puts the state in thread-local storage for the length of the call, since `call` gets only the
// node and its cell. Add and remove must stay paired on the same thread. Init and trigger start
// write the same bracket out because their calls have other signatures.
void callClassBracketed(KezCompositionState *state, void (*call)(unsigned long, void **), unsigned long node,
                        void **cell) {
  kezAddCompositionStateToThreadLocalStorage(state);
  call(node, cell);
  kezRemoveCompositionStateFromThreadLocalStorage();
}

// ---- Published inputs

const char *const kPublishedNames[6] = {"Rows", "Columns", "Color", "NoiseScale", "NoiseSpeed", "TracerAmount"};
// Parallel to kPublishedNames, kPublishedDetails and kPublishedDefaults: entry i in each describes
// port i + 1 of the published-inputs node.
const char *const kPublishedTypes[6] = {"KezInteger", "KezInteger", "KezColor", "KezReal", "KezReal", "KezReal"};
// The "default" in each entry is what a client reads; the value really applied comes from
// kPublishedDefaults. Keep the two equal, as 24 and "24" are for Rows.
const char *const kPublishedDetails[6] = {
    "{\"suggestedMin\":3,\"suggestedMax\":100,\"default\":24}",
    "{\"suggestedMin\":3,\"suggestedMax\":230,\"default\":230}",
    "{\"default\":{\"r\":0.13333334028720856,\"g\":1,\"b\":0.97647058963775635,\"a\":1}}",
    "{\"suggestedMin\":0.20000000000000001,\"suggestedMax\":0.5,\"default\":0.32000000000000001}",
    "{\"suggestedMin\":-0.5,\"suggestedMax\":0.5,\"default\":0.22}",
    "{\"suggestedMin\":0.20000000000000001,\"suggestedMax\":0.69999999999999996,\"suggestedStep\":0.01,\"default\":0."
    "20000000000000001}",
};
// kezSetup writes these through the same parsing as later values, but with the text check switched
// off, so each must be valid text for its port's type.
const char *const kPublishedDefaults[6] = {
    "24", "230", "{\"r\":0.13333334028720856,\"g\":1,\"b\":0.97647058963775635,\"a\":1}", "0.32000000000000001",
    "0.22", "0.20000000000000001"};
// One null entry gives the output getters a valid array to return although the output count is 0.
const char *kNoPublishedOutputs[1] = {nullptr};

/// The published-inputs node's port index for a published input's name (compared exactly), or 0.
unsigned long publishedPort(const char *name) {
  // strcmp must not be given null, so a missing name is treated as an unknown one.
  if (!name) return 0;
  // Port numbers start one above the array index, which leaves 0 free to mean "not found": "Color"
  // at index 2 gives port 3, and "TracerAmount" at index 5 gives port 6.
  for (unsigned long i = 0; i < 6; ++i)
    if (!strcmp(name, kPublishedNames[i])) return i + 1;
  return 0;
}

const unsigned long kTriggerInstallOrder[6] = {kTriggerStarted, kTriggerReloaded, kTriggerRequestedFrame,
                                               kTriggerManual,  kTriggerPublishedInputs, kTriggerUpdatedWindow};

}  // namespace

extern "C" {

static void kez_in__setWorker(void *workerContext);

// ---- Registration, setup and cleanup

KezNodeContext *KezComposition7XIieb__compositionCreateContextForNode(unsigned long nodeIndex) {
  // An index past the table gets null instead of a read beyond kNodes.
  if (nodeIndex >= kNodeCount) return nullptr;
  const NodeDef &node = kNodes[nodeIndex];
  KezNodeContext *context = kezCreateNodeContext(node.stateful, 0, 0);
  // The array is handed to the node context below and isn't freed here.
  auto **ports = (KezPortContext **)malloc(sizeof(KezPortContext *) * node.portCount);
  for (unsigned long p = 0; p < node.portCount; ++p) {
    const PortDef &port = portDef(nodeIndex, p);
    // A type of size 0 carries no data, so its port gets a null buffer.
    size_t size = typeSize(port.type);
    // Zero-filled, so a buffer that nothing has written holds no garbage that a release follows.
    void *buffer = size ? calloc(1, size) : nullptr;
    bool trigger = port.kind == PortKind::Trigger;
    // The label lives only for this loop pass, so its c_str() is valid during kezCreatePortContext
    // and not afterwards.
    std::string label = trigger ? std::string("org.kez.composition.") + port.identifier : std::string();
    ports[p] = kezCreatePortContext(buffer, trigger, label.c_str());
  }
  kezSetNodeContextPortContexts(context, ports, node.portCount);
  return context;
}

void KezComposition7XIieb__compositionAddNodeMetadata(KezCompositionState *state) {
  for (unsigned long n = 0; n < kNodeCount; ++n) {
    kezAddNodeMetadata(state, kNodes[n].identifier, KezComposition7XIieb__compositionCreateContextForNode,
                       KezComposition7XIieb__compositionSetPortValue, KezComposition7XIieb__compositionGetPortValue,
                       KezComposition7XIieb__compositionFireTriggerPortEvent,
                       KezComposition7XIieb__compositionReleasePortData);
    // kezAddPortMetadata is told no node, so keep the nesting: a node's ports are added right
    // after the node and before the next one.
    for (unsigned long p = 0; p < kNodes[n].portCount; ++p) {
      const PortDef &port = portDef(n, p);
      kezAddPortMetadata(state, port.identifier, portName(port), port.type, port.initialValue);
    }
  }
}

// The order matters. Metadata comes first, then the contexts, because setting a published input
// needs the trigger queue held in a port context. The defaults follow, are pushed on once, and the
// trigger functions go in last.
void kezSetup(void) {
  KezCompositionState *state = newState();
  KezComposition7XIieb__compositionAddNodeMetadata(state);
  kezInitContextForTopLevelComposition(state, 1, 0);
  // The final 0 marks the composition as not running, so each default is stored without text
  // check, node lock, push or telemetry.
  for (unsigned long i = 0; i < 6; ++i)
    KezComposition7XIieb__compositionSetPublishedInputPortValue(state, kPublishedNames[i], kPublishedDefaults[i], 0);
  // Storing the defaults pushed nothing, so this one pass carries the six values and the made list
  // on to the ports that read them.
  KezComposition7XIieb__compositionPerformDataOnlyTransmissions(state);
  // Until its function is installed a trigger's port holds none, and the two fire functions below
  // log an error and return instead of starting an event on a half-built composition.
  for (unsigned long t : kTriggerInstallOrder)
    kezSetPortContextTriggerFunction(portContext(state, kTriggers[t].node, kTriggers[t].port), kTriggers[t].entry);
  kezFreeCompositionState(state);
}

// Node instances are reached through the node contexts finished here, so kezInstanceTriggerStop
// and kezInstanceFini have to run before this.
void kezCleanup(void) {
  KezCompositionState *state = newState();
  kezFiniContextForTopLevelComposition(state);
  kezFreeCompositionState(state);
}

// Makes the same two pushes as compositionSetPortValue, but for both nodes and with false, where a
// change to a running composition passes true.
void KezComposition7XIieb__compositionPerformDataOnlyTransmissions(KezCompositionState *state) {
  pushPublishedInputs(state, false);
  pushMadeList(state, false);
}

// ---- Instance lifecycle

void *KezComposition7XIieb__nodeInstanceInit(KezCompositionState *state) {
  // Visits stateful nodes in the fixed order of kStatefulNodeOrder and skips those not being added
  // or replaced, so nodes that stay keep their instance.
  for (unsigned long n : kStatefulNodeOrder) {
    json_object *replacement = nullptr;
    if (!kezIsNodeBeingAddedOrReplaced(state, kNodes[n].identifier, &replacement)) continue;
    KezNodeContext *context = kezGetNodeContext(state, n);
    if (context) {
      // The class's init code finds the composition state through thread-local storage, as
      // callInstanceInit is given only the node index.
      kezAddCompositionStateToThreadLocalStorage(state);
      void *instance = callInstanceInit(n);
      kezRemoveCompositionStateFromThreadLocalStorage();
      // The instance pointer sits in a heap cell, not directly in the context, so that later class
      // calls can be given the cell and put another instance in it.
      void **cell = (void **)malloc(sizeof(void *));
      *cell = instance;
      kezSetNodeContextInstanceData(context, cell);
      // This is the node's own reference; compositionNodeInstanceFini drops it with its last
      // release.
      KezRetain(*(void **)kezGetNodeContextInstanceData(context));
    }
    // Drops the reference to the replacement description; json_object_put accepts null, so a node
    // without one needs no test.
    json_object_put(replacement);
  }
  return nullptr;
}

void KezComposition7XIieb__nodeInstanceFini(KezCompositionState *state, void *) {
  for (unsigned long n : kStatefulNodeOrder) {
    json_object *replacement = nullptr;
    if (!kezIsNodeBeingRemovedOrReplaced(state, kNodes[n].identifier, &replacement)) continue;
    void **cell = (void **)kezGetNodeContextInstanceData(kezGetNodeContext(state, n));
    // A node without a cell has no instance to finish.
    if (cell) {
      // The class's fini may store another instance in the cell, so the old pointer is kept for
      // its release. An unchanged instance held once goes 1, 2, 1 here and reaches 0 at the
      // release after this block; a swapped one has the old reference dropped and the new one
      // taken.
      void *remembered = *cell;
      if (classHasFini(n)) {
        callClassBracketed(state, callInstanceFini, n, cell);
        KezRetain(*cell);
        KezRelease(remembered);
      }
      KezRelease(*cell);
    }
    json_object_put(replacement);
  }
}

void KezComposition7XIieb__nodeInstanceTriggerStart(KezCompositionState *state, void *) {
  // Locking the whole node set holds back events from triggers that fire as soon as they are
  // started, until the remaining ones have started too.
  kezLockNodes(state, kAllNodes, kNodeCount, kezGetNextEventId(state));
  // kTriggerStartNodes and kTriggerStartPorts are parallel: entry i names a node and the port
  // whose trigger function it is to call. The bound 4 has to match their length.
  for (unsigned long i = 0; i < 4; ++i) {
    unsigned long n = kTriggerStartNodes[i];
    KezPortContext *port = portContext(state, n, kTriggerStartPorts[i]);
    // kezSetup installed this function, so setup has to come before start.
    void *trigger = kezGetPortContextTriggerFunction(port);
    void **cell = (void **)kezGetNodeContextInstanceData(kezGetNodeContext(state, n));
    if (!cell) continue;
    void *remembered = *cell;
    kezAddCompositionStateToThreadLocalStorage(state);
    callTriggerStart(n, cell, trigger);
    kezRemoveCompositionStateFromThreadLocalStorage();
    // Retain comes before release because the cell usually still holds the same instance: with one
    // reference left, releasing first would free the object about to be retained.
    KezRetain(*cell);
    KezRelease(remembered);
  }
  kezUnlockNodes(state, kAllNodes, kNodeCount);
}

void KezComposition7XIieb__nodeInstanceTriggerStop(KezCompositionState *state, void *) {
  kezLockNodes(state, kAllNodes, kNodeCount, kezGetNextEventId(state));
  for (unsigned long n : kTriggerStopNodes) {
    void **cell = (void **)kezGetNodeContextInstanceData(kezGetNodeContext(state, n));
    if (!cell) continue;
    void *remembered = *cell;
    callClassBracketed(state, callTriggerStop, n, cell);
    KezRetain(*cell);
    KezRelease(remembered);
  }
  // The locks must be given up before the wait below, or a scheduled worker that needs one of
  // these nodes could never finish.
  kezUnlockNodes(state, kAllNodes, kNodeCount);
  // Every scheduled trigger worker has pushed its value ...
  KezDispatchGroup_wait(kezGetTriggerWorkersScheduled(state), KEZ_DISPATCH_TIME_FOREVER);
  // ... and every event under way has passed all its nodes.
  kezLockNodes(state, kAllNodes, kNodeCount, kezGetNextEventId(state));
  kezUnlockNodes(state, kAllNodes, kNodeCount);
  // Follows both waits, so that events still finishing are through before the missed update is
  // dropped.
  forgetMissedWindowUpdate();
}

// The state is made, used and freed inside the lambda, on the thread that does the work. The call
// still returns only when that work is finished.
void kezInstanceInit(void) {
  offMainThread([] {
    KezCompositionState *state = newState();
    KezComposition7XIieb__nodeInstanceInit(state);
    kezFreeCompositionState(state);
  });
}

void kezInstanceFini(void) {
  offMainThread([] {
    KezCompositionState *state = newState();
    KezComposition7XIieb__nodeInstanceFini(state, nullptr);
    kezFreeCompositionState(state);
  });
}

// Has to follow kezInstanceInit: a node that has no instance cell yet is passed over, and its
// trigger would not start.
void kezInstanceTriggerStart(void) {
  offMainThread([] {
    KezCompositionState *state = newState();
    KezComposition7XIieb__nodeInstanceTriggerStart(state, nullptr);
    kezFreeCompositionState(state);
  });
}

void kezInstanceTriggerStop(void) {
  offMainThread([] {
    KezCompositionState *state = newState();
    KezComposition7XIieb__nodeInstanceTriggerStop(state, nullptr);
    kezFreeCompositionState(state);
  });
}

// ---- Port values by identifier

char *KezComposition7XIieb__compositionGetPortValue(KezCompositionState *state, const char *portIdentifier,
                                                    int serializationType, int isThreadSafe) {
  void *data = kezGetDataForPort(state, portIdentifier);
  // An identifier that leads to no data gives null, before a node is looked up or locked.
  if (!data) return nullptr;
  unsigned long type = kezGetTypeIndexForPort(state, portIdentifier);
  unsigned long node = kezGetNodeIndexForPort(state, portIdentifier);
  // The lock keeps a concurrent set from releasing the value while it is turned into text. With
  // isThreadSafe 0 the caller must already have kept other threads off the node.
  if (isThreadSafe) kezLockNode(state, node, kezGetNextEventId(state));
  char *text = typeText(type, data, serializationType);
  if (isThreadSafe) kezUnlockNode(state, node);
  return text;
}

void KezComposition7XIieb__compositionSetPortValue(KezCompositionState *state, const char *portIdentifier,
                                                   const char *valueAsString, int isThreadSafe,
                                                   int shouldUpdateTriggers, int shouldSendTelemetry,
                                                   int hasOldValue, int hasNewValue) {
  void *data = kezGetDataForPort(state, portIdentifier);
  if (!data) return;
  unsigned long type = kezGetTypeIndexForPort(state, portIdentifier);
  unsigned long node = kezGetNodeIndexForPort(state, portIdentifier);
  // The check runs before the lock, so a refused text leaves the port untouched and sends no
  // telemetry. The log cuts the text at 80 bytes.
  if (isThreadSafe && hasNewValue && !typeAcceptsText(type, valueAsString)) {
    KEZ_LOG("Error: the port \"%s\" takes a %s value, not %.80s; it is unchanged.", portIdentifier,
            typeName(type) ? typeName(type) : "valid", valueAsString && *valueAsString ? valueAsString : "an empty text");
    return;
  }

  char *summary = nullptr;
  if (isThreadSafe) kezLockNode(state, node, kezGetNextEventId(state));
  // Types without references are simply overwritten; there is no old value to release.
  if (!typeIsRetained(type)) {
    if (hasNewValue) {
      typeParseInto(type, data, valueAsString);
      if (shouldSendTelemetry) summary = typeSummary(type, data);
    }
  } else {
    // Holds the old value's raw bytes, and with them its references, while the port is
    // overwritten. The copy is as long as the type, so a retained type must fit in 256 bytes.
    alignas(16) unsigned char old[256];
    size_t size = typeSize(type);
    if (hasOldValue) memcpy(old, data, size);
    // The new value is retained before the old one is released below, so an object that both share
    // never drops to zero references in between.
    if (hasNewValue) {
      typeParseInto(type, data, valueAsString);
      typeRetain(type, data);
      if (shouldSendTelemetry) summary = typeSummary(type, data);
    }
    // Both flags set replaces the value; only hasNewValue stores without releasing what was there;
    // only hasOldValue releases and leaves a reference port null.
    if (hasOldValue) {
      typeRelease(type, old);
      // A reference released and not replaced must not stay behind for a later release or read.
      if (!hasNewValue && typeIsReference(type)) memset(data, 0, size);
    }
  }
  // Done while the node is still locked, so the values pushed on are the ones just stored. Other
  // nodes have no push here.
  if (shouldUpdateTriggers) {
    if (node == kPublishedInputsNode)
      pushPublishedInputs(state, true);
    else if (node == kMakeListNode)
      pushMadeList(state, true);
  }
  if (isThreadSafe) kezUnlockNode(state, node);
  // Sent after the unlock, from a summary taken under the lock, so the node isn't held during the
  // send. Without a new value the summary stays null, which free accepts.
  if (shouldSendTelemetry) {
    kezSendInputPortsUpdated(state, portIdentifier, false, hasNewValue != 0, summary);
    free(summary);
  }
}

// Releases what the buffer refers to, not the buffer itself. Reference types are then zeroed, so
// the stale pointer can't be used again.
void KezComposition7XIieb__compositionReleasePortData(void *portData, unsigned long typeIndex) {
  if (!portData || !typeIsRetained(typeIndex)) return;
  typeRelease(typeIndex, portData);
  if (typeIsReference(typeIndex)) memset(portData, 0, typeSize(typeIndex));
}

void KezComposition7XIieb__compositionFireTriggerPortEvent(KezCompositionState *state, const char *portIdentifier) {
  if (!portIdentifier) return;
  static const unsigned kFireOrder[6] = {kTriggerRequestedFrame, kTriggerReloaded,        kTriggerStarted,
                                         kTriggerManual,         kTriggerPublishedInputs, kTriggerUpdatedWindow};
  // The order only decides which comparison comes first: a match returns on each path, so one call
  // fires at most one trigger, and an unknown identifier fires none.
  for (unsigned t : kFireOrder) {
    const TriggerDef &trigger = kTriggers[t];
    if (strcmp(portIdentifier, trigger.portIdentifier) != 0) continue;
    // A fire follows its trigger's rule: while the trigger's previous event is under way, the
    // fire is dropped (and reported so), instead of queueing up behind it.
    if (isTriggerBusy(t)) {
      kezSendEventDropped(state, trigger.portIdentifier);
      return;
    }
    if (t == kTriggerPublishedInputs) {
      // This trigger's event is started by a published-input event, which claims its nodes first.
      firePublishedInputPortEvent(nullptr, 0);
      return;
    }
    KezPortContext *port = portContext(state, trigger.node, trigger.port);
    void *function = kezGetPortContextTriggerFunction(port);
    if (!function) {
      KEZ_LOG("Error: the trigger \"%s\" has no trigger function.", portIdentifier);
      return;
    }
    // The installed entry is held as void*, so the cast has to match its real signature: no
    // argument, a KezReal, or KezRenderedLayers. kTriggers must therefore agree with the entries
    // defined above.
    if (trigger.value == TriggerValue::None) {
      reinterpret_cast<void (*)(void)>(function)();
      return;
    }
    // The lock covers reading the stored value and the entry call, so the trigger fires again with
    // its last value and no other event changes it midway.
    kezLockNode(state, trigger.node, kezGetNextEventId(state));
    void *data = kezGetPortContextData(port);
    if (trigger.value == TriggerValue::Real)
      reinterpret_cast<void (*)(KezReal)>(function)(*(KezReal *)data);
    else
      reinterpret_cast<void (*)(KezRenderedLayers)>(function)(*(KezRenderedLayers *)data);
    kezUnlockNode(state, trigger.node);
    return;
  }
}

// With the five flags at 1, the text is checked, the node locked, the old value replaced, the
// change pushed on and telemetry sent.
void kezSetInputPortValue(const char *portIdentifier, const char *valueAsString) {
  KezCompositionState *state = newState();
  KezComposition7XIieb__compositionSetPortValue(state, portIdentifier, valueAsString, 1, 1, 1, 1, 1);
  kezFreeCompositionState(state);
}

// ---- Published ports

int getPublishedInputPortCount(void) { return 6; }
int getPublishedOutputPortCount(void) { return 0; }
// The cast only fits the exported signature. The strings are constants with static lifetime, so
// callers must neither write to nor free them.
char **getPublishedInputPortNames(void) { return const_cast<char **>(kPublishedNames); }
char **getPublishedInputPortTypes(void) { return const_cast<char **>(kPublishedTypes); }
char **getPublishedInputPortDetails(void) { return const_cast<char **>(kPublishedDetails); }
char **getPublishedOutputPortNames(void) { return const_cast<char **>(kNoPublishedOutputs); }
char **getPublishedOutputPortTypes(void) { return const_cast<char **>(kNoPublishedOutputs); }
char **getPublishedOutputPortDetails(void) { return const_cast<char **>(kNoPublishedOutputs); }

char *getPublishedInputPortValue(const char *portName, int serializationType) {
  unsigned long port = publishedPort(portName);
  if (!port) return nullptr;
  KezCompositionState *state = newState();
  char *text = kezGetInputPortString(state, portDef(kPublishedInputsNode, port).identifier, serializationType);
  kezFreeCompositionState(state);
  return text;
}

char *getPublishedOutputPortValue(const char *, int) { return nullptr; }

// Stores and pushes the value but fires no event; that takes a separate
// firePublishedInputPortEvent call, so several inputs can be set first and fired together.
void setPublishedInputPortValue(const char *portName, const char *valueAsJson) {
  KezCompositionState *state = newState();
  KezComposition7XIieb__compositionSetPublishedInputPortValue(state, portName, valueAsJson, 1);
  kezFreeCompositionState(state);
}

void KezComposition7XIieb__compositionSetPublishedInputPortValue(KezCompositionState *state, const char *portName,
                                                                 const char *valueAsJson, int isCompositionRunning) {
  unsigned long port = publishedPort(portName);
  if (!port) return;
  const TriggerDef &trigger = kTriggers[kTriggerPublishedInputs];
  // The queue belongs to the trigger's port context, which kezSetup creates. Running sets on it
  // puts them in line with other work on that queue.
  KezDispatchQueue queue = kezGetPortContextTriggerQueue(portContext(state, trigger.node, trigger.port));
  if (!queue) {
    KEZ_LOG("Error: the published input \"%s\" can't be set while the composition is not set up.", portName);
    return;
  }
  void *context = kezCreatePublishedInputWorkerContext(state, portDef(kPublishedInputsNode, port).identifier,
                                                       valueAsJson, isCompositionRunning);
  // The call waits for the worker, which keeps `state` valid, as the caller frees it right after
  // this returns. The worker frees the context itself; on failure it is freed here, so it is freed
  // once either way.
  if (!KezDispatch_sync_f(queue, context, kez_in__setWorker)) free(context);
}

static void kez_in__setWorker(void *workerContext) {
  auto *context = static_cast<KezPublishedInputWorkerContext *>(workerContext);
  KezCompositionState *state = context->compositionState;
  const char *portIdentifier = context->portIdentifier;
  const char *value = context->valueAsString;
  int flag = context->isCompositionRunning;
  // The fields were copied out first because the struct is gone after this. The two strings are
  // separate from it and stay in use below.
  free(context);
  // One flag drives locking, pushing and telemetry: 1 from a running composition, 0 from kezSetup.
  KezComposition7XIieb__compositionSetPortValue(state, portIdentifier, value, flag, flag, flag, 1, 1);
}

void firePublishedInputPortEvent(const char **portNames, unsigned int count) {
  KezCompositionState *state = newState();
  const TriggerDef &trigger = kTriggers[kTriggerPublishedInputs];
  void *function = kezGetPortContextTriggerFunction(portContext(state, trigger.node, trigger.port));
  // Tested before the nodes are locked, so this early return leaves nothing locked.
  if (!function) {
    KEZ_LOG("Error: published-input events can't be fired while the composition is not set up.");
    kezFreeCompositionState(state);
    return;
  }
  uint64_t eventId = kezGetNextEventId(state);
  // These locks are not released here: the event started below takes them over. The count 18 must
  // equal the length of kPublishedInputsEventNodes.
  kezLockNodes(state, kPublishedInputsEventNodes, 18, eventId);
  kezStartedExecutingEvent(kezGetCompositionContext(state), eventId);
  KezNodeContext *node = kezGetNodeContext(state, kPublishedInputsNode);
  // Marks which inputs take part: {"Rows", "Color"} sets the event flag on ports 1 and 3. Unknown
  // names are skipped and a repeated one just sets its flag again. A null list marks none, yet the
  // event still starts.
  for (unsigned int i = 0; portNames && i < count; ++i) {
    unsigned long port = publishedPort(portNames[i]);
    if (port) kezSetPortContextEvent(kezGetNodeContextPortContext(node, port), true);
  }
  // Runs last, once the nodes are claimed and the flags set, because the event reads those flags.
  reinterpret_cast<void (*)(void)>(function)();
  kezFreeCompositionState(state);
}

}  // extern "C"

#pragma once
/**
 * The engine behind the composition's named steps: one execute core, one transmit core (shared
 * by the transmit steps, the trigger workers, the value pushes and the data-only transmissions),
 * the trigger entries and workers, the chain phase and the chain workers, all driven by the
 * tables of KezCompositionGraph.h.
 */
#include <stdint.h>

#include "KezCompositionGraph.h"

namespace kez::composition {

/// What a node-class call sees of its node: the node's port contexts, the out-event flags that
/// the class may set (all false before the call) and the instance-data cell.
struct NodeCall {
  static constexpr unsigned kMaxPorts = 16;
  KezNodeContext *node = nullptr;
  KezPortContext *ports[kMaxPorts] = {};
  bool outEvents[kMaxPorts] = {};

  template <typename T>
  T in(unsigned port) const {
    return *static_cast<const T *>(kezGetPortContextData(ports[port]));
  }
  bool event(unsigned port) const { return kezGetPortContextEvent(ports[port]); }
  template <typename T>
  T *out(unsigned port) const {
    return static_cast<T *>(kezGetPortContextData(ports[port]));
  }
  bool *outEvent(unsigned port) { return &outEvents[port]; }
  void **cell() const { return static_cast<void **>(kezGetNodeContextInstanceData(node)); }
  template <typename F>
  F trigger(unsigned port) const {
    return reinterpret_cast<F>(kezGetPortContextTriggerFunction(ports[port]));
  }
};

// ---- Node-class calls (KezCompositionAdapters.cc)

/// Calls the node's class event function with the node's ports; false (logged once per function)
/// when the class is not built.
bool callNodeClass(unsigned long node, NodeCall &call);
/// The stateful node's class instance functions; each logs once and does nothing (init gives
/// NULL) when the class is not built.
void *callInstanceInit(unsigned long node);
/// Whether the node's class has a fini function (whether or not it is built).
bool classHasFini(unsigned long node);
void callInstanceFini(unsigned long node, void **cell);
void callTriggerStart(unsigned long node, void **cell, void *triggerFunction);
void callTriggerStop(unsigned long node, void **cell);

/// The stateful nodes in the order in which their instances are made and finalised.
extern const unsigned long kStatefulNodeOrder[19];
/// The trigger nodes in the order their triggers start, with their trigger ports.
extern const unsigned long kTriggerStartNodes[4];
extern const unsigned long kTriggerStartPorts[4];
/// The trigger nodes whose triggers stop, in order.
extern const unsigned long kTriggerStopNodes[2];

// ---- Engine (KezCompositionEngine.cc)

/// The execute step of a node (not a trigger node).
bool executeNode(KezCompositionState *state, unsigned long node, uint64_t eventId);
/// The transmit step of a node (not a trigger node).
void transmitNode(KezCompositionState *state, unsigned long node, bool nodeReceivedEvent);

/// The trigger entry: schedules the trigger's worker (or drops a display-refresh request while
/// the previous one has not pushed its value). `value` points at the trigger's value (a KezReal
/// or a KezRenderedLayers) or is NULL for event-only triggers.
void enterTrigger(unsigned trigger, const void *value);
/// Whether an event the trigger started has not ended yet (its worker is queued or running, or
/// its chains are still under way).
bool isTriggerBusy(unsigned trigger);
/// Lets go of a window whose update came while paused and was not sent again yet.
void forgetMissedWindowUpdate();
void runTriggerWorker(unsigned trigger, void *context);
void runChainWorker(void *context, unsigned trigger, unsigned long chain);

/// Runs the published-inputs node with all six inputs marked and copies its outputs along its
/// data cables, without events. With `lockAndReport` the 11 receiving nodes are claimed and
/// every copy is reported; without it (setup) nothing is claimed or reported.
void pushPublishedInputs(KezCompositionState *state, bool lockAndReport);
/// The same for the list maker's list into "RenderSceneToImage:objects".
void pushMadeList(KezCompositionState *state, bool lockAndReport);

}  // namespace kez::composition

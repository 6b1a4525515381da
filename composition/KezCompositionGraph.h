#pragma once
/**
 * The composition's graph as data: its 37 nodes with their 164 ports, the 58 cables in the
 * order they are served, the six trigger ports with the nodes each trigger's event claims, and
 * the chains in which each trigger's nodes run. The engine (KezCompositionEngine.h) walks these
 * tables; the named per-node steps and chain workers declared here are thin functions over it.
 *
 * Nodes and ports are addressed by index: node 0 to 36, and within a node port 0 ("refresh",
 * event only) upwards. Port type indices are those of KezCompositionPortTypes.h.
 */
#include <stddef.h>
#include <stdint.h>

#include "KezCompositionTypes.h"
#include "KezRuntimeServices.h"

#define KEZ_COMPOSITION_HIDDEN __attribute__((visibility("hidden")))

namespace kez::composition {

constexpr unsigned long kNodeCount = 37;
constexpr unsigned long kPortCount = 164;
constexpr unsigned long kCableCount = 58;
constexpr unsigned long kTriggerCount = 6;
constexpr uint8_t kEventOnlyType = 19;

enum class PortKind : uint8_t { Input, Output, Trigger };
/// How an event arriving at an input port passes to the node's outputs.
enum class Blocking : uint8_t { NonBlocking, Door, Wall };

struct PortDef {
  const char *identifier;  ///< "<node identifier>:<port name>"
  uint8_t type;            ///< port type index, 19 event only
  PortKind kind;
  Blocking blocking;       ///< inputs only
  bool classOutFlag;       ///< outputs whose class sets an output-event flag
  const char *initialValue;
};

typedef bool (*ExecuteStep)(KezCompositionState *state, uint64_t eventId);
typedef void (*TransmitStep)(KezCompositionState *state, bool nodeReceivedEvent);

struct NodeDef {
  const char *identifier;
  const char *className;
  bool stateful;
  uint8_t portCount;
  ExecuteStep execute;    ///< NULL for the five trigger nodes
  TransmitStep transmit;  ///< NULL for the five trigger nodes
};

struct CableDef {
  uint8_t fromNode, fromPort, toNode, toPort;
  bool carriesData;  ///< data and event; otherwise event only
};

/// What a chain claims for its event after a node's execute step and before its transmit step.
struct Claim {
  enum Kind : uint8_t { Nothing, OneNode, NodeSet } kind;
  uint8_t node;
  const unsigned long *set;
  unsigned long setCount;
};

struct ChainStep {
  uint8_t node;
  Claim claim;
};

enum class Starter : uint8_t {
  Inline,         ///< run by the trigger worker itself
  WorkerBefore,   ///< scheduled by the trigger worker before its inline chain
  WorkerAfter,    ///< scheduled by the trigger worker once its inline chain is done
  Chain,          ///< scheduled by the chain `starterChain` once its last node has transmitted
};

struct ChainDef {
  const ChainStep *steps;
  unsigned long stepCount;
  const unsigned long *upstream;
  unsigned long upstreamCount;
  Starter starter;
  unsigned long starterChain;
  KezWorkerFunction worker;  ///< NULL for the inline chain
};

enum class TriggerValue : uint8_t { None, Real, RenderedLayers };
enum class TriggerEventId : uint8_t { New, Executing, SpunOff };

enum TriggerIndex : unsigned {
  kTriggerStarted,
  kTriggerReloaded,
  kTriggerRequestedFrame,
  kTriggerManual,
  kTriggerPublishedInputs,
  kTriggerUpdatedWindow,
};

struct TriggerDef {
  const char *portIdentifier;
  uint8_t node, port;
  TriggerValue value;
  TriggerEventId eventId;
  bool claimOneNode;  ///< kezLockNode on the trigger node instead of kezLockNodes
  const unsigned long *claim;
  unsigned long claimCount;
  int maxThreads;
  const ChainDef *chains;
  unsigned long chainCount;
  unsigned long inlineChain;
  KezWorkerFunction worker;
  void *entry;  ///< the trigger entry function installed in the port
};

extern const NodeDef kNodes[kNodeCount];
extern const PortDef kPorts[kPortCount];
extern const CableDef kCables[kCableCount];
extern const TriggerDef kTriggers[kTriggerCount];

/// The index in kPorts of the node's first port.
unsigned long firstPort(unsigned long node);
const PortDef &portDef(unsigned long node, unsigned long port);
/// The port name: the identifier after its colon.
const char *portName(const PortDef &port);

/// All 37 nodes in increasing order (trigger start and stop).
extern const unsigned long kAllNodes[kNodeCount];
/// The nodes a published-input event claims, in order.
extern const unsigned long kPublishedInputsEventNodes[18];
/// The order in which the published-inputs trigger's paused path releases them.
extern const unsigned long kPublishedInputsPausedReleaseOrder[18];
/// The nodes that receive published-input data, in the order they are claimed and released.
extern const unsigned long kPublishedInputsPushLockOrder[11];
extern const unsigned long kPublishedInputsPushUnlockOrder[11];

constexpr unsigned long kPublishedInputsNode = 2;
constexpr unsigned long kPublishedInputsTriggerNode = 1;
constexpr unsigned long kMakeListNode = 11;
constexpr unsigned long kRenderSceneToImageNode = 22;
constexpr unsigned long kPublishedOutputsNode = 36;

}  // namespace kez::composition

// The per-node execute and transmit steps and the chain workers, named after their nodes and
// chains. Not exported.
#define KEZ_COMPOSITION_STEP_NODES(X)                                                                      \
  X(PublishedInputs, 2) X(AllowFirstEvent, 3) X(AllowFirstValue_Driver, 4) X(AllowFirstValue_Driver2, 5)   \
  X(AllowFirstValue_Driver3, 6) X(AllowFirstValue_Driver4, 7) X(AllowFirstValue_Driver6, 8)                \
  X(ChangeSpeed2, 9) X(AddNoiseTo3DObject, 10) X(MakeList, 11) X(AllowFirstValue_Driver5, 12)              \
  X(HoldValue_Driver2, 13) X(AllowChanges_Driver, 14) X(SelectLatest_Driver2, 15) X(HoldValue_Driver4, 16) \
  X(AllowChanges_Driver2, 17) X(SelectLatest_Driver, 18) X(MakeUnlitColorShader, 19)                       \
  X(MakeGridPointsObject, 20) X(Transform3DObject, 21) X(RenderSceneToImage, 22)                           \
  X(BlendImageWithFeedback, 23) X(RenderImageToWindow_Driver, 24) X(ChangeWindowSize_Driver, 28)           \
  X(GetWindowDimensions_Driver, 29) X(Round_Driver, 30) X(Round_Driver2, 31) X(HoldValue_Driver, 32)       \
  X(Round_Driver3, 33) X(Round_Driver4, 34) X(HoldValue_Driver3, 35) X(PublishedOutputs, 36)

#define KEZ_COMPOSITION_CHAIN_WORKERS(X)                                                       \
  X(FireOnStart_Driver__started__PublishedOutputs__worker, kTriggerStarted, 1)                 \
  X(FireOnLiveEditingReload_Driver__reloaded__HoldValue_Driver__worker, kTriggerReloaded, 0)   \
  X(FireOnLiveEditingReload_Driver__reloaded__RenderSceneToImage__worker, kTriggerReloaded, 2) \
  X(FireOnLiveEditingReload_Driver__reloaded__PublishedOutputs__worker, kTriggerReloaded, 3)   \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstEvent__worker, kTriggerRequestedFrame, 0)          \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver3__worker, kTriggerRequestedFrame, 1)  \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver2__worker, kTriggerRequestedFrame, 2)  \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver__worker, kTriggerRequestedFrame, 3)   \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver5__worker, kTriggerRequestedFrame, 4)  \
  X(FireOnDisplayRefresh_Driver__requestedFrame__MakeUnlitColorShader__worker, kTriggerRequestedFrame, 5)     \
  X(FireOnDisplayRefresh_Driver__requestedFrame__ChangeSpeed2__worker, kTriggerRequestedFrame, 6)             \
  X(FireOnDisplayRefresh_Driver__requestedFrame__MakeGridPointsObject__worker, kTriggerRequestedFrame, 7)     \
  X(FireOnDisplayRefresh_Driver__requestedFrame__HoldValue_Driver2__worker, kTriggerRequestedFrame, 8)        \
  X(FireOnDisplayRefresh_Driver__requestedFrame__HoldValue_Driver4__worker, kTriggerRequestedFrame, 9)        \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AllowFirstValue_Driver4__worker, kTriggerRequestedFrame, 10) \
  X(FireOnDisplayRefresh_Driver__requestedFrame__AddNoiseTo3DObject__worker, kTriggerRequestedFrame, 11)      \
  X(FireOnDisplayRefresh_Driver__requestedFrame__RenderSceneToImage__worker, kTriggerRequestedFrame, 13)      \
  X(FireOnDisplayRefresh_Driver__requestedFrame__BlendImageWithFeedback__worker, kTriggerRequestedFrame, 14)  \
  X(FireOnDisplayRefresh_Driver__requestedFrame__PublishedOutputs__worker, kTriggerRequestedFrame, 15)        \
  X(RenderImageToWindow_Driver__updatedWindow__Round_Driver__worker, kTriggerUpdatedWindow, 1)                \
  X(RenderImageToWindow_Driver__updatedWindow__Round_Driver2__worker, kTriggerUpdatedWindow, 2)               \
  X(RenderImageToWindow_Driver__updatedWindow__Round_Driver3__worker, kTriggerUpdatedWindow, 3)               \
  X(RenderImageToWindow_Driver__updatedWindow__Round_Driver4__worker, kTriggerUpdatedWindow, 4)               \
  X(RenderImageToWindow_Driver__updatedWindow__PublishedOutputs__worker, kTriggerUpdatedWindow, 5)            \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver3__worker, kTriggerPublishedInputs, 1)             \
  X(PublishedInputsTrigger__spunOff__MakeUnlitColorShader__worker, kTriggerPublishedInputs, 2)                \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver2__worker, kTriggerPublishedInputs, 3)             \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver__worker, kTriggerPublishedInputs, 4)              \
  X(PublishedInputsTrigger__spunOff__MakeGridPointsObject__worker, kTriggerPublishedInputs, 5)                \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver4__worker, kTriggerPublishedInputs, 6)             \
  X(PublishedInputsTrigger__spunOff__AddNoiseTo3DObject__worker, kTriggerPublishedInputs, 7)                  \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver6__worker, kTriggerPublishedInputs, 8)             \
  X(PublishedInputsTrigger__spunOff__BlendImageWithFeedback__worker, kTriggerPublishedInputs, 9)              \
  X(PublishedInputsTrigger__spunOff__AllowFirstValue_Driver5__worker, kTriggerPublishedInputs, 10)            \
  X(PublishedInputsTrigger__spunOff__ChangeSpeed2__worker, kTriggerPublishedInputs, 11)                       \
  X(PublishedInputsTrigger__spunOff__PublishedOutputs__worker, kTriggerPublishedInputs, 12)

#define KEZ_COMPOSITION_DECLARE_STEPS(node, index)                                            \
  KEZ_COMPOSITION_HIDDEN bool node##__execute(KezCompositionState *state, uint64_t eventId); \
  KEZ_COMPOSITION_HIDDEN void node##__transmit(KezCompositionState *state, bool nodeReceivedEvent);
#define KEZ_COMPOSITION_DECLARE_CHAIN_WORKER(name, trigger, chain) KEZ_COMPOSITION_HIDDEN void name(void *context);

extern "C" {
KEZ_COMPOSITION_STEP_NODES(KEZ_COMPOSITION_DECLARE_STEPS)
KEZ_COMPOSITION_CHAIN_WORKERS(KEZ_COMPOSITION_DECLARE_CHAIN_WORKER)

// Trigger entries (installed in the trigger ports at setup) and trigger workers (exported).
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__FireOnStart_Driver__started(void);
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded(void);
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame(KezReal time);
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__ManuallyFirableTrigger__spunOff(void);
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__PublishedInputsTrigger__spunOff(void);
KEZ_COMPOSITION_HIDDEN void Top__KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow(KezRenderedLayers renderedLayers);

void KezComposition7XIieb__FireOnStart_Driver__started(void *context);
void KezComposition7XIieb__FireOnLiveEditingReload_Driver__reloaded(void *context);
void KezComposition7XIieb__FireOnDisplayRefresh_Driver__requestedFrame(void *context);
void KezComposition7XIieb__ManuallyFirableTrigger__spunOff(void *context);
void KezComposition7XIieb__PublishedInputsTrigger__spunOff(void *context);
void KezComposition7XIieb__RenderImageToWindow_Driver__updatedWindow(void *context);
}

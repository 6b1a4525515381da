#pragma once
/**
 * The runtime services that a composition's code calls (libKezHeap): composition metadata,
 * node and port contexts, port lookups by identifier, event ids and records, pause, live-edit
 * queries, trigger and chain worker scheduling, node locks and telemetry. All functions have
 * C linkage and may be called from any thread unless a comment says otherwise.
 *
 * Which runtime a call is about comes from the `KezCompositionState` it is given: every state
 * whose `runtimeState` field holds the same pointer (the exported `kezRuntimeState`, or NULL in
 * tests that drive these functions without a `KezRuntimeState`) shares one set of metadata,
 * contexts, locks, event records and telemetry settings. The composition identifier of the
 * state is not used to tell compositions apart: a runtime runs one top-level composition.
 *
 * ## Lifecycle of a composition's contexts
 * 1. `kezAddNodeMetadata` / `kezAddPortMetadata` register the nodes and their ports in index
 *    order, each node with its five callbacks.
 * 2. `kezInitContextForTopLevelComposition` builds every node's context through the node's
 *    context builder, zero-fills the data buffers, and gives every data port its initial value
 *    through the node's setter (lock, update, telemetry and release flags 0, store flag 1).
 * 3. The contexts are reachable with `kezGetNodeContext` until
 *    `kezFiniContextForTopLevelComposition`, which releases every port's value through the
 *    node's release callback, frees the data buffers and instance-data cells, releases the
 *    trigger queues and semaphores, and forgets the metadata (a new setup may register again).
 *
 * ## Events
 * An event id is unique within the process and never 0. A trigger worker is scheduled with
 * `kezScheduleTriggerWorker` and runs once on the trigger's queue. Its chains are scheduled with
 * `kezScheduleChainWorker`: a chain runs once, on the queue given, after every chain in its
 * upstream list has returned its threads (`kezReturnThreadsForChainWorker`); chains of an event
 * run in parallel on the dispatch layer's elastic worker pool, so a chain that blocks does not
 * hold back the others. When a chain on the global queue returns and so makes chains ready, its
 * thread runs one of them itself (the others go to the pool), rather than waking another worker. The inline chain of a trigger worker is granted its threads with
 * `kezGrantThreadsToChain`. A trigger without chains (or a paused one) ends its event's thread
 * bookkeeping with `kezReturnThreadsForTriggerWorker`.
 *
 * ## Node locks
 * A node is held by at most one event at a time. `kezLockNodes` claims the set in ascending
 * node order (duplicates ignored), waiting at each node in arrival order; a node that the same
 * event already holds counts as held and is not counted twice, so one `kezUnlockNode` frees it.
 * Because every claim proceeds in ascending order, no mix of events can deadlock, including a
 * caller that holds a node under one id and claims higher nodes under another. Claiming a node
 * lower than one already held by the same caller under another id is not deadlock-free.
 *
 * ## Published-input events (sound hand-over of the event id)
 * `kezStartedExecutingEvent` queues the event id for the published-inputs trigger entry, and
 * `kezGetOneExecutingEvent` hands the ids back in the order they were started (first in, first
 * out), each exactly once: two published-input events in flight never swap or share ids. Events
 * recorded with `kezSpunOffExecutingEvent` are never handed out. When no started event waits,
 * `kezGetOneExecutingEvent` logs an "Error:" line and returns a fresh id.
 * A published-input fire claims the published-inputs node and schedules a trigger worker on
 * the published-inputs trigger's queue, and that worker's chains release the node; a
 * published-input set is a synchronous block on the same queue that locks the node. A set
 * queued between a fire's claims and its worker would wait for the node ahead of the worker for
 * ever. The runtime's control channel therefore runs every fire as a synchronous block on that
 * queue, and `kezScheduleTriggerWorker` called from such a block for that queue runs the worker
 * inline (still on the queue) instead of behind the blocks already waiting there. Other callers
 * must not fire published-input events while another thread may set published inputs.
 *
 * ## Runner channels (see KezRuntimeChannels.h)
 * Addresses: each channel takes a ZeroMQ address (ipc://path, tcp://interface:port, ...). An
 * empty address, a tcp port beyond 65535, or one address for both channels is refused, and so
 * is an ipc path where a file that is not a socket lies or where a live socket answers (another
 * process listens there); a stale socket left by a process that ended is replaced. An ipc socket
 * is made with the mode 0600, so that only its user can connect to it, and its file is removed
 * when the channel closes. The channels have no authentication: a tcp address on an interface
 * other than loopback is taken with a "Warning:" line in the log.
 *
 * Control: a ZeroMQ REP socket at the `--kez-control` address. Each request is one message
 * holding one JSON object with a "request" member; each request that is read gets exactly one
 * reply, a JSON object with "ok" true and the request's results, or "ok" false and "error" (a
 * text beginning "Error:"). A request that fails changes nothing. An error quotes at most 200
 * bytes of what the client sent (a longer text is cut and ends in "...").
 *
 * Limits: a request message (each of its frames) may be at most 1 MiB (1,048,576 bytes). A
 * larger one is not read and gets no reply: ZeroMQ drops the client's connection as soon as it
 * announces the size. A REQ client then waits in vain; it should wait for replies with a timeout
 * and, after one, close its socket and connect a new one (a DEALER client may simply go on).
 * A DEALER client must begin each request with an empty frame, as a REQ socket does; ZeroMQ
 * drops a message without it unanswered. A request of more than one frame after that empty
 * frame is answered with an error.
 * Each connection queues at most 4 requests and 16 replies: a client that sends faster than it
 * is answered is held back by ZeroMQ, and replies beyond that queue for a client that does not
 * read them are dropped.
 *
 * Requests are strict JSON (RFC 8259) in UTF-8: single quotes, comments, trailing commas, NaN,
 * Infinity, leading zeros, numbers such as "1." or "1e", control characters inside texts and
 * integers beyond the 64-bit range (below -2^63 or above 2^64 - 1) are refused. The "request",
 * "port" and "name" members and the "names" entries may not hold a NUL character (\u0000).
 *
 * | request | members | reply members on success |
 * |---|---|---|
 * | "ping" | | |
 * | "stop" | | (the stop is ordered; "stopped" telemetry follows) |
 * | "pause", "unpause" | | "paused": bool |
 * | "isPaused" | | "paused": bool |
 * | "getPortValue" | "port": identifier, "form": 0 summary / 1 JSON / 2 interprocess JSON (default 1) | "value": text |
 * | "setPortValue" | "port": identifier, "value": the port type's JSON value | |
 * | "fireTriggerPort" | "port": a trigger port's identifier (the published-inputs trigger "PublishedInputsTrigger:spunOff" fires as "firePublishedInputs" with no names); while the trigger's previous event is still under way the fire is dropped and reported with "eventDropped" telemetry | |
 * | "getPublishedInputs" | | "inputs": [{"name", "type", "details": object, "value": JSON value}], "outputs": [] |
 * | "setPublishedInput" | "name": published input name, "value": JSON value | |
 * | "firePublishedInputs" | "names": [names] (may be empty) | |
 * | "subscribe", "unsubscribe" | "port": identifier | |
 * | "unsubscribeAll" | | |
 *
 * Errors: not JSON, not an object, no or an unknown "request", a missing or mistyped member, an
 * unknown port or published input, a port without data, a value of the wrong JSON type for the
 * port (an integer port takes an integral number in range, a real port a finite number, a boolean
 * port true or false, a text or enumeration port a text, a colour port an object of finite
 * numbers "r", "g", "b" and optional "a", a point port an object of finite numbers "x", "y" (and
 * "z" for 3D)), a value that the port's type reads as nothing (such as {"pointer": n} that names
 * no live shader on a shader port; null is taken and clears an object port), or a request that
 * needs the composition while it is not running.
 *
 * Telemetry: a ZeroMQ PUB socket at the `--kez-telemetry` address; up to 1,000 messages are
 * queued for each subscriber, and newer ones are dropped for one that reads no further. Each
 * message has two frames:
 * the message type (usable as the SUB filter), then a JSON object:
 *
 * | type | JSON members |
 * |---|---|
 * | "nodeExecutionStarted", "nodeExecutionFinished" | "node" |
 * | "inputPortUpdated" | "port", "event", "data" (bools), "summary" (text or null) |
 * | "outputPortUpdated" | "port", "event", "data", "summary" |
 * | "publishedOutputPortUpdated" | "port", "data", "summary" |
 * | "eventFinished" | "eventId" |
 * | "eventDropped" | "port" |
 * | "error" | "message" (a logged line beginning "Error:") |
 * | "stopped" | |
 *
 * Summaries are made by the composition only for ports a runner subscribed to
 * (`kezShouldSendPortDataTelemetry`). Event threads only append to a bounded in-memory queue
 * that a publisher thread drains; when it is full, messages are dropped rather than waited for.
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "KezDispatch.h"
#include "KezHeap.h"
#include "KezRuntimeCompositionState.h"

struct json_object;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KezNodeContext KezNodeContext;
typedef struct KezPortContext KezPortContext;
/// The runtime's record of the running composition (event records), from kezGetCompositionContext.
typedef struct KezCompositionContext KezCompositionContext;

// ---------------------------------------------------------------------------------------------
// Metadata: the five per-node callbacks

/// Builds the context of one node (kezCreateNodeContext, kezCreatePortContext,
/// kezSetNodeContextPortContexts); NULL for an unknown index.
typedef KezNodeContext *(*KezCreateContextForNodeFunction)(unsigned long nodeIndex);
/// Sets a port's value from its text (flags: lock the owning node, push data downstream, report
/// to telemetry, release the old value, store the new one).
typedef void (*KezSetPortValueFunction)(KezCompositionState *state, const char *portIdentifier,
                                        const char *valueAsString, int isThreadSafe, int shouldUpdateTriggers,
                                        int shouldSendTelemetry, int hasOldValue, int hasNewValue);
/// A port's value as a new heap text (form 0 summary, 1 JSON, 2 interprocess JSON) or NULL.
typedef char *(*KezGetPortValueFunction)(KezCompositionState *state, const char *portIdentifier,
                                         int serializationType, int isThreadSafe);
/// Fires a trigger port with the data it holds.
typedef void (*KezFireTriggerPortEventFunction)(KezCompositionState *state, const char *portIdentifier);
/// Releases the value held in a port's data buffer (the buffer itself is not freed).
typedef void (*KezReleasePortDataFunction)(void *portData, unsigned long typeIndex);

/// Registers the next node (its index is the number of nodes registered before it).
void kezAddNodeMetadata(KezCompositionState *state, const char *nodeIdentifier,
                        KezCreateContextForNodeFunction compositionCreateContextForNode,
                        KezSetPortValueFunction compositionSetPortValue, KezGetPortValueFunction compositionGetPortValue,
                        KezFireTriggerPortEventFunction compositionFireTriggerPortEvent,
                        KezReleasePortDataFunction compositionReleasePortData);
/// Registers the next port of the node registered last. Type index 19 is event only (no data);
/// the initial value text may be "" (the type's default) but not NULL.
void kezAddPortMetadata(KezCompositionState *state, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue);
/// Builds the contexts from the registered metadata (see the lifecycle above). The composition
/// passes (state, 1, 0); the flags are accepted and not otherwise used.
void kezInitContextForTopLevelComposition(KezCompositionState *state, bool isCompositionRunning,
                                          unsigned long publishedOutputPortCount);
void kezFiniContextForTopLevelComposition(KezCompositionState *state);

/// The number of registered nodes (0 before setup and after cleanup).
unsigned long kezGetNodeCount(KezCompositionState *state);

// ---------------------------------------------------------------------------------------------
// Node and port contexts

/// A node context; with an instance-data flag the runtime keeps an instance-data cell slot for
/// it (NULL until kezSetNodeContextInstanceData). The other two arguments are accepted as given.
KezNodeContext *kezCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount);
/// A port context over a data buffer (a malloc block the context takes over, or NULL for an
/// event-only port). A trigger port gets a serial dispatch queue labelled `triggerQueueName` and
/// a semaphore with the count 1.
KezPortContext *kezCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName);
/// Hands the node its port contexts (the malloc'd array and the contexts are taken over).
void kezSetNodeContextPortContexts(KezNodeContext *nodeContext, KezPortContext **portContexts,
                                   unsigned long portContextCount);

/// The node's context, or NULL (logged) for an index outside the registered nodes.
KezNodeContext *kezGetNodeContext(KezCompositionState *state, unsigned long nodeIndex);
/// The port's context, or NULL (logged) for an index outside the node's ports.
KezPortContext *kezGetNodeContextPortContext(KezNodeContext *nodeContext, unsigned long portIndex);
unsigned long kezGetNodeContextPortContextCount(KezNodeContext *nodeContext);
/// The instance-data cell (a malloc'd pointer-sized cell holding the instance), or NULL.
void *kezGetNodeContextInstanceData(KezNodeContext *nodeContext);
/// Stores the cell (taken over: freed with the context). A cell it replaces is freed.
void kezSetNodeContextInstanceData(KezNodeContext *nodeContext, void *instanceData);
/// Clears the event flags of every port of the node.
void kezResetNodeContextEvents(KezNodeContext *nodeContext);

/// The port's data buffer (NULL for an event-only port).
void *kezGetPortContextData(KezPortContext *portContext);
bool kezGetPortContextEvent(KezPortContext *portContext);
void kezSetPortContextEvent(KezPortContext *portContext, bool event);
/// The trigger entry function installed in the port (cast to its own type to call), or NULL.
void *kezGetPortContextTriggerFunction(KezPortContext *portContext);
void kezSetPortContextTriggerFunction(KezPortContext *portContext, void *triggerFunction);
/// A trigger port's serial queue (NULL for other ports); owned by the context.
KezDispatchQueue kezGetPortContextTriggerQueue(KezPortContext *portContext);
/// A trigger port's semaphore (count 1 at creation; NULL for other ports); owned by the context.
KezDispatchSemaphore kezGetPortContextTriggerSemaphore(KezPortContext *portContext);

// ---------------------------------------------------------------------------------------------
// Ports by identifier ("<node identifier>:<port name>")

/// The port's data buffer, or NULL for an unknown port or one without data.
void *kezGetDataForPort(KezCompositionState *state, const char *portIdentifier);
/// The port's type index, or 19 (event only) for an unknown port.
unsigned long kezGetTypeIndexForPort(KezCompositionState *state, const char *portIdentifier);
/// The index of the node owning the port, or ULONG_MAX for an unknown port.
unsigned long kezGetNodeIndexForPort(KezCompositionState *state, const char *portIdentifier);
/// The port's context, or NULL for an unknown port.
KezPortContext *kezGetPortContextForPort(KezCompositionState *state, const char *portIdentifier);
/// The value of an input port as text (form 0 summary, 1 JSON, 2 interprocess JSON), read through
/// the owning node's reader with its node lock taken: a new heap text that the caller frees, or
/// NULL for an unknown port or one without data. Must not be called while the calling thread's
/// event holds that node.
char *kezGetInputPortString(KezCompositionState *state, const char *portIdentifier, int serializationType);

/// The context that the published-input set worker reads: a malloc'd record of these four
/// fields in this order, which the worker frees with free(). The two texts are the caller's (not
/// copied) and must stay valid until the worker has run (the set runs synchronously).
typedef struct KezPublishedInputWorkerContext {
  KezCompositionState *compositionState;
  const char *portIdentifier;
  const char *valueAsString;
  int isCompositionRunning;
} KezPublishedInputWorkerContext;
void *kezCreatePublishedInputWorkerContext(KezCompositionState *state, const char *portIdentifier,
                                           const char *valueAsString, int isCompositionRunning);

// ---------------------------------------------------------------------------------------------
// Events

/// A new event id: unique in the process, increasing, never 0.
uint64_t kezGetNextEventId(KezCompositionState *state);
/// Whether the runtime is paused (started with --kez-pause, or paused by the runner).
bool kezIsPaused(KezCompositionState *state);
/// Sets the pause state (the control channel's pause and unpause; tests).
void kezSetPaused(KezCompositionState *state, bool paused);

KezCompositionContext *kezGetCompositionContext(KezCompositionState *state);
/// Records an event as executing and queues its id for kezGetOneExecutingEvent.
void kezStartedExecutingEvent(KezCompositionContext *compositionContext, uint64_t eventId);
/// Records an event as executing without queuing it (an event that no finish report ends).
void kezSpunOffExecutingEvent(KezCompositionContext *compositionContext, uint64_t eventId);
/// The oldest started event id not yet handed out (each id is handed out once); see above.
uint64_t kezGetOneExecutingEvent(KezCompositionContext *compositionContext);
/// Whether an event is recorded as executing (started or spun off and not yet finished, or for a
/// spun-off event, not yet returned its threads).
bool kezIsEventExecuting(KezCompositionContext *compositionContext, uint64_t eventId);

/// Live-edit queries. In this stand-alone runtime a node is "being added" until its instance has
/// been made once (the first query after setup answers true, later ones false), and "being
/// removed" once after that (the first query after an instance was made answers true). The JSON
/// out-value is left as it is (NULL).
bool kezIsNodeBeingAddedOrReplaced(KezCompositionState *state, const char *nodeIdentifier,
                                   struct json_object **nodeReplacementData);
bool kezIsNodeBeingRemovedOrReplaced(KezCompositionState *state, const char *nodeIdentifier,
                                     struct json_object **nodeReplacementData);

/// The group that trigger entries enter before scheduling a worker and workers leave once their
/// value is pushed (owned by the runtime).
KezDispatchGroup kezGetTriggerWorkersScheduled(KezCompositionState *state);

/// The trigger worker's context: a malloc'd record of these three pointers in this order.
typedef struct KezTriggerWorkerContext {
  KezCompositionState *compositionState;
  void *dataCopy;         ///< malloc'd cell with the trigger's value, or NULL
  uint64_t *eventIdCopy;  ///< malloc'd cell with the event id
} KezTriggerWorkerContext;
/// Makes the record, taking over both cells.
void *kezCreateTriggerWorkerContext(KezCompositionState *state, void *dataCopy, uint64_t *eventIdCopy);
/// Frees the record and both cells (not the composition state).
void kezFreeTriggerWorkerContext(void *context);

typedef void (*KezWorkerFunction)(void *context);
/// Runs the trigger worker once, asynchronously, on the trigger's queue, and opens the event's
/// thread bookkeeping (inline during the control channel's published-input fire, see above).
void kezScheduleTriggerWorker(KezCompositionState *state, KezDispatchQueue queue, void *context,
                              KezWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                              uint64_t eventId, unsigned long chainCount);
/// Runs the chain worker once on the queue after every chain in the upstream list has returned
/// its threads (at once when the list is empty or all have). Takes over the malloc'd upstream
/// array (which may be NULL when the count is 0).
void kezScheduleChainWorker(KezCompositionState *state, KezDispatchQueue queue, void *context,
                            KezWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                            unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount);
/// Grants threads to a chain that runs inline on the trigger worker's thread.
void kezGrantThreadsToChain(KezCompositionState *state, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, unsigned long chainIndex);
/// The chain has finished: chains waiting for it may run.
void kezReturnThreadsForChainWorker(KezCompositionState *state, uint64_t eventId, unsigned long chainIndex);
/// The trigger worker has finished without handing its threads to chains (no chain, or paused).
void kezReturnThreadsForTriggerWorker(KezCompositionState *state, uint64_t eventId);
/// The number of events whose threads are still out (scheduled, running or waiting chains).
unsigned long kezGetScheduledEventCount(KezCompositionState *state);

// ---------------------------------------------------------------------------------------------
// Node locks

void kezLockNode(KezCompositionState *state, unsigned long nodeIndex, uint64_t eventId);
void kezLockNodes(KezCompositionState *state, const unsigned long *nodeIndices, unsigned long nodeCount,
                  uint64_t eventId);
/// Frees the node. Unlocking a node that is not held logs an "Error:" line and does nothing.
void kezUnlockNode(KezCompositionState *state, unsigned long nodeIndex);
void kezUnlockNodes(KezCompositionState *state, const unsigned long *nodeIndices, unsigned long nodeCount);
/// The event holding the node, or 0 when it is free.
uint64_t kezGetNodeLockHolder(KezCompositionState *state, unsigned long nodeIndex);

// ---------------------------------------------------------------------------------------------
// Telemetry

/// Whether a runner subscribed to the port's data (the composition then makes summaries).
bool kezShouldSendPortDataTelemetry(KezCompositionState *state, const char *portIdentifier);
/// Subscribes or unsubscribes a port's data (the control channel's subscribe; tests).
void kezSetPortDataTelemetry(KezCompositionState *state, const char *portIdentifier, bool subscribed);
void kezSendNodeExecutionStarted(KezCompositionState *state, const char *nodeIdentifier);
void kezSendNodeExecutionFinished(KezCompositionState *state, const char *nodeIdentifier);
/// The summary (or NULL) stays the caller's.
void kezSendInputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary);
void kezSendOutputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *dataSummary);
void kezSendPublishedOutputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool sentData,
                                        const char *dataSummary);
/// Ends the event's record: it is no longer executing.
void kezSendEventFinished(KezCompositionState *state, uint64_t eventId);
void kezSendEventDropped(KezCompositionState *state, const char *portIdentifier);

/// Observes every telemetry message as it is queued (type and JSON text), for tests; NULL removes.
typedef void (*KezTelemetryObserver)(const char *type, const char *json, void *context);
void kezSetTelemetryObserver(KezCompositionState *state, KezTelemetryObserver observer, void *context);

/// Tears down everything the runtime keeps for a runtime-state pointer (tests; the channels'
/// destructor). Contexts still set up are torn down as by kezFiniContextForTopLevelComposition.
void kezRuntimeServices_forget(void *runtimeState);

#ifdef __cplusplus
}
#endif

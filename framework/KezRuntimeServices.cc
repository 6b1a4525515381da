// The runtime services that a composition's code calls: metadata, contexts, port lookups,
// events, scheduling, node locks and telemetry.
#include "KezRuntimeServices.h"

#include <climits>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "KezHeap.h"
#include "KezRuntimeCore.h"

namespace kez::runtime {

// ---------------------------------------------------------------------------------------------
// Telemetry queue

void TelemetryQueue::push(TelemetryMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When 20000 messages are waiting, the new one is lost and the queued ones stay, so what the
    // publisher sends keeps its order. The counter is atomic because dropped() reads it without
    // the mutex.
    if (messages_.size() >= kCapacity) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    messages_.push_back(std::move(message));
  }
  // Notifying after the mutex is released lets the woken publisher take it at once instead of
  // blocking on it again.
  cv_.notify_one();
}

// Appends to whatever `out` already holds, in the order of the pushes. A timeout of 0 only
// collects what is there. The result may be empty, after a timeout or a wake().
void TelemetryQueue::popAll(std::deque<TelemetryMessage> &out, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A single wait without a condition to recheck: that is what lets wake() end it early although
  // no message came.
  if (messages_.empty() && timeoutMs > 0) cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs));
  while (!messages_.empty()) {
    out.push_back(std::move(messages_.front()));
    messages_.pop_front();
  }
}

void TelemetryQueue::wake() { cv_.notify_all(); }

// ---------------------------------------------------------------------------------------------
// Registry of cores, one per runtime-state pointer

namespace {

// Guards `registry`: lookups share it, while adding or forgetting a core takes it exclusively.
std::shared_mutex registryMutex;
std::unordered_map<const void *, Core *> registry;
// Goes up whenever a core is forgotten, which makes the cached pointers of all threads stale at
// once without having to reach into those threads.
std::atomic<uint64_t> registryGeneration{1};

// The last lookup of one thread. It counts only while the key and the generation both match, so a
// new runtime state allocated at the address of a forgotten one can't get the old core.
struct CoreCache {
  const void *key = nullptr;
  Core *core = nullptr;
  uint64_t generation = 0;
};
thread_local CoreCache coreCache;

// Shared by all compositions of the process, so ids don't repeat between them. It starts at 1
// because 0 marks a free node lock.
std::atomic<uint64_t> nextEventId{1};

// A count rather than a flag, so that nested InlineTriggerWorkers objects work: the inner one's
// destructor takes 2 down to 1 and inline running stays on.
thread_local int tlsInlineTriggerWorkers = 0;

// How many chains the calling thread runs inline, one inside the other (see
// kezReturnThreadsForChainWorker); bounded so that a long line of chains can't run the stack out.
thread_local int tlsInlineChainDepth = 0;
constexpr int kMaximumInlineChainDepth = 16;

}  // namespace

InlineTriggerWorkers::InlineTriggerWorkers() { ++tlsInlineTriggerWorkers; }
InlineTriggerWorkers::~InlineTriggerWorkers() { --tlsInlineTriggerWorkers; }
bool InlineTriggerWorkers::active() { return tlsInlineTriggerWorkers > 0; }

Core::Core() { triggerWorkersScheduled = KezDispatchGroup_create(); }

// Deletes only the vector of contexts, not the node contexts it points to; those are destroyed by
// finiContexts, which kezRuntimeServices_forget calls first.
Core::~Core() {
  delete contexts.load();
  KezDispatchGroup_release(triggerWorkersScheduled);
}

// Tries the thread's cache, then the registry under a shared lock, and only then creates under the
// exclusive lock. The pointer stays valid until kezRuntimeServices_forget is called for the same
// runtime state, so nobody may be using it at that point.
Core *getCore(const void *runtimeState) {
  // Read before the lookup on purpose. If a core is forgotten in between, the cache entry is
  // stored with the old generation and misses next time; reading it afterwards could label a
  // deleted core as current.
  uint64_t generation = registryGeneration.load(std::memory_order_acquire);
  if (coreCache.core && coreCache.key == runtimeState && coreCache.generation == generation) return coreCache.core;
  Core *core = nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(registryMutex);
    auto it = registry.find(runtimeState);
    if (it != registry.end()) core = it->second;
  }
  if (!core) {
    std::unique_lock<std::shared_mutex> lock(registryMutex);
    // Another thread may have added the core between the two locks, so the search is repeated;
    // without it two threads could work on different cores for one runtime state.
    auto it = registry.find(runtimeState);
    if (it != registry.end()) {
      core = it->second;
    } else {
      core = new Core;
      core->key = const_cast<void *>(runtimeState);
      registry.emplace(runtimeState, core);
    }
  }
  coreCache = {runtimeState, core, generation};
  return core;
}

// A null state leads to the core registered under the null key, not to a null result, so callers
// can use the returned pointer unchecked.
Core *getCore(const KezCompositionState *state) { return getCore(state ? (const void *)state->runtimeState : nullptr); }

void appendJsonString(std::string &out, const char *text) {
  if (!text) {
    out += "null";
    return;
  }
  out += '"';
  // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, don't turn negative and
  // fall under the control-character test below. They are copied unchanged.
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    unsigned char c = *p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += (char)c;
        }
    }
  }
  out += '"';
}

// A cheap hint that spares callers building JSON nobody would receive. sendTelemetry checks both
// flags again, so a stale answer costs one message at most.
bool telemetryWanted(Core *core) {
  return core->telemetryEnabled.load(std::memory_order_relaxed) || core->hasObserver.load(std::memory_order_relaxed);
}

// The observer is called first, on the sending thread, while `json` is still intact; the queue
// then takes the text over by move.
void sendTelemetry(Core *core, const char *type, std::string json) {
  if (core->hasObserver.load(std::memory_order_acquire)) {
    // The observer runs with this mutex held. Once kezSetTelemetryObserver returns, the previous
    // observer is therefore no longer being called and its context can go, but an observer must
    // not set an observer or send telemetry itself, which would lock the mutex twice.
    std::lock_guard<std::mutex> lock(core->observerMutex);
    if (core->observer) core->observer(type, json.c_str(), core->observerContext);
  }
  if (core->telemetryEnabled.load(std::memory_order_acquire)) core->telemetry.push({type, std::move(json)});
}

namespace {

// The acquire pairs with the release store in kezInitContextForTopLevelComposition, so whoever
// sees the vector also sees the finished node contexts in it. Null before the build and after the
// teardown.
std::vector<KezNodeContext *> *publishedContexts(Core *core) { return core->contexts.load(std::memory_order_acquire); }

// Copies the entry out, so that the caller can use it after the lock is gone. `entry` is left
// untouched when the result is false.
bool findPort(Core *core, const char *portIdentifier, PortEntry &entry) {
  if (!portIdentifier) return false;
  std::shared_lock<std::shared_mutex> lock(core->metadataMutex);
  auto it = core->ports.find(portIdentifier);
  if (it == core->ports.end()) return false;
  entry = it->second;
  return true;
}

// The caller must hold lockMutex. Locks are made on demand up to the index asked for: index 5 with
// two locks present grows the deque to six. Growing a deque at its end keeps references valid,
// which matters because lockSorted sleeps on a lock while other threads may add more.
Core::NodeLock &nodeLock(Core *core, unsigned long nodeIndex) {
  while (core->locks.size() <= nodeIndex) core->locks.emplace_back();
  return core->locks[nodeIndex];
}

// Node indices beyond this are taken for a caller's mistake rather than grown into.
constexpr unsigned long kMaxNodeIndex = 1u << 20;

}  // namespace

}  // namespace kez::runtime

using namespace kez::runtime;

// ---------------------------------------------------------------------------------------------
// Contexts

struct KezPortContext {
  // Owned by the port context and released with free(), so it has to come from malloc.
  void *data = nullptr;
  std::atomic<bool> event{false};
  bool isTrigger = false;
  // The queue and the semaphore exist for trigger ports only and stay null for the others.
  KezDispatchQueue triggerQueue = nullptr;
  KezDispatchSemaphore triggerSemaphore = nullptr;
  std::atomic<void *> triggerFunction{nullptr};
};

// Owns its port contexts and its instance data. A port's position in `ports` is the port index
// that PortEntry holds.
struct KezNodeContext {
  bool hasInstanceData = false;
  std::vector<KezPortContext *> ports;
  std::atomic<void *> instanceData{nullptr};
};

namespace {

// Frees everything that hangs on one node context. Without metadata, or for a port beyond the
// registered ones, no type is known, so the buffer is freed but what its value refers to is not
// released.
void destroyNodeContext(KezNodeContext *nodeContext, const NodeMetadata *metadata) {
  if (!nodeContext) return;
  for (size_t i = 0; i < nodeContext->ports.size(); ++i) {
    KezPortContext *port = nodeContext->ports[i];
    if (!port) continue;
    if (port->data) {
      if (metadata && metadata->releasePortData && i < metadata->ports.size())
        metadata->releasePortData(port->data, metadata->ports[i].typeIndex);
      // releasePortData gives up what the value in the buffer refers to; the buffer itself is
      // freed here, so the callback must leave it alone.
      free(port->data);
    }
    if (port->triggerQueue) KezDispatchQueue_release(port->triggerQueue);
    if (port->triggerSemaphore) KezDispatchSemaphore_release(port->triggerSemaphore);
    delete port;
  }
  free(nodeContext->instanceData.load());
  delete nodeContext;
}

// Takes the contexts and the metadata out of the core under the lock and destroys them after it.
// Later lookups find nothing, and a second call has nothing to do. Lookups hand out context
// pointers without holding a lock, so all users of them must have stopped before.
void finiContexts(Core *core, KezCompositionState *state) {
  (void)state;
  std::vector<KezNodeContext *> *contexts = nullptr;
  std::vector<NodeMetadata> nodes;
  {
    std::unique_lock<std::shared_mutex> lock(core->metadataMutex);
    contexts = core->contexts.exchange(nullptr, std::memory_order_acq_rel);
    // The metadata is kept in a local until the end because destroyNodeContext needs each node's
    // release function and port types.
    nodes.swap(core->nodes);
    core->ports.clear();
    core->nodeIndexByIdentifier.clear();
  }
  if (contexts) {
    // Contexts and metadata share the node index, so entry i of one belongs to entry i of the
    // other. Entries of nodes whose context could not be built are null and are skipped.
    for (size_t i = 0; i < contexts->size(); ++i) destroyNodeContext((*contexts)[i], i < nodes.size() ? &nodes[i] : nullptr);
    delete contexts;
  }
}

}  // namespace

extern "C" {

KezNodeContext *kezCreateNodeContext(bool hasInstanceData, bool isComposition, unsigned long outputEventCount) {
  (void)isComposition;
  (void)outputEventCount;
  auto *nodeContext = new KezNodeContext;
  nodeContext->hasInstanceData = hasInstanceData;
  return nodeContext;
}

// Takes `data` over. It must be null or the start of a malloc block, because malloc_usable_size
// and later free() are applied to it.
KezPortContext *kezCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName) {
  auto *port = new KezPortContext;
  port->data = data;
  // A buffer that nothing has written yet holds zeros, never garbage that a release would follow.
  if (data) memset(data, 0, malloc_usable_size(data));
  port->isTrigger = isTrigger;
  if (isTrigger) {
    port->triggerQueue = KezDispatchQueue_create(triggerQueueName ? triggerQueueName : "", KezDispatchQueueSerial);
    // With a count of 1 the semaphore lets one holder in at a time, and the first wait succeeds at
    // once.
    port->triggerSemaphore = KezDispatchSemaphore_create(1);
  }
  return port;
}

// Replaces the node's whole port list. The node context takes over the port contexts, and the
// array that carried them is freed here, so it must come from malloc and can't be used afterwards.
void kezSetNodeContextPortContexts(KezNodeContext *nodeContext, KezPortContext **portContexts,
                                   unsigned long portContextCount) {
  if (!nodeContext) {
    KEZ_LOG("Error: no node context to give %lu port contexts to.", portContextCount);
    return;
  }
  for (KezPortContext *old : nodeContext->ports) {
    if (!old) continue;
    free(old->data);
    if (old->triggerQueue) KezDispatchQueue_release(old->triggerQueue);
    if (old->triggerSemaphore) KezDispatchSemaphore_release(old->triggerSemaphore);
    delete old;
  }
  // A null array gives an empty list whatever the count says, since the end pointer then equals
  // the start.
  nodeContext->ports.assign(portContexts, portContexts + (portContexts ? portContextCount : 0));
  free(portContexts);
}

// Reads the published vector without a mutex. The result is also null, with no message, for a node
// whose context could not be built.
KezNodeContext *kezGetNodeContext(KezCompositionState *state, unsigned long nodeIndex) {
  std::vector<KezNodeContext *> *contexts = publishedContexts(getCore(state));
  if (!contexts || nodeIndex >= contexts->size()) {
    KEZ_LOG("Error: no context for node %lu.", nodeIndex);
    return nullptr;
  }
  return (*contexts)[nodeIndex];
}

KezPortContext *kezGetNodeContextPortContext(KezNodeContext *nodeContext, unsigned long portIndex) {
  if (!nodeContext || portIndex >= nodeContext->ports.size()) {
    KEZ_LOG("Error: no context for port %lu.", portIndex);
    return nullptr;
  }
  return nodeContext->ports[portIndex];
}

unsigned long kezGetNodeContextPortContextCount(KezNodeContext *nodeContext) {
  return nodeContext ? nodeContext->ports.size() : 0;
}

void *kezGetNodeContextInstanceData(KezNodeContext *nodeContext) {
  return nodeContext ? nodeContext->instanceData.load(std::memory_order_acquire) : nullptr;
}

// Takes `instanceData` over and frees the value it replaces, so both must come from malloc. Nobody
// may still be using the old pointer.
void kezSetNodeContextInstanceData(KezNodeContext *nodeContext, void *instanceData) {
  if (!nodeContext) return;
  void *old = nodeContext->instanceData.exchange(instanceData, std::memory_order_acq_rel);
  // Setting the pointer that is already there must not free it, since it stays in use.
  if (old && old != instanceData) free(old);
}

void kezResetNodeContextEvents(KezNodeContext *nodeContext) {
  if (!nodeContext) return;
  for (KezPortContext *port : nodeContext->ports)
    if (port) port->event.store(false, std::memory_order_relaxed);
}

void *kezGetPortContextData(KezPortContext *portContext) { return portContext ? portContext->data : nullptr; }

bool kezGetPortContextEvent(KezPortContext *portContext) {
  return portContext && portContext->event.load(std::memory_order_relaxed);
}

void kezSetPortContextEvent(KezPortContext *portContext, bool event) {
  if (portContext) portContext->event.store(event, std::memory_order_relaxed);
}

void *kezGetPortContextTriggerFunction(KezPortContext *portContext) {
  return portContext ? portContext->triggerFunction.load(std::memory_order_acquire) : nullptr;
}

// The release store pairs with the acquire load in the getter, so a thread that sees the function
// pointer also sees what was written before it was set.
void kezSetPortContextTriggerFunction(KezPortContext *portContext, void *triggerFunction) {
  if (portContext) portContext->triggerFunction.store(triggerFunction, std::memory_order_release);
}

KezDispatchQueue kezGetPortContextTriggerQueue(KezPortContext *portContext) {
  return portContext ? portContext->triggerQueue : nullptr;
}

KezDispatchSemaphore kezGetPortContextTriggerSemaphore(KezPortContext *portContext) {
  return portContext ? portContext->triggerSemaphore : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Metadata

void kezAddNodeMetadata(KezCompositionState *state, const char *nodeIdentifier,
                        KezCreateContextForNodeFunction compositionCreateContextForNode,
                        KezSetPortValueFunction compositionSetPortValue, KezGetPortValueFunction compositionGetPortValue,
                        KezFireTriggerPortEventFunction compositionFireTriggerPortEvent,
                        KezReleasePortDataFunction compositionReleasePortData) {
  Core *core = getCore(state);
  std::unique_lock<std::shared_mutex> lock(core->metadataMutex);
  // Indices are fixed once the contexts are built, so a late node is refused; it would have
  // metadata but no entry in `contexts`.
  if (core->contexts.load()) {
    KEZ_LOG("Error: node \"%s\" registered after the contexts were built.", nodeIdentifier ? nodeIdentifier : "");
    return;
  }
  NodeMetadata node;
  node.identifier = nodeIdentifier ? nodeIdentifier : "";
  node.createContext = compositionCreateContextForNode;
  node.setPortValue = compositionSetPortValue;
  node.getPortValue = compositionGetPortValue;
  node.fireTriggerPortEvent = compositionFireTriggerPortEvent;
  node.releasePortData = compositionReleasePortData;
  // Done before the push, while size() is still the index the node is about to get. A repeated
  // identifier keeps pointing to the first node that used it.
  core->nodeIndexByIdentifier.emplace(node.identifier, core->nodes.size());
  core->nodes.push_back(std::move(node));
}

void kezAddPortMetadata(KezCompositionState *state, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue) {
  Core *core = getCore(state);
  std::unique_lock<std::shared_mutex> lock(core->metadataMutex);
  // A port belongs to the node registered last, so each node's ports have to be registered right
  // after it and before the next node.
  if (core->nodes.empty() || core->contexts.load()) {
    KEZ_LOG("Error: port \"%s\" registered without a node to belong to.", portIdentifier ? portIdentifier : "");
    return;
  }
  NodeMetadata &node = core->nodes.back();
  PortMetadata port;
  port.identifier = portIdentifier ? portIdentifier : "";
  port.name = portName ? portName : "";
  port.typeIndex = typeIndex;
  port.initialValue = initialValue ? initialValue : "";
  // The second port of the third node gets node index 2 and port index 1. A repeated port
  // identifier overwrites the earlier entry, so lookups find the port registered last.
  core->ports[port.identifier] = {core->nodes.size() - 1, node.ports.size(), typeIndex};
  node.ports.push_back(std::move(port));
}

void kezInitContextForTopLevelComposition(KezCompositionState *state, bool isCompositionRunning,
                                          unsigned long publishedOutputPortCount) {
  (void)isCompositionRunning;
  (void)publishedOutputPortCount;
  Core *core = getCore(state);
  // A setter call that is noted under the lock and made after it. The strings are copies, so they
  // don't depend on the metadata staying in place.
  struct Initial {
    KezSetPortValueFunction setter;
    std::string identifier;
    std::string value;
  };
  std::vector<Initial> initials;
  {
    std::unique_lock<std::shared_mutex> lock(core->metadataMutex);
    if (core->contexts.load()) {
      KEZ_LOG("Error: the composition's contexts are already built.");
      return;
    }
    // One slot for each node, filled with null, so that a node without a context leaves a gap and
    // the indices of the nodes after it stay right.
    auto *contexts = new std::vector<KezNodeContext *>(core->nodes.size(), nullptr);
    for (size_t i = 0; i < core->nodes.size(); ++i) {
      NodeMetadata &node = core->nodes[i];
      // Called with metadataMutex held exclusively, so the callback can't use functions that take
      // the same mutex, such as the port lookups; that would hang.
      KezNodeContext *nodeContext = node.createContext ? node.createContext(i) : nullptr;
      if (!nodeContext) {
        KEZ_LOG("Error: no context was built for node %zu (\"%s\").", i, node.identifier.c_str());
        continue;
      }
      if (nodeContext->ports.size() != node.ports.size())
        KEZ_LOG("Error: node \"%s\" has %zu port contexts for %zu registered ports.", node.identifier.c_str(),
                nodeContext->ports.size(), node.ports.size());
      node.context = nodeContext;
      (*contexts)[i] = nodeContext;
      // Only the ports present on both sides are usable. With three contexts for five registered
      // ports, ports 3 and 4 lose their identifiers below and lookups fail instead of running past
      // the end.
      size_t n = std::min(nodeContext->ports.size(), node.ports.size());
      for (size_t p = 0; p < n; ++p)
        if (nodeContext->ports[p] && nodeContext->ports[p]->data && node.setPortValue)
          initials.push_back({node.setPortValue, node.ports[p].identifier, node.ports[p].initialValue});
      // Registered ports without a context are not reachable by identifier.
      for (size_t p = n; p < node.ports.size(); ++p) core->ports.erase(node.ports[p].identifier);
    }
    // Published before the setters run, because finding a port's buffer by identifier goes through
    // this pointer. The lock ends here too, so the setters can take metadataMutex again for their
    // lookups.
    core->contexts.store(contexts, std::memory_order_release);
  }
  // Every data buffer gets a value of its type made from its initial text; the buffer holds no
  // value yet, so nothing is released.
  for (const Initial &initial : initials)
    initial.setter(state, initial.identifier.c_str(), initial.value.c_str(), 0, 0, 0, 0, 1);
}

void kezFiniContextForTopLevelComposition(KezCompositionState *state) { finiContexts(getCore(state), state); }

// Counts the registered nodes, including those without a context. After the teardown it is 0.
unsigned long kezGetNodeCount(KezCompositionState *state) {
  Core *core = getCore(state);
  std::shared_lock<std::shared_mutex> lock(core->metadataMutex);
  return core->nodes.size();
}

// ---------------------------------------------------------------------------------------------
// Ports by identifier

void *kezGetDataForPort(KezCompositionState *state, const char *portIdentifier) {
  // Null means an unknown port, a missing context or a port that has no buffer.
  KezPortContext *port = kezGetPortContextForPort(state, portIdentifier);
  return port ? port->data : nullptr;
}

unsigned long kezGetTypeIndexForPort(KezCompositionState *state, const char *portIdentifier) {
  PortEntry entry;
  // An unknown port gives 19, the same value that PortMetadata starts out with, so the result
  // alone doesn't tell the two apart.
  return findPort(getCore(state), portIdentifier, entry) ? entry.typeIndex : 19;
}

unsigned long kezGetNodeIndexForPort(KezCompositionState *state, const char *portIdentifier) {
  PortEntry entry;
  // ULONG_MAX stands for an unknown port, because 0 is a real node index.
  return findPort(getCore(state), portIdentifier, entry) ? entry.nodeIndex : ULONG_MAX;
}

// Goes from the identifier to node and port index, and from there to the published contexts. Null
// if the port is unknown, the contexts are not built or already gone, or the node has none.
KezPortContext *kezGetPortContextForPort(KezCompositionState *state, const char *portIdentifier) {
  Core *core = getCore(state);
  PortEntry entry;
  if (!findPort(core, portIdentifier, entry)) return nullptr;
  std::vector<KezNodeContext *> *contexts = publishedContexts(core);
  if (!contexts || entry.nodeIndex >= contexts->size() || !(*contexts)[entry.nodeIndex]) return nullptr;
  KezNodeContext *nodeContext = (*contexts)[entry.nodeIndex];
  return entry.portIndex < nodeContext->ports.size() ? nodeContext->ports[entry.portIndex] : nullptr;
}

char *kezGetInputPortString(KezCompositionState *state, const char *portIdentifier, int serializationType) {
  Core *core = getCore(state);
  PortEntry entry;
  if (!findPort(core, portIdentifier, entry)) return nullptr;
  KezGetPortValueFunction getter = nullptr;
  {
    // The getter is copied under the lock and called after it, so it can look up ports itself. The
    // index is checked again since a teardown may have emptied `nodes` after findPort.
    std::shared_lock<std::shared_mutex> lock(core->metadataMutex);
    if (entry.nodeIndex < core->nodes.size()) getter = core->nodes[entry.nodeIndex].getPortValue;
  }
  return getter ? getter(state, portIdentifier, serializationType, 1) : nullptr;
}

void *kezCreatePublishedInputWorkerContext(KezCompositionState *state, const char *portIdentifier,
                                           const char *valueAsString, int isCompositionRunning) {
  auto *context = (KezPublishedInputWorkerContext *)malloc(sizeof(KezPublishedInputWorkerContext));
  if (!context) return nullptr;
  // The state and both strings are stored as pointers, not copied, so they must live until the
  // worker has used them.
  context->compositionState = state;
  context->portIdentifier = portIdentifier;
  context->valueAsString = valueAsString;
  context->isCompositionRunning = isCompositionRunning;
  return context;
}

// ---------------------------------------------------------------------------------------------
// Events

uint64_t kezGetNextEventId(KezCompositionState *) { return nextEventId.fetch_add(1, std::memory_order_relaxed); }

bool kezIsPaused(KezCompositionState *state) { return getCore(state)->paused.load(std::memory_order_acquire); }

void kezSetPaused(KezCompositionState *state, bool paused) {
  getCore(state)->paused.store(paused, std::memory_order_release);
}

// The address lies inside the core, so it is valid until the runtime state is forgotten and must
// not be freed.
KezCompositionContext *kezGetCompositionContext(KezCompositionState *state) {
  return &getCore(state)->compositionContext;
}

// Records the event twice: in `executing`, where it stays until it has finished, and in the
// hand-over queue, from which kezGetOneExecutingEvent takes it once.
void kezStartedExecutingEvent(KezCompositionContext *compositionContext, uint64_t eventId) {
  if (!compositionContext) return;
  Core *core = compositionContext->core;
  std::lock_guard<std::mutex> lock(core->eventMutex);
  core->executing.insert(eventId);
  core->startedForHandOver.push_back(eventId);
}

// Doesn't join the hand-over queue, so no one can pick this event up. Its mark in `spunOff` makes
// kezReturnThreadsForTriggerWorker end it.
void kezSpunOffExecutingEvent(KezCompositionContext *compositionContext, uint64_t eventId) {
  if (!compositionContext) return;
  Core *core = compositionContext->core;
  std::lock_guard<std::mutex> lock(core->eventMutex);
  core->executing.insert(eventId);
  core->spunOff.insert(eventId);
}

// Hands out started events in the order they started, each one once: after starts of 7 and 8 the
// first call gives 7 and the second 8. The event goes on counting as executing.
uint64_t kezGetOneExecutingEvent(KezCompositionContext *compositionContext) {
  if (compositionContext) {
    Core *core = compositionContext->core;
    std::lock_guard<std::mutex> lock(core->eventMutex);
    if (!core->startedForHandOver.empty()) {
      uint64_t eventId = core->startedForHandOver.front();
      core->startedForHandOver.pop_front();
      return eventId;
    }
  }
  KEZ_LOG("Error: no started event is waiting to be handed over; using a new event id.");
  return kezGetNextEventId(nullptr);
}

bool kezIsEventExecuting(KezCompositionContext *compositionContext, uint64_t eventId) {
  if (!compositionContext) return false;
  Core *core = compositionContext->core;
  std::lock_guard<std::mutex> lock(core->eventMutex);
  return core->executing.count(eventId) != 0;
}

static bool liveEditQuery(KezCompositionState *state, const char *nodeIdentifier, bool adding) {
  Core *core = getCore(state);
  // Exclusive although it looks like a query, because the answer flips `instanceMade`.
  std::unique_lock<std::shared_mutex> lock(core->metadataMutex);
  auto it = core->nodeIndexByIdentifier.find(nodeIdentifier ? nodeIdentifier : "");
  if (it == core->nodeIndexByIdentifier.end()) {
    KEZ_LOG("Error: no node \"%s\" is registered.", nodeIdentifier ? nodeIdentifier : "");
    return false;
  }
  NodeMetadata &node = core->nodes[it->second];
  // For a fresh node the first question about adding gives true and marks the instance as made,
  // and a second one gives false. A question about removing gives true only after that and clears
  // the mark again, so adding and removing alternate.
  if (node.instanceMade == adding) return false;
  node.instanceMade = adding;
  return true;
}

bool kezIsNodeBeingAddedOrReplaced(KezCompositionState *state, const char *nodeIdentifier,
                                   struct json_object **nodeReplacementData) {
  (void)nodeReplacementData;
  return liveEditQuery(state, nodeIdentifier, true);
}

bool kezIsNodeBeingRemovedOrReplaced(KezCompositionState *state, const char *nodeIdentifier,
                                     struct json_object **nodeReplacementData) {
  (void)nodeReplacementData;
  return liveEditQuery(state, nodeIdentifier, false);
}

KezDispatchGroup kezGetTriggerWorkersScheduled(KezCompositionState *state) {
  return getCore(state)->triggerWorkersScheduled;
}

// The record takes over both copies, which kezFreeTriggerWorkerContext frees along with it, so
// they must come from malloc. If null is returned, they still belong to the caller.
void *kezCreateTriggerWorkerContext(KezCompositionState *state, void *dataCopy, uint64_t *eventIdCopy) {
  auto *context = (KezTriggerWorkerContext *)malloc(sizeof(KezTriggerWorkerContext));
  if (!context) return nullptr;
  context->compositionState = state;
  context->dataCopy = dataCopy;
  context->eventIdCopy = eventIdCopy;
  return context;
}

void kezFreeTriggerWorkerContext(void *context) {
  if (!context) return;
  auto *record = (KezTriggerWorkerContext *)context;
  free(record->dataCopy);
  free(record->eventIdCopy);
  free(record);
}

// ---------------------------------------------------------------------------------------------
// Scheduling

static void runOn(KezDispatchQueue queue, void *context, KezWorkerFunction worker) {
  // A missing worker is dropped silently, and a missing queue means the global one.
  if (!worker) return;
  KezDispatch_async_f(queue ? queue : KezDispatch_getGlobalQueue(), context, worker);
}

void kezScheduleTriggerWorker(KezCompositionState *state, KezDispatchQueue queue, void *context,
                              KezWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded,
                              uint64_t eventId, unsigned long chainCount) {
  (void)minThreadsNeeded;
  (void)maxThreadsNeeded;
  (void)chainCount;
  Core *core = getCore(state);
  if (!queue) KEZ_LOG("Error: trigger worker for event %llu scheduled without a queue.", (unsigned long long)eventId);
  {
    std::lock_guard<std::mutex> lock(core->scheduleMutex);
    // Set before the worker is handed on, since the worker may finish on another thread before
    // this function returns. The mark keeps the event's record alive until the trigger passes its
    // threads to a chain or returns them.
    core->scheduled[eventId].triggerHeld = true;
  }
  // Inline only if this thread is already running a block of that very queue. The queue is serial
  // and busy with that block, so the worker still runs alone on it; it merely goes ahead of the
  // waiting blocks.
  if (queue && worker && InlineTriggerWorkers::active() && KezDispatch_getCurrentQueue() == queue) {
    worker(context);
    return;
  }
  runOn(queue, context, worker);
}

// Starts the chain at once if all the chains it depends on have returned, and otherwise parks it
// for kezReturnThreadsForChainWorker. Chain 2 with upstream 0 and 1 is parked while only 0 has
// returned, and starts when 1 returns. A chain without upstream is always ready.
void kezScheduleChainWorker(KezCompositionState *state, KezDispatchQueue queue, void *context,
                            KezWorkerFunction worker, int minThreadsNeeded, int maxThreadsNeeded, uint64_t eventId,
                            unsigned long chainIndex, unsigned long *upstreamChainIndices,
                            unsigned long upstreamChainIndicesCount) {
  (void)minThreadsNeeded;
  (void)maxThreadsNeeded;
  Core *core = getCore(state);
  std::vector<unsigned long> upstream;
  if (upstreamChainIndices) upstream.assign(upstreamChainIndices, upstreamChainIndices + upstreamChainIndicesCount);
  // The index array is taken over from the caller and must come from malloc.
  free(upstreamChainIndices);
  bool ready;
  {
    std::lock_guard<std::mutex> lock(core->scheduleMutex);
    Core::EventThreads &event = core->scheduled[eventId];
    // A parked chain counts as active too, so the event's record can't be erased while chains are
    // still waiting in it.
    ++event.active;
    // Checked under the same lock as the parking. Otherwise the last upstream chain could return
    // between the two steps, and nobody would ever start this one.
    ready = std::all_of(upstream.begin(), upstream.end(),
                        [&](unsigned long index) { return event.returned.count(index) != 0; });
    if (!ready) {
      // The caller may release the queue before the chain gets to run, so the parked entry holds a
      // reference of its own, given back once the chain has been handed on or run.
      if (queue) KezDispatchQueue_retain(queue);
      event.parked.push_back({queue, context, worker, chainIndex, std::move(upstream)});
    }
  }
  if (ready) runOn(queue, context, worker);
}

// Turns the trigger's hold into an active chain in one step under the lock, so that the event
// never looks idle in between and its record survives.
void kezGrantThreadsToChain(KezCompositionState *state, int minThreadsNeeded, int maxThreadsNeeded,
                            uint64_t eventId, unsigned long chainIndex) {
  (void)minThreadsNeeded;
  (void)maxThreadsNeeded;
  (void)chainIndex;
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->scheduleMutex);
  Core::EventThreads &event = core->scheduled[eventId];
  ++event.active;
  event.triggerHeld = false;
}

// Ends one chain, finds the parked chains that were waiting for it, and starts them after the lock
// is released, since a worker that runs inline calls back into these functions. Each call must
// match one chain that was scheduled or granted.
void kezReturnThreadsForChainWorker(KezCompositionState *state, uint64_t eventId, unsigned long chainIndex) {
  Core *core = getCore(state);
  std::vector<Core::PendingChain> ready;
  {
    std::lock_guard<std::mutex> lock(core->scheduleMutex);
    auto it = core->scheduled.find(eventId);
    // Checked before the decrement: `active` is unsigned and would wrap around from 0.
    if (it == core->scheduled.end() || it->second.active == 0) {
      KEZ_LOG("Error: chain %lu of event %llu returned threads it was not given.", chainIndex,
              (unsigned long long)eventId);
      return;
    }
    Core::EventThreads &event = it->second;
    // Has to come before the scan below, which looks for this index among the returned ones.
    event.returned.insert(chainIndex);
    --event.active;
    for (auto p = event.parked.begin(); p != event.parked.end();) {
      bool upstreamDone = std::all_of(p->upstream.begin(), p->upstream.end(),
                                      [&](unsigned long index) { return event.returned.count(index) != 0; });
      if (upstreamDone) {
        // Moved out before the erase, which destroys the entry and gives the iterator of the next
        // one.
        ready.push_back(std::move(*p));
        p = event.parked.erase(p);
      } else {
        ++p;
      }
    }
    // Erasing also drops the set of returned chains, so it waits until no chain is active and the
    // trigger holds nothing. `event` refers into the erased record and can't be used after this.
    if (event.active == 0 && !event.triggerHeld) core->scheduled.erase(it);
  }
  // The thread that returns is done with its chain. Rather than hand every chain it made ready to
  // another worker and go idle, it runs one of them itself, when that chain is to run on the
  // global queue this thread already serves; the others go to the pool first, so they run in
  // parallel as before.
  Core::PendingChain *inlineChain = nullptr;
  // An inline chain returns its own threads before it ends, so a line of chains nests calls to
  // this function. From depth 16 on, all ready chains go to the pool, and the counting starts
  // afresh on the threads there.
  if (!ready.empty() && tlsInlineChainDepth < kMaximumInlineChainDepth) {
    KezDispatchQueue global = KezDispatch_getGlobalQueue();
    Core::PendingChain &last = ready.back();
    // Only a chain meant for the global queue qualifies, and only on a thread that serves it; a
    // chain for a serial queue run here would escape that queue's ordering.
    if (last.worker && (last.queue ? last.queue : global) == global && KezDispatch_getCurrentQueue() == global)
      inlineChain = &last;
  }
  // With three ready chains the first two are queued here and the third runs below. Running it
  // first would hold the other two back until it was done.
  for (Core::PendingChain &chain : ready) {
    if (&chain == inlineChain) continue;
    runOn(chain.queue, chain.context, chain.worker);
    if (chain.queue) KezDispatchQueue_release(chain.queue);
  }
  if (inlineChain) {
    ++tlsInlineChainDepth;
    inlineChain->worker(inlineChain->context);
    --tlsInlineChainDepth;
    // Released only after the worker has returned, so the queue reference lasts as long as the
    // chain runs.
    if (inlineChain->queue) KezDispatchQueue_release(inlineChain->queue);
  }
}

// Gives up the trigger's hold. Chains of the event may still be active; the record then stays, and
// the last of them to return erases it.
void kezReturnThreadsForTriggerWorker(KezCompositionState *state, uint64_t eventId) {
  Core *core = getCore(state);
  {
    std::lock_guard<std::mutex> lock(core->scheduleMutex);
    auto it = core->scheduled.find(eventId);
    // The record may already be gone, if the trigger granted its threads to a chain that has since
    // returned, so its absence is no error.
    if (it != core->scheduled.end()) {
      it->second.triggerHeld = false;
      if (it->second.active == 0) core->scheduled.erase(it);
    }
  }
  // A spun-off event ends when its trigger worker is done.
  std::lock_guard<std::mutex> lock(core->eventMutex);
  // Only spun-off events end here. The others stay in `executing` until kezSendEventFinished.
  if (core->spunOff.erase(eventId)) core->executing.erase(eventId);
}

// Events that still have a held trigger or an active or parked chain; 0 once all threads have been
// returned.
unsigned long kezGetScheduledEventCount(KezCompositionState *state) {
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->scheduleMutex);
  return core->scheduled.size();
}

// ---------------------------------------------------------------------------------------------
// Node locks

static void lockSorted(Core *core, const std::vector<unsigned long> &sorted, uint64_t eventId) {
  // Takes the nodes one after the other and keeps those it has while it waits for the next.
  // Ascending order means that two events that claim overlapping nodes in one call each can't wait
  // for one another in a circle. Claims spread over several calls have no such protection.
  std::unique_lock<std::mutex> lock(core->lockMutex);
  for (unsigned long nodeIndex : sorted) {
    Core::NodeLock &node = nodeLock(core, nodeIndex);
    if (node.owner == eventId) continue;  // already held by this event: a re-claim is free
    // Tickets make each node's lock first come, first served: even when the node is free, a
    // newcomer waits behind those already in line.
    uint64_t ticket = ++core->nextTicket;
    node.waiting.push_back(ticket);
    // The wait releases lockMutex, so other nodes can be locked and unlocked meanwhile. A wake-up
    // counts only for the ticket in front and only while the node has no owner.
    node.cv.wait(lock, [&] { return node.owner == 0 && node.waiting.front() == ticket; });
    node.waiting.pop_front();
    node.owner = eventId;
  }
}

// An owner of 0 means unlocked, so an event id of 0 would take a node without marking it as held.
// A new id is used instead.
static uint64_t checkedEventId(uint64_t eventId) {
  if (eventId != 0) return eventId;
  KEZ_LOG("Error: node claimed with event id 0; using a new event id.");
  return kezGetNextEventId(nullptr);
}

// Waits until the node is free, unless this event has it already. Claims are not counted: after
// two claims by the same event, one unlock frees the node.
void kezLockNode(KezCompositionState *state, unsigned long nodeIndex, uint64_t eventId) {
  if (nodeIndex > kMaxNodeIndex) {
    KEZ_LOG("Error: node index %lu is out of range.", nodeIndex);
    return;
  }
  lockSorted(getCore(state), {nodeIndex}, checkedEventId(eventId));
}

// Sorts the nodes and removes repeats before locking, so 4, 2, 4 becomes 2, 4. Returns when all of
// them are held.
void kezLockNodes(KezCompositionState *state, const unsigned long *nodeIndices, unsigned long nodeCount,
                  uint64_t eventId) {
  if (!nodeIndices || nodeCount == 0) return;
  std::vector<unsigned long> sorted(nodeIndices, nodeIndices + nodeCount);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // The last index is the largest after sorting, so one test covers them all. A bad index refuses
  // the whole request, and no node is locked.
  if (sorted.back() > kMaxNodeIndex) {
    KEZ_LOG("Error: node index %lu is out of range.", sorted.back());
    return;
  }
  lockSorted(getCore(state), sorted, checkedEventId(eventId));
}

// Frees the node whichever event holds it; the caller's event is not compared with the owner.
void kezUnlockNode(KezCompositionState *state, unsigned long nodeIndex) {
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->lockMutex);
  if (nodeIndex >= core->locks.size() || core->locks[nodeIndex].owner == 0) {
    KEZ_LOG("Error: node %lu unlocked while it was not locked.", nodeIndex);
    return;
  }
  Core::NodeLock &node = core->locks[nodeIndex];
  node.owner = 0;
  // All waiters are woken because they share one condition variable and only the one with the
  // front ticket can go on; waking a single one might pick another, which would go back to sleep.
  if (!node.waiting.empty()) node.cv.notify_all();
}

void kezUnlockNodes(KezCompositionState *state, const unsigned long *nodeIndices, unsigned long nodeCount) {
  if (!nodeIndices) return;
  // One lock and unlock for each index. A repeated index is not removed here as it is in
  // kezLockNodes, and its second unlock logs an error.
  for (unsigned long i = 0; i < nodeCount; ++i) kezUnlockNode(state, nodeIndices[i]);
}

// The id of the event that holds the node, or 0 if it is free or was never locked. Other threads
// may change it right after the call.
uint64_t kezGetNodeLockHolder(KezCompositionState *state, unsigned long nodeIndex) {
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->lockMutex);
  return nodeIndex < core->locks.size() ? core->locks[nodeIndex].owner : 0;
}

// ---------------------------------------------------------------------------------------------
// Telemetry

bool kezShouldSendPortDataTelemetry(KezCompositionState *state, const char *portIdentifier) {
  Core *core = getCore(state);
  // The flag answers the common case of no subscriptions without taking the mutex.
  if (!portIdentifier || !core->anySubscribed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(core->subscriptionMutex);
  return core->subscribedPorts.count(portIdentifier) != 0;
}

void kezSetPortDataTelemetry(KezCompositionState *state, const char *portIdentifier, bool subscribed) {
  if (!portIdentifier) return;
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->subscriptionMutex);
  if (subscribed)
    core->subscribedPorts.insert(portIdentifier);
  else
    core->subscribedPorts.erase(portIdentifier);
  // Recomputed from the set under the mutex, so that repeated subscriptions or removals of the
  // same port can't throw the flag off.
  core->anySubscribed.store(!core->subscribedPorts.empty(), std::memory_order_release);
}

// Builds a message with a single field, such as {"node":"a"}. `key` goes in without escaping, so
// it must be plain text; `value` is escaped and may be null.
static void sendNamed(KezCompositionState *state, const char *type, const char *key, const char *value) {
  Core *core = getCore(state);
  if (!telemetryWanted(core)) return;
  std::string json = "{\"";
  json += key;
  json += "\":";
  appendJsonString(json, value);
  json += '}';
  sendTelemetry(core, type, std::move(json));
}

static void sendPort(KezCompositionState *state, const char *type, const char *portIdentifier, const bool *event,
                     bool data, const char *summary) {
  // `event` is a pointer so that it has three cases: true, false, and null, which leaves the field
  // out as published output ports do.
  Core *core = getCore(state);
  if (!telemetryWanted(core)) return;
  std::string json = "{\"port\":";
  appendJsonString(json, portIdentifier);
  if (event) json += *event ? ",\"event\":true" : ",\"event\":false";
  json += data ? ",\"data\":true" : ",\"data\":false";
  json += ",\"summary\":";
  appendJsonString(json, summary);
  json += '}';
  sendTelemetry(core, type, std::move(json));
}

void kezSendNodeExecutionStarted(KezCompositionState *state, const char *nodeIdentifier) {
  sendNamed(state, "nodeExecutionStarted", "node", nodeIdentifier);
}

void kezSendNodeExecutionFinished(KezCompositionState *state, const char *nodeIdentifier) {
  sendNamed(state, "nodeExecutionFinished", "node", nodeIdentifier);
}

void kezSendInputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool receivedEvent,
                              bool receivedData, const char *dataSummary) {
  sendPort(state, "inputPortUpdated", portIdentifier, &receivedEvent, receivedData, dataSummary);
}

void kezSendOutputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool sentEvent,
                               bool sentData, const char *dataSummary) {
  sendPort(state, "outputPortUpdated", portIdentifier, &sentEvent, sentData, dataSummary);
}

void kezSendPublishedOutputPortsUpdated(KezCompositionState *state, const char *portIdentifier, bool sentData,
                                        const char *dataSummary) {
  // The null leaves out the "event" field, so the JSON goes from "port" straight to "data".
  sendPort(state, "publishedOutputPortUpdated", portIdentifier, nullptr, sentData, dataSummary);
}

// Removes the event from all three records, whether or not anyone wants telemetry, and only then
// reports it. When the message goes out, kezIsEventExecuting already gives false.
void kezSendEventFinished(KezCompositionState *state, uint64_t eventId) {
  Core *core = getCore(state);
  {
    std::lock_guard<std::mutex> lock(core->eventMutex);
    core->executing.erase(eventId);
    core->spunOff.erase(eventId);
    // A started event that finishes before it was handed over (a trigger worker that never
    // asked for it) must not be handed to a later one.
    auto it = std::find(core->startedForHandOver.begin(), core->startedForHandOver.end(), eventId);
    if (it != core->startedForHandOver.end()) core->startedForHandOver.erase(it);
  }
  if (!telemetryWanted(core)) return;
  sendTelemetry(core, "eventFinished", "{\"eventId\":" + std::to_string(eventId) + "}");
}

void kezSendEventDropped(KezCompositionState *state, const char *portIdentifier) {
  sendNamed(state, "eventDropped", "port", portIdentifier);
}

// Both the function and its context change under the mutex, so a sender never sees one without the
// other. A null observer switches observing off.
void kezSetTelemetryObserver(KezCompositionState *state, KezTelemetryObserver observer, void *context) {
  Core *core = getCore(state);
  std::lock_guard<std::mutex> lock(core->observerMutex);
  core->observer = observer;
  core->observerContext = context;
  core->hasObserver.store(observer != nullptr, std::memory_order_release);
}

// Drops everything kept for a runtime state; an unknown one is ignored. No thread may still be
// using its core, contexts or node locks. A later call with the same pointer starts over with a
// new, empty core.
void kezRuntimeServices_forget(void *runtimeState) {
  Core *core = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(registryMutex);
    auto it = registry.find(runtimeState);
    if (it == registry.end()) return;
    core = it->second;
    registry.erase(it);
    // Raised while the registry is still locked and before the core is deleted, so that later
    // lookups on other threads bypass their cached pointer.
    registryGeneration.fetch_add(1, std::memory_order_acq_rel);
  }
  if (core->contexts.load()) {
    KezCompositionState *state = kezCreateCompositionState(runtimeState, "Top");
    finiContexts(core, state);
    kezFreeCompositionState(state);
  }
  // Comes last, after finiContexts has used the core to reach the node contexts and their
  // metadata.
  delete core;
}

}  // extern "C"

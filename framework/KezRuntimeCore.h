#pragma once
/**
 * Internal to libKezHeap: what the runtime keeps for one runtime-state pointer, shared by the
 * runtime services (KezRuntimeServices.cc) and the runner channels (KezRuntimeChannels.cc).
 */
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KezRuntimeServices.h"

namespace kez::runtime {

/// A queued telemetry message: its type and its JSON text.
struct TelemetryMessage {
  std::string type;
  std::string json;
};

/// The bounded queue between event threads (which only append) and the publisher thread.
class TelemetryQueue {
 public:
  static constexpr size_t kCapacity = 20000;
  /// Appends unless the queue is full (then the message is counted as dropped). Never waits for
  /// the consumer.
  void push(TelemetryMessage message);
  /// Waits up to `timeoutMs` for messages and moves them all into `out`.
  void popAll(std::deque<TelemetryMessage> &out, int timeoutMs);
  void wake();
  size_t dropped() const { return dropped_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<TelemetryMessage> messages_;
  std::atomic<size_t> dropped_{0};
};

struct PortMetadata {
  std::string identifier;
  std::string name;
  unsigned long typeIndex = 19;
  std::string initialValue;
};

struct NodeMetadata {
  std::string identifier;
  KezCreateContextForNodeFunction createContext = nullptr;
  KezSetPortValueFunction setPortValue = nullptr;
  KezGetPortValueFunction getPortValue = nullptr;
  KezFireTriggerPortEventFunction fireTriggerPortEvent = nullptr;
  KezReleasePortDataFunction releasePortData = nullptr;
  std::vector<PortMetadata> ports;
  KezNodeContext *context = nullptr;
  bool instanceMade = false;
};

struct PortEntry {
  unsigned long nodeIndex;
  unsigned long portIndex;
  unsigned long typeIndex;
};

struct Core;

}  // namespace kez::runtime

struct KezCompositionContext {
  kez::runtime::Core *core;
};

namespace kez::runtime {

struct Core {
  void *key = nullptr;

  // Metadata and contexts. `metadataMutex` guards `nodes` and `ports`; `contexts` is published
  // once built and read without the mutex on the hot path.
  std::shared_mutex metadataMutex;
  std::vector<NodeMetadata> nodes;
  std::unordered_map<std::string, PortEntry> ports;
  std::unordered_map<std::string, unsigned long> nodeIndexByIdentifier;
  std::atomic<std::vector<KezNodeContext *> *> contexts{nullptr};

  // Node locks.
  struct NodeLock {
    uint64_t owner = 0;
    std::deque<uint64_t> waiting;
    std::condition_variable cv;
  };
  std::mutex lockMutex;
  std::deque<NodeLock> locks;
  uint64_t nextTicket = 0;

  // Executing-event records.
  std::mutex eventMutex;
  std::deque<uint64_t> startedForHandOver;
  std::unordered_set<uint64_t> executing;
  std::unordered_set<uint64_t> spunOff;

  // Thread bookkeeping of scheduled events.
  struct PendingChain {
    KezDispatchQueue queue;
    void *context;
    KezWorkerFunction worker;
    unsigned long chainIndex;
    std::vector<unsigned long> upstream;
  };
  struct EventThreads {
    std::unordered_set<unsigned long> returned;
    std::vector<PendingChain> parked;
    unsigned long active = 0;
    bool triggerHeld = false;
  };
  std::mutex scheduleMutex;
  std::unordered_map<uint64_t, EventThreads> scheduled;

  std::atomic<bool> paused{false};
  KezDispatchGroup triggerWorkersScheduled = nullptr;
  KezCompositionContext compositionContext{this};

  // Telemetry.
  std::mutex subscriptionMutex;
  std::unordered_set<std::string> subscribedPorts;
  std::atomic<bool> anySubscribed{false};
  std::atomic<bool> telemetryEnabled{false};
  TelemetryQueue telemetry;
  std::mutex observerMutex;
  KezTelemetryObserver observer = nullptr;
  void *observerContext = nullptr;
  std::atomic<bool> hasObserver{false};

  Core();
  ~Core();
};

/// The record for a runtime-state pointer, made on first use.
Core *getCore(const void *runtimeState);
Core *getCore(const KezCompositionState *state);
/// Queues a telemetry message (when telemetry is enabled or an observer is set).
void sendTelemetry(Core *core, const char *type, std::string json);
bool telemetryWanted(Core *core);
/// While one of these lives on a thread that runs a block on a trigger's serial queue, a
/// trigger worker scheduled onto that same queue from that thread runs at once, inline, still on
/// the queue, instead of after the blocks already waiting there. The control channel's
/// published-input fire uses it: its worker must not queue up behind a published-input set that
/// waits for a node the fire already holds.
class InlineTriggerWorkers {
 public:
  InlineTriggerWorkers();
  ~InlineTriggerWorkers();
  InlineTriggerWorkers(const InlineTriggerWorkers &) = delete;
  InlineTriggerWorkers &operator=(const InlineTriggerWorkers &) = delete;
  static bool active();
};

/// Appends `text` as a JSON string (quoted and escaped), or null for NULL.
void appendJsonString(std::string &out, const char *text);

}  // namespace kez::runtime

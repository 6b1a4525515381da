#pragma once
/**
 * Dispatch queues, groups, semaphores, once and timers over std::thread.
 *
 * Serial queues run one block at a time in submission order; concurrent queues (and the
 * global queue) run blocks on a shared elastic pool of worker threads that grows when every
 * worker is busy, so a blocked block cannot starve the others. Barriers on a concurrent queue
 * wait for the blocks before them and hold back the blocks after them. The main queue is
 * drained on the main thread by KezDispatch_drainMainQueue (called from the event loop).
 *
 * All objects are reference counted (retain/release); a queue stays alive while it has
 * pending blocks. Times are absolute nanoseconds on CLOCK_MONOTONIC.
 */
#include <cstdint>
#include <functional>
#include <mutex>

typedef struct KezDispatchQueue_s *KezDispatchQueue;
typedef struct KezDispatchGroup_s *KezDispatchGroup;
typedef struct KezDispatchSemaphore_s *KezDispatchSemaphore;
typedef struct KezDispatchTimer_s *KezDispatchTimer;
typedef std::function<void()> KezDispatchBlock;
typedef void (*KezDispatchFunction)(void *context);
typedef std::once_flag KezDispatchOnce;

typedef int64_t KezDispatchTime;
constexpr KezDispatchTime KEZ_DISPATCH_TIME_NOW = 0;
constexpr KezDispatchTime KEZ_DISPATCH_TIME_FOREVER = INT64_MAX;
/// `when` (KEZ_DISPATCH_TIME_NOW for the current time) plus a delta in nanoseconds.
KezDispatchTime KezDispatch_time(KezDispatchTime when, int64_t deltaNanoseconds);

enum KezDispatchQueueAttribute {
  KezDispatchQueueSerial = 0,
  KezDispatchQueueConcurrent = 1,
  KezDispatchQueueSerialInteractive = 2,  ///< serial, with a dedicated thread of its own
};

KezDispatchQueue KezDispatchQueue_create(const char *label, KezDispatchQueueAttribute attribute);
void KezDispatchQueue_retain(KezDispatchQueue queue);
void KezDispatchQueue_release(KezDispatchQueue queue);
const char *KezDispatchQueue_getLabel(KezDispatchQueue queue);
/// The process's main queue (never released).
KezDispatchQueue KezDispatch_getMainQueue(void);
/// The shared concurrent queue.
KezDispatchQueue KezDispatch_getGlobalQueue(void);
/// The queue whose block the calling thread is running, or NULL.
KezDispatchQueue KezDispatch_getCurrentQueue(void);
bool KezDispatch_isMainThread(void);

void KezDispatch_async(KezDispatchQueue queue, KezDispatchBlock block);
void KezDispatch_async_f(KezDispatchQueue queue, void *context, KezDispatchFunction work);
/// Runs the block on the queue and waits for it. A sync onto the queue the caller is running on
/// (or, for the main queue, from the main thread) would never return: it logs an "Error:" line,
/// does not run the block and returns false.
bool KezDispatch_sync(KezDispatchQueue queue, KezDispatchBlock block);
bool KezDispatch_sync_f(KezDispatchQueue queue, void *context, KezDispatchFunction work);
void KezDispatch_barrierAsync(KezDispatchQueue queue, KezDispatchBlock block);
bool KezDispatch_barrierSync(KezDispatchQueue queue, KezDispatchBlock block);
void KezDispatch_after(KezDispatchTime when, KezDispatchQueue queue, KezDispatchBlock block);
void KezDispatch_once(KezDispatchOnce *predicate, KezDispatchBlock block);

KezDispatchGroup KezDispatchGroup_create(void);
void KezDispatchGroup_retain(KezDispatchGroup group);
void KezDispatchGroup_release(KezDispatchGroup group);
void KezDispatchGroup_enter(KezDispatchGroup group);
void KezDispatchGroup_leave(KezDispatchGroup group);
void KezDispatchGroup_async(KezDispatchGroup group, KezDispatchQueue queue, KezDispatchBlock block);
/// True when the group emptied before the deadline.
bool KezDispatchGroup_wait(KezDispatchGroup group, KezDispatchTime deadline);
void KezDispatchGroup_notify(KezDispatchGroup group, KezDispatchQueue queue, KezDispatchBlock block);

KezDispatchSemaphore KezDispatchSemaphore_create(long value);
void KezDispatchSemaphore_retain(KezDispatchSemaphore semaphore);
void KezDispatchSemaphore_release(KezDispatchSemaphore semaphore);
/// True when the semaphore was taken before the deadline.
bool KezDispatchSemaphore_wait(KezDispatchSemaphore semaphore, KezDispatchTime deadline);
void KezDispatchSemaphore_signal(KezDispatchSemaphore semaphore);

/// A timer that runs the handler on the queue first at `start`, then every `intervalNanoseconds`
/// (0 for once). Timers start resumed.
KezDispatchTimer KezDispatchTimer_create(KezDispatchQueue queue, KezDispatchTime start,
                                         int64_t intervalNanoseconds, KezDispatchBlock handler);
/// Stops the timer; when called from outside the handler, waits until a running handler returns.
void KezDispatchTimer_cancel(KezDispatchTimer timer);
void KezDispatchTimer_release(KezDispatchTimer timer);

/// Runs the main queue's pending blocks on the calling (main) thread; when none is pending,
/// waits up to `timeoutSeconds` for one. Returns the number of blocks run.
size_t KezDispatch_drainMainQueue(double timeoutSeconds);
/// Called (from any thread) whenever a block is added to the main queue, so that an event loop
/// waiting elsewhere (on window-system events) can wake up.
void KezDispatch_setMainQueueWakeHandler(void (*handler)(void));

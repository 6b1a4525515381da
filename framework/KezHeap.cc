// Reference-counted heap registration and the log.
//
// The registry is split into shards by pointer so that threads working on different values
// rarely meet on a lock. The release that brings a count to 0 erases the entry under the lock
// and calls the free function after the lock is dropped, so a free function may itself release
// other values.
#include "KezHeap.h"

#include <execinfo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Counts references to pointers that callers register, and turns log calls into single lines on
// standard error that observers also receive. Registration stores an entry in the shard chosen by
// hashing the pointer; retain, release and the queries hash it again to reach the same entry and
// read or change it under that shard's lock. Misuse such as a double registration or an extra
// release is reported through the log half, where messages are formatted, written under one lock
// and then handed to observers under another. Both halves keep their state in objects created on
// first use.
struct Entry {
  KezDeallocateFunction deallocate = nullptr;
  int referenceCount = 0;
  bool singleton = false;
  // The three strings are kept as pointers, not copied, so they must outlive the entry. The
  // registration macros pass literals and `__func__`, which do.
  const char *file = nullptr;
  unsigned int line = 0;
  const char *func = nullptr;
  const char *name = nullptr;
};

constexpr size_t kShardCount = 64;

struct Shard {
  std::mutex mutex;
  std::unordered_map<const void *, Entry> entries;
};

struct Registry {
  Shard shards[kShardCount];
  std::atomic<size_t> liveCount{0};
};

// Never destroyed: values may be released by other threads while the process exits.
Registry &registry() {
  static Registry *r = new Registry;
  return *r;
}

Shard &shardFor(const void *p) {
  uintptr_t v = (uintptr_t)p;
  v ^= v >> 17;
  // The multiplication carries the low bits of the pointer up into the top six, which pick the
  // shard. Shifting right by 58 leaves 0 to 63, so each of the 64 shards can be reached.
  v *= 0x9E3779B97F4A7C15ULL;
  return registry().shards[(v >> 58) % kShardCount];
}

// Returns a pointer into `path` itself: "framework/KezHeap.cc" gives "KezHeap.cc", and a path
// without a slash comes back whole.
const char *baseName(const char *path) {
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int registerImpl(const void *p, KezDeallocateFunction deallocate, bool singleton, const char *file, unsigned int line,
                 const char *func, const char *name) {
  if (!p) return -1;
  Shard &shard = shardFor(p);
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    Entry entry;
    entry.deallocate = deallocate;
    entry.singleton = singleton;
    entry.file = file;
    entry.line = line;
    entry.func = func;
    entry.name = name;
    // `emplace` leaves an existing entry untouched, so the first free function and source location
    // stay in force.
    auto result = shard.entries.emplace(p, entry);
    if (result.second) {
      if (!singleton) registry().liveCount.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    if (singleton && result.first->second.singleton) return 0;  // a singleton made known again
  }
  // Logged after the shard lock is dropped: an observer may call back into the heap functions, and
  // locking the same non-recursive mutex again would deadlock.
  KezLog(file, line, func, "Error: %p (%s) is already registered; the new registration is ignored.", p,
         name ? name : "");
  return -1;
}

// --- the log ---

struct Observer {
  KezLogObserver function;
  void *context;
};

struct LogState {
  std::mutex writeMutex;
  // Recursive so that an observer can add or remove observers from inside its own call.
  std::recursive_mutex observerMutex;
  std::vector<Observer> observers;
  std::atomic<size_t> observerCount{0};
};

LogState &logState() {
  static LogState *s = new LogState;
  return *s;
}

// Set while this thread is calling observers. A message logged by an observer is still written to
// standard error but not delivered, which would otherwise recurse without end.
thread_local bool tlsInObserver = false;

double monotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

const double moduleLoadTime = monotonicSeconds();

}  // namespace

extern "C" {

int KezRegisterF(const void *heapPointer, KezDeallocateFunction deallocate, const char *file, unsigned int linenumber,
                 const char *func, const char *pointerName) {
  return registerImpl(heapPointer, deallocate, false, file, linenumber, func, pointerName);
}

int KezRegisterSingletonF(const void *heapPointer, const char *file, unsigned int linenumber, const char *func,
                          const char *pointerName) {
  return registerImpl(heapPointer, nullptr, true, file, linenumber, func, pointerName);
}

// The caller must know that the value is still alive, for example by holding a reference. After
// the last release the entry is gone, and the address may already belong to another value.
int KezRetain(const void *heapPointer) {
  if (!heapPointer) return -1;
  Shard &shard = shardFor(heapPointer);
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.entries.find(heapPointer);
    if (it != shard.entries.end()) {
      if (it->second.singleton) return 1;
      return ++it->second.referenceCount;
    }
  }
  KEZ_LOG("Error: KezRetain of %p, which is not registered (never registered, or already freed).", heapPointer);
  return -1;
}

// Decides the outcome under the lock and acts on it afterwards. A value retained twice goes from 2
// to 1 (Counted), then to 0 (Freed). A value registered but never retained is at 0, so releasing
// it is an Underflow: it is logged and the value stays registered.
int KezRelease(const void *heapPointer) {
  if (!heapPointer) return -1;
  Shard &shard = shardFor(heapPointer);
  enum { NotRegistered, Underflow, Counted, Freed } outcome;
  KezDeallocateFunction deallocate = nullptr;
  Entry entry;
  int count = 0;
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.entries.find(heapPointer);
    if (it == shard.entries.end()) {
      outcome = NotRegistered;
    } else if (it->second.singleton) {
      return 1;
    } else if (it->second.referenceCount <= 0) {
      outcome = Underflow;
      // Copied because another thread may erase the entry once the lock is dropped.
      entry = it->second;
    } else if ((count = --it->second.referenceCount) > 0) {
      outcome = Counted;
    } else {
      outcome = Freed;
      deallocate = it->second.deallocate;
      // The entry must go before the free function runs: freed memory can be handed out again at
      // once, and registering the new value at that address would collide with the old entry.
      shard.entries.erase(it);
      registry().liveCount.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  switch (outcome) {
    case NotRegistered:
      KEZ_LOG("Error: KezRelease of %p, which is not registered (never registered, or already freed).", heapPointer);
      return -1;
    case Underflow:
      KezLog(entry.file, entry.line, entry.func, "Error: KezRelease of %p (%s) whose reference count is already 0.",
             heapPointer, entry.name ? entry.name : "");
      return -1;
    case Counted:
      return count;
    case Freed:
      if (deallocate) deallocate((void *)heapPointer);
      return 0;
  }
  return -1;
}

bool KezHeap_isRegistered(const void *heapPointer) {
  if (!heapPointer) return false;
  Shard &shard = shardFor(heapPointer);
  std::lock_guard<std::mutex> lock(shard.mutex);
  return shard.entries.count(heapPointer) != 0;
}

int KezHeap_getReferenceCount(const void *heapPointer) {
  if (!heapPointer) return -1;
  Shard &shard = shardFor(heapPointer);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.entries.find(heapPointer);
  if (it == shard.entries.end()) return -1;
  // A singleton's stored count stays 0, so 1 is reported, matching what retain and release return
  // for it.
  return it->second.singleton ? 1 : it->second.referenceCount;
}

size_t KezHeap_getLiveCount(void) { return registry().liveCount.load(std::memory_order_relaxed); }

void KezLogv(const char *file, unsigned int linenumber, const char *function, const char *format, va_list args) {
  if (!format) return;
  va_list copy;
  // Formatting consumes a `va_list`, so the first attempt uses a copy and leaves `args` for a
  // second pass.
  va_copy(copy, args);
  char small[1024];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string message;
  if (n < 0) {
    message = format;
  } else if ((size_t)n < sizeof small) {
    message.assign(small, (size_t)n);
  } else {
    // One extra character makes room for the terminator, which the last resize cuts off again.
    message.resize((size_t)n + 1);
    vsnprintf(message.data(), message.size(), format, args);
    message.resize((size_t)n);
  }
  // One line per message.
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // Trailing newlines are already gone, so "a\nb\n" becomes "a b".
  std::replace(message.begin(), message.end(), '\n', ' ');

  char threadName[32] = "";
  pthread_getname_np(pthread_self(), threadName, sizeof threadName);
  char prefix[256];
  // A very long function name is cut at the prefix's 256 bytes; the message is appended separately
  // and keeps its full length.
  snprintf(prefix, sizeof prefix, "%12.6f [%ld %s] %s:%u %s() ", KezLogGetElapsedTime(), (long)syscall(SYS_gettid),
           threadName, baseName(file), linenumber, function ? function : "");
  std::string line = prefix + message + "\n";

  LogState &state = logState();
  {
    std::lock_guard<std::mutex> lock(state.writeMutex);
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
      // `write` may accept only part of the line, so the loop goes on from the rest while the lock
      // keeps other threads' lines out. An error drops the remainder.
      ssize_t written = write(STDERR_FILENO, p, left);
      if (written <= 0) break;
      p += written;
      left -= (size_t)written;
    }
  }

  // The counter spares threads the observer lock when nobody listens.
  if (state.observerCount.load(std::memory_order_acquire) == 0 || tlsInObserver) return;
  std::lock_guard<std::recursive_mutex> lock(state.observerMutex);
  tlsInObserver = true;
  // Iterates over a copy because an observer may change the list. The lock is held throughout, so
  // a removal on another thread returns only after the running calls have ended.
  std::vector<Observer> observers = state.observers;
  for (const Observer &o : observers) o.function(message.c_str(), o.context);
  tlsInObserver = false;
}

void KezLog(const char *file, unsigned int linenumber, const char *function, const char *format, ...) {
  va_list args;
  va_start(args, format);
  KezLogv(file, linenumber, function, format, args);
  va_end(args);
}

void KezLog_backtrace(void) {
  void *frames[64];
  int count = backtrace(frames, 64);
  char **symbols = backtrace_symbols(frames, count);
  // Starts at 1 to leave out this function's own frame.
  for (int i = 1; i < count; ++i)
    KEZ_LOG("  %2d %s", i, symbols ? symbols[i] : "?");
  free(symbols);
}

void KezLog_addObserver(KezLogObserver observer, void *context) {
  if (!observer) return;
  LogState &state = logState();
  std::lock_guard<std::recursive_mutex> lock(state.observerMutex);
  // Duplicates are kept: a pair added twice is called twice per message, and one removal takes out
  // both.
  state.observers.push_back({observer, context});
  state.observerCount.store(state.observers.size(), std::memory_order_release);
}

void KezLog_removeObserver(KezLogObserver observer, void *context) {
  LogState &state = logState();
  std::lock_guard<std::recursive_mutex> lock(state.observerMutex);
  auto &v = state.observers;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Observer &o) { return o.function == observer && o.context == context; }),
          v.end());
  state.observerCount.store(v.size(), std::memory_order_release);
}

bool KezIsDebugEnabled(void) {
  static const bool enabled = [] {
    const char *v = getenv("KEZ_DEBUG");
    return v && strcmp(v, "1") == 0;
  }();
  return enabled;
}

double KezLogGetTime(void) { return monotonicSeconds(); }

double KezLogGetElapsedTime(void) { return monotonicSeconds() - moduleLoadTime; }

}  // extern "C"

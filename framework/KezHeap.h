#pragma once
/**
 * libKezHeap: reference-counted heap registration and the log.
 *
 * Heap values are registered once with a free function and a reference count of 0;
 * `KezRetain` and `KezRelease` count references from any thread, and the release that
 * brings the count back to 0 calls the free function. Singletons are registered without one
 * and are never freed. A NULL pointer does nothing. Retaining or releasing a pointer that is
 * not registered (or was already freed) logs an "Error:" line and changes nothing.
 *
 * The event loop, the composition-state stack and the runtime state are declared in
 * KezEventLoop.h and KezRuntime.h.
 */
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KezDeallocateFunction)(void *);

/// Registers a heap value with a reference count of 0. Returns 0, or -1 when the pointer is
/// NULL or already registered (logged as an error; the value keeps its first registration).
int KezRegisterF(const void *heapPointer, KezDeallocateFunction deallocate, const char *file,
                 unsigned int linenumber, const char *func, const char *pointerName);
/// Registers a value that reference counting never frees.
int KezRegisterSingletonF(const void *heapPointer, const char *file, unsigned int linenumber,
                          const char *func, const char *pointerName);
/// Adds one reference; returns the new count, or -1 for NULL or an unregistered pointer.
int KezRetain(const void *heapPointer);
/// Removes one reference; returns the new count (0 when freed), or -1 for NULL, an unregistered
/// pointer or a count already at 0.
int KezRelease(const void *heapPointer);

#define KezRegister(heapPointer, deallocate) \
  KezRegisterF((heapPointer), (deallocate), __FILE__, __LINE__, __func__, #heapPointer)
#define KezRegisterSingleton(heapPointer) \
  KezRegisterSingletonF((heapPointer), __FILE__, __LINE__, __func__, #heapPointer)

/// Whether the pointer is a live registered value (singletons included).
bool KezHeap_isRegistered(const void *heapPointer);
/// The reference count of a live registered value, or -1 when it is not registered.
int KezHeap_getReferenceCount(const void *heapPointer);
/// The number of live registered values that are not singletons. Tests compare it before and
/// after to find leaks.
size_t KezHeap_getLiveCount(void);

/// Records one message. One line per call, on standard error, with the time, the thread and the
/// source location.
void KezLog(const char *file, unsigned int linenumber, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void KezLogv(const char *file, unsigned int linenumber, const char *function, const char *format, va_list args);
#define KEZ_LOG(...) KezLog(__FILE__, __LINE__, __func__, __VA_ARGS__)

/// Logs the calling thread's stack.
void KezLog_backtrace(void);

/// Observers see every message after it is formatted (tests, the telemetry channel).
typedef void (*KezLogObserver)(const char *message, void *context);
void KezLog_addObserver(KezLogObserver observer, void *context);
void KezLog_removeObserver(KezLogObserver observer, void *context);

/// True when the environment variable KEZ_DEBUG is "1" (read once).
bool KezIsDebugEnabled(void);
/// Seconds on the monotonic clock.
double KezLogGetTime(void);
/// Seconds since the module was loaded.
double KezLogGetElapsedTime(void);

#ifdef __cplusplus
}
#endif

#pragma once
// Instance records of the stateful node classes: a zeroed heap block registered with `free`.
#include <cstdlib>
#include <new>
#include <type_traits>

#include "KezHeap.h"

/// A new record of T (trivially destructible: `free` is its deallocator), value-initialised and
/// then set up by the caller, registered under `name` with a reference count of 0. NULL when the
/// allocation fails.
template <typename T>
T *kezNodeMakeInstance(const char *file, unsigned int line, const char *function, const char *name) {
  static_assert(std::is_trivially_destructible_v<T>, "instances are freed with free()");
  void *block = calloc(1, sizeof(T));
  if (!block) return nullptr;
  T *instance = new (block) T{};
  KezRegisterF(instance, free, file, line, function, name);
  return instance;
}

#define KEZ_NODE_MAKE_INSTANCE(T, name) kezNodeMakeInstance<T>(__FILE__, __LINE__, __func__, name)

/// The record in an instance-data cell, or NULL.
template <typename T>
T *kezNodeInstance(void **cell) {
  return cell ? static_cast<T *>(*cell) : nullptr;
}

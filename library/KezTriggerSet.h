#pragma once
/**
 * KezTriggerSet<T>: the trigger functions of one kind of event, fired together with a value.
 *
 * Event sources that serve any number of listeners (files dragged onto a window, screens being
 * connected or disconnected) keep their listeners' trigger functions in a trigger set. Every
 * operation runs synchronously on the set's own serial queue (labelled "KezTriggerSet"), so
 * listeners may register from their own threads while the source fires from another, and the
 * caller waits until the work is done:
 * - a function added or removed while a `fire` runs takes effect for the next `fire`;
 * - `fire` returns once every trigger function has returned.
 *
 * Functions are kept in an ordered set (by function pointer), so each is present at most once and
 * `fire` calls them in that order.
 *
 * A trigger function must not add, remove, fire or count on the set that is calling it: it runs
 * on that set's queue already. The dispatch layer refuses such a nested synchronous call (it logs
 * an "Error:" line); the nested operation then does nothing and `size` answers -1.
 */
#include <set>

#include "KezDispatch.h"

template <typename T>
class KezTriggerSet {
 public:
  typedef void (*Trigger)(T);

  KezTriggerSet() : queue_(KezDispatchQueue_create("KezTriggerSet", KezDispatchQueueSerial)) {}
  ~KezTriggerSet() { KezDispatchQueue_release(queue_); }

  KezTriggerSet(const KezTriggerSet &) = delete;
  KezTriggerSet &operator=(const KezTriggerSet &) = delete;

  /// Inserts the function; adding one that is already there (or NULL) changes nothing.
  void addTrigger(Trigger trigger) {
    if (!trigger) return;
    KezDispatch_sync(queue_, [&] { triggers_.insert(trigger); });
  }

  /// Erases the function; removing one that is not there changes nothing.
  void removeTrigger(Trigger trigger) {
    KezDispatch_sync(queue_, [&] { triggers_.erase(trigger); });
  }

  /// Calls every function of the set with the value, one after another, in the set's order.
  void fire(T value) {
    KezDispatch_sync(queue_, [&] {
      for (Trigger trigger : triggers_) trigger(value);
    });
  }

  /// The number of distinct functions in the set (-1 when called from one of its own triggers).
  int size() {
    int count = -1;
    KezDispatch_sync(queue_, [&] { count = static_cast<int>(triggers_.size()); });
    return count;
  }

 private:
  KezDispatchQueue queue_;
  std::set<Trigger> triggers_;
};

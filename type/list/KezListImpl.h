/*
 * Stores reference-counted values in a vector behind an opaque handle and offers creation, access,
 * editing, sorting, comparison, JSON and summaries over it. Element behaviour comes in through an
 * Ops table, so the same code serves plain numbers and values with heap parts. A stored value is
 * retained on its way in and released on its way out, while values read from a list are handed
 * over without an extra retain. Callers address items by 1-based index; insertAt and removeAt work
 * on 0-based slots, which the wrappers around them compute. Functions that build a list pass its
 * destroy callback on to create, which registers the new block.
 */
#pragma once
// The list template's implementation, shared by every generated list module (KezList_<T>.cc).
// A list is a registered heap block holding a std::vector of T; the generated module binds the
// element type's functions into an Ops table and forwards each C entry point here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "KezHeap.h"
#include "KezTypeCommon.h"

// The shuffle passes both bounds as usable slots and indexes with the result unchecked, so the
// answer must lie within them, ends included.
extern "C" long long KezInteger_random(long long minimum, long long maximum);

namespace kez::list {

// The functions take T by value, so retain and release act on what the value refers to, not on the
// slot in the vector.
template <class T>
struct Ops {
  // Must accept NULL: getValue calls it that way to obtain a default element, and a JSON null in
  // an array arrives as NULL too.
  T (*makeFromJson)(struct json_object *);
  struct json_object *(*getJson)(T);
  char *(*getSummary)(T);
  void (*retain)(T);
  void (*release)(T);
  // The sort tests this pointer before using it, but areEqual and removeDuplicates call it
  // directly, so they need an element type that has equality.
  bool (*areEqual)(T, T);                         // NULL where the element type has no equality
  bool (*isLessThan)(T, T);                       // NULL where it has no order
  struct json_object *(*getInterprocessJson)(T);  // NULL where it has no interprocess form
};

template <class T>
struct Storage {
  std::vector<T> items;
};

// The handle carries no type information, so T must be the type the list was created with; the
// cast cannot detect a mismatch.
template <class T>
inline Storage<T> *storage(void *list) {
  return static_cast<Storage<T> *>(list);
}

// The 0-based slot for a 1-based index under the clamping rules: 0 acts as 1, past the end as
// the last item. The list must not be empty.
inline size_t clampIndex(uint64_t index, size_t count) {
  // With three items, index 0 gives slot 0, index 2 gives slot 1 and index 9 gives slot 2.
  if (index == 0) return 0;
  if (index > count) return count - 1;
  return (size_t)(index - 1);
}

template <class T>
void *create(KezDeallocateFunction destroy, const char *func, const char *name) {
  auto *s = new Storage<T>;
  KezRegisterF(s, destroy, "type/list/KezList", __LINE__, func, name);
  return s;
}

template <class T>
void destroy(void *list, const Ops<T> &ops) {
  auto *s = storage<T>(list);
  if (!s) return;
  // Each item leaves the vector before its release runs, so the list never holds a value that has
  // already been released. Zero values left by setValue's growth come through here as well, so
  // release must accept them.
  while (!s->items.empty()) {
    T value = s->items.back();
    s->items.pop_back();
    ops.release(value);
  }
  delete s;
}

template <class T>
void *createWithCount(uint64_t count, T value, const Ops<T> &ops, KezDeallocateFunction destroyFn, const char *func) {
  void *list = create<T>(destroyFn, func, "l");
  auto *s = storage<T>(list);
  try {
    // Reserving first makes an impossible count throw before anything is retained; the error is
    // logged and the caller gets an empty list, not NULL.
    s->items.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      ops.retain(value);
      s->items.push_back(value);
    }
  } catch (const std::exception &) {
    KEZ_LOG("Error: couldn't make a list of %llu items.", (unsigned long long)count);
  }
  return list;
}

template <class T>
void *copy(void *list, const Ops<T> &ops, KezDeallocateFunction destroyFn, const char *func) {
  if (!list) return nullptr;
  void *newList = create<T>(destroyFn, func, "newList");
  auto *s = storage<T>(newList);
  // Copies the element values only; the retains that follow let both lists share the elements'
  // heap parts and release them independently.
  s->items = storage<T>(list)->items;
  for (T &value : s->items) ops.retain(value);
  return newList;
}

template <class T>
uint64_t getCount(void *list) {
  return list ? storage<T>(list)->items.size() : 0;
}

template <class T>
T getValue(void *list, uint64_t index, const Ops<T> &ops) {
  if (!list || storage<T>(list)->items.empty()) return ops.makeFromJson(nullptr);
  auto &items = storage<T>(list)->items;
  return items[clampIndex(index, items.size())];
}

// The pointer goes straight into the vector's storage, so an insertion, a removal or a growing
// setValue can invalidate it.
template <class T>
T *getData(void *list) {
  if (!list || storage<T>(list)->items.empty()) return nullptr;
  return storage<T>(list)->items.data();
}

template <class T>
void foreach(void *list, const std::function<bool(T)> &block) {
  if (!list || !block) return;
  auto &items = storage<T>(list)->items;
  // The size is read again on each pass, so the loop ends correctly if the block shortens the
  // list.
  for (size_t i = 0; i < items.size(); ++i)
    if (!block(items[i])) break;
}

template <class T>
void insertAt(void *list, T value, size_t position, const Ops<T> &ops) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  ops.retain(value);
  if (position > items.size()) position = items.size();
  items.insert(items.begin() + (ptrdiff_t)position, value);
}

// With three items, index 2 gives position 1, between the first and second items, and index 4
// gives position 3, which appends.
template <class T>
void insertValue(void *list, T value, uint64_t index, const Ops<T> &ops) {
  if (!list) return;
  size_t count = storage<T>(list)->items.size();
  // Index 0 inserts at the front; an index up to the count inserts before that item;
  // past the end appends.
  size_t position = index == 0 ? 0 : (index <= count ? (size_t)(index - 1) : count);
  insertAt(list, value, position, ops);
}

template <class T>
void setValue(void *list, T value, uint64_t index, bool expandListIfNeeded, const Ops<T> &ops) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  // With three items, index 7 grows the list to seven: slots 3 to 5 hold zero values and slot 6
  // the new one. An empty list with index 0 grows to one item.
  if (expandListIfNeeded && (index > items.size() || items.empty())) {
    uint64_t newCount = std::max<uint64_t>(index, 1);
    try {
      items.resize((size_t)newCount, T{});  // the new slots hold zero values, not retained
    } catch (const std::exception &) {
      KEZ_LOG("Error: couldn't grow a list to %llu items.", (unsigned long long)newCount);
      return;
    }
    ops.retain(value);
    items[(size_t)newCount - 1] = value;
    return;
  }
  if (items.empty()) return;
  size_t slot = clampIndex(index, items.size());
  // Retain comes before the release of the old value, so storing the value a slot already holds
  // cannot drop its last reference in between.
  ops.retain(value);
  T old = items[slot];
  items[slot] = value;
  ops.release(old);
}

template <class T>
void exchangeValues(void *list, uint64_t indexA, uint64_t indexB) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  if (items.empty()) return;
  // Both indexes are clamped. The list holds the same items afterwards, so no retain or release is
  // needed.
  std::swap(items[clampIndex(indexA, items.size())], items[clampIndex(indexB, items.size())]);
}

// Heap sort: unstable, O(n log n), and it stays within bounds whatever the comparison answers.
template <class T>
void heapSort(T *a, size_t n, bool (*less)(T, T)) {
  auto siftDown = [&](size_t root, size_t end) {
    while (true) {
      size_t child = 2 * root + 1;
      if (child >= end) return;
      // Picks the larger child, so that the swap below leaves the parent not less than either
      // child.
      if (child + 1 < end && less(a[child], a[child + 1])) ++child;
      if (!less(a[root], a[child])) return;
      std::swap(a[root], a[child]);
      root = child;
    }
  };
  if (n < 2) return;
  // Slots from n / 2 on have no children, so building the heap starts just before them. For {3, 1,
  // 2} only slot 0 is sifted.
  for (size_t i = n / 2; i-- > 0;) siftDown(i, n);
  for (size_t end = n - 1; end > 0; --end) {
    // The largest remaining item moves to the end and the heap shrinks by one: {3, 1, 2} becomes
    // {2, 1, 3}, then {1, 2, 3}.
    std::swap(a[0], a[end]);
    siftDown(0, end);
  }
}

// Items that are not equal to themselves (a NaN real, a point with a NaN component) have no
// place in the order; they are moved, in their order, behind the sorted items.
template <class T>
void sort(void *list, const Ops<T> &ops) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  if (items.size() < 2) return;
  // For {3, NaN, 1} the partition gives {3, 1, NaN} and only the first two are sorted. Without an
  // equality function all items count as ordered.
  auto ordered = std::stable_partition(items.begin(), items.end(),
                                       [&](const T &v) { return !ops.areEqual || ops.areEqual(v, v); });
  heapSort(items.data(), (size_t)(ordered - items.begin()), ops.isLessThan);
}

template <class T>
void shuffle(void *list, double chaos) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  if (items.empty()) return;
  if (!(chaos > 0)) chaos = 0;  // NaN counts as 0
  if (chaos > 1) chaos = 1;
  // Chaos sets how many leading slots get a random partner from themselves onward: ten items at
  // 0.25 give 2.5, so slots 0, 1 and 2 are swapped. At 1 the whole list is shuffled.
  double n = (double)items.size() * chaos;
  for (size_t i = 0; (double)i < n; ++i) {
    long long j = KezInteger_random((long long)i, (long long)items.size() - 1);
    std::swap(items[i], items[(size_t)j]);
  }
}

template <class T>
void reverse(void *list) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  std::reverse(items.begin(), items.end());
}

// Does not check the list or the slot; callers must pass a list that has that slot.
template <class T>
void removeAt(void *list, size_t slot, const Ops<T> &ops) {
  auto &items = storage<T>(list)->items;
  T value = items[slot];
  items.erase(items.begin() + (ptrdiff_t)slot);
  ops.release(value);
}

template <class T>
void removeFirstValue(void *list, const Ops<T> &ops) {
  if (list && !storage<T>(list)->items.empty()) removeAt(list, 0, ops);
}

template <class T>
void removeLastValue(void *list, const Ops<T> &ops) {
  if (list && !storage<T>(list)->items.empty()) removeAt(list, storage<T>(list)->items.size() - 1, ops);
}

template <class T>
void removeValue(void *list, uint64_t index, const Ops<T> &ops) {
  if (!list) return;
  size_t count = storage<T>(list)->items.size();
  // Unlike getValue and setValue, an index outside the list is ignored, not clamped, so a wrong
  // index removes nothing.
  if (index == 0 || index > count) return;
  removeAt(list, (size_t)(index - 1), ops);
}

template <class T>
void removeAll(void *list, const Ops<T> &ops) {
  if (!list) return;
  auto &items = storage<T>(list)->items;
  while (!items.empty()) {
    T value = items.back();
    items.pop_back();
    ops.release(value);
  }
}

template <class T>
void *subset(void *list, int64_t start, int64_t itemCount, const Ops<T> &ops, KezDeallocateFunction destroyFn,
             const char *func) {
  if (!list) return nullptr;
  auto &items = storage<T>(list)->items;
  if (items.empty()) return nullptr;
  // Positions start .. start + itemCount - 1, clipped to 1 .. count (computed without overflow).
  __int128 first = std::max<__int128>(start, 1);
  // Start -1 with four items covers positions -1 to 2, which clips to items 1 and 2. A range that
  // misses the list, or a count of zero or less, gives NULL and not an empty list.
  __int128 last = std::min<__int128>((__int128)start + itemCount - 1, (__int128)items.size());
  if (first > last) return nullptr;
  void *newList = create<T>(destroyFn, func, "newList");
  auto &out = storage<T>(newList)->items;
  for (__int128 p = first; p <= last; ++p) {
    T value = items[(size_t)(p - 1)];
    ops.retain(value);
    out.push_back(value);
  }
  return newList;
}

// Keeps the first of each group of equal items in order, so {2, 1, 2, 3, 1} gives {2, 1, 3}. Each
// item is compared with those already kept, so the time grows with the square of the count. An
// item unequal to itself is kept every time.
template <class T>
void *removeDuplicates(void *list, const Ops<T> &ops, KezDeallocateFunction destroyFn, const char *func) {
  if (!list || storage<T>(list)->items.empty()) return nullptr;
  void *newList = create<T>(destroyFn, func, "newList");
  auto &out = storage<T>(newList)->items;
  for (const T &candidate : storage<T>(list)->items) {
    bool seen = false;
    for (const T &kept : out)
      if (ops.areEqual(candidate, kept)) {
        seen = true;
        break;
      }
    if (seen) continue;
    ops.retain(candidate);
    out.push_back(candidate);
  }
  return newList;
}

template <class T>
bool areEqual(void *a, void *b, const Ops<T> &ops) {
  // A list equals itself without a look at its items, even when it holds a NaN.
  if (a == b) return true;
  if (!a || !b) return false;
  auto &x = storage<T>(a)->items;
  auto &y = storage<T>(b)->items;
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (!ops.areEqual(x[i], y[i])) return false;
  return true;
}

template <class T>
bool isLessThan(void *a, void *b, const Ops<T> &ops) {
  // NULL sorts before any list, and two NULLs are not less than each other.
  if (!a || !b) return !a && b;
  auto &x = storage<T>(a)->items;
  auto &y = storage<T>(b)->items;
  // Length decides before content, so {9} is less than {1, 2}. Lists of equal length are decided
  // by the first pair that differs.
  if (x.size() != y.size()) return x.size() < y.size();
  for (size_t i = 0; i < x.size(); ++i) {
    if (ops.isLessThan(x[i], y[i])) return true;
    if (ops.isLessThan(y[i], x[i])) return false;
  }
  return false;
}

template <class T>
void *makeFromJson(struct json_object *json, const Ops<T> &ops, KezDeallocateFunction destroyFn, const char *func) {
  if (!json) return nullptr;
  void *list = create<T>(destroyFn, func, "l");
  // JSON that is present but not an array gives an empty list, whereas NULL gives NULL.
  if (json_object_get_type(json) != json_type_array) return list;
  size_t count = json_object_array_length(json);
  auto &items = storage<T>(list)->items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    T value = ops.makeFromJson(json_object_array_get_idx(json, i));
    ops.retain(value);
    items.push_back(value);
  }
  return list;
}

template <class T>
struct json_object *getJson(void *list, const Ops<T> &ops) {
  if (!list) return nullptr;
  struct json_object *array = json_object_new_array();
  // The array takes over the reference to each element's JSON, so the caller releases only the
  // array.
  for (const T &value : storage<T>(list)->items) json_object_array_add(array, ops.getJson(value));
  return array;
}

// A NULL list gives an empty array here, where getJson gives NULL.
template <class T>
struct json_object *getInterprocessJson(void *list, const Ops<T> &ops) {
  struct json_object *array = json_object_new_array();
  if (list)
    for (const T &value : storage<T>(list)->items) json_object_array_add(array, ops.getInterprocessJson(value));
  return array;
}

// The caller frees the returned text.
template <class T>
char *getSummary(void *list, const Ops<T> &ops) {
  size_t count = getCount<T>(list);
  if (count == 0) return strdup("Empty list");
  auto &items = storage<T>(list)->items;
  std::string text = "List containing " + std::to_string(count) + " item" + (count == 1 ? "" : "s") + ": <ul>";
  size_t shown = 0, totalLength = 0;
  for (size_t i = 0; i < count; ++i) {
    char *summary = ops.getSummary(items[i]);
    const char *s = summary ? summary : "";
    size_t length = strlen(s);
    bool hasNonSpace = false;
    // A summary that is empty or only spaces becomes a non-breaking space, so its list entry stays
    // visible.
    for (size_t k = 0; k < length && !hasNonSpace; ++k) hasNonSpace = s[k] != ' ';
    if (hasNonSpace)
      text.append("<li>").append(s).append("</li>");
    else
      text.append("<li>&nbsp;</li>");
    free(summary);
    ++shown;
    totalLength += length;
    // The item that crosses the limit is still shown whole: with three summaries of 250 bytes, the
    // second brings the total to 500 and an ellipsis stands for the third.
    if (shown == 20 || totalLength > 400) break;
  }
  if (shown < count) text.append("<li>…</li>");
  text.append("</ul>");
  return strdup(text.c_str());
}

}  // namespace kez::list

// The text-image cache: an ordered map from (text, font class) to image and corners, aged by a
// one-second timer.
#include "KezImageTextCache.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "KezDispatch.h"
#include "KezHeap.h"

namespace {

/// Negative, zero or positive as a is below, equal to or above b; NaN equals NaN and follows
/// every number.
int compareNumbers(double a, double b) {
  const bool aNan = std::isnan(a), bNan = std::isnan(b);
  // With one NaN, the number sorts first: (NaN, 3) gives 1 and (3, NaN) gives -1. Left to the
  // plain comparisons below, NaN would look equal to all numbers at once, which would break the
  // ordering the map relies on.
  if (aNan || bNan) return aNan == bNan ? 0 : aNan ? 1 : -1;
  return a < b ? -1 : b < a ? 1 : 0;
}

int compareFontClasses(const KezFontClass &a, const KezFontClass &b) {
  // A missing name and an empty name both leave "" in fontName, so only this flag tells the two
  // apart.
  if (a.hasFontName != b.hasFontName) return a.hasFontName ? 1 : -1;
  if (int c = a.fontName.compare(b.fontName)) return c;
  if (int c = compareNumbers(a.font.pointSize, b.font.pointSize)) return c;
  if (a.font.underline != b.font.underline) return a.font.underline < b.font.underline ? -1 : 1;
  const float ac[4] = {a.font.color.r, a.font.color.g, a.font.color.b, a.font.color.a};
  const float bc[4] = {b.font.color.r, b.font.color.g, b.font.color.b, b.font.color.a};
  for (int i = 0; i < 4; ++i)
    if (int c = compareNumbers(ac[i], bc[i])) return c;
  if (a.font.alignment != b.font.alignment) return a.font.alignment < b.font.alignment ? -1 : 1;
  if (int c = compareNumbers(a.font.characterSpacing, b.font.characterSpacing)) return c;
  if (int c = compareNumbers(a.font.lineSpacing, b.font.lineSpacing)) return c;
  if (int c = compareNumbers(a.backingScaleFactor, b.backingScaleFactor)) return c;
  if (int c = compareNumbers(a.verticalScale, b.verticalScale)) return c;
  if (int c = compareNumbers(a.rotation, b.rotation)) return c;
  return compareNumbers(a.wrapWidth, b.wrapWidth);
}

// The stored form of a key. It owns copies of the text and the font name, so it doesn't depend on
// the caller's strings after an insertion.
struct Key {
  std::string text;
  KezFontClass fontClass;
};

/// A key to look up, without copying the text.
struct KeyView {
  std::string_view text;
  const KezFontClass &fontClass;
};

struct KeyLess {
  // This typedef lets find accept a KeyView, so a lookup builds no std::string. The three
  // overloads all go through less, because the map would miss entries if stored keys and views
  // were ordered differently.
  typedef void is_transparent;
  // std::string_view compares bytes as unsigned values, a proper prefix first.
  static bool less(std::string_view aText, const KezFontClass &a, std::string_view bText, const KezFontClass &b) {
    if (int c = aText.compare(bText)) return c < 0;
    return compareFontClasses(a, b) < 0;
  }
  bool operator()(const Key &a, const Key &b) const { return less(a.text, a.fontClass, b.text, b.fontClass); }
  bool operator()(const Key &a, const KeyView &b) const { return less(a.text, a.fontClass, b.text, b.fontClass); }
  bool operator()(const KeyView &a, const Key &b) const { return less(a.text, a.fontClass, b.text, b.fontClass); }
};

// One cached image. The entry holds one reference to it, taken in KezImageTextCache_insert and
// released after the entry has left the map.
struct Entry {
  KezImage image = nullptr;
  KezPoint2d corners[4];
  double lastUse = 0;
};

typedef std::map<Key, Entry, KeyLess> Map;

// File-static state. The lock and the map are made once and never destroyed, so that a late
// call from another thread during exit finds a valid (empty, torn-down) cache.
std::mutex *cacheLock = nullptr;
Map *cache = nullptr;
KezDispatchTimer cacheTimer = nullptr;
// Set under the lock by KezImageTextCache_fini and not cleared again; from then on insertions are
// refused, so the map stays empty.
bool tornDown = false;
std::once_flag initOnce;

Key makeKey(const char *text, const KezFontClass &fontClass) { return Key{text ? text : "", fontClass}; }
KeyView viewKey(const char *text, const KezFontClass &fontClass) {
  // NULL becomes an empty view, as makeKey turns it into an empty string, so NULL and "" reach the
  // same entry. A string_view must not be built from a null char pointer.
  return KeyView{text ? std::string_view(text) : std::string_view(), fontClass};
}

// Callers collect the images under the lock and call this after leaving it, so freeing them
// doesn't hold up lookups on other threads.
void releaseAll(std::vector<KezImage> &images) {
  for (KezImage image : images) KezRelease(image);
  images.clear();
}

/// Hooks the cache into process start and exit.
struct StaticHooks {
  StaticHooks() { KezImageTextCache_preinit(); }
  // Runs at process exit. It does nothing if the cache was not made or has already been torn down.
  ~StaticHooks() { KezImageTextCache_fini(); }
} staticHooks;

}  // namespace

KezFontClass KezFontClass_make(KezFont font, float backingScaleFactor, float verticalScale, float rotation,
                               float wrapWidth) {
  KezFontClass c;
  c.hasFontName = font.fontName != nullptr;
  c.fontName = font.fontName ? font.fontName : "";
  c.font = font;
  // The caller's pointer is dropped because a stored key may outlive that string; comparisons read
  // the copy in fontName.
  c.font.fontName = nullptr;
  c.backingScaleFactor = backingScaleFactor;
  c.verticalScale = verticalScale;
  c.rotation = rotation;
  c.wrapWidth = wrapWidth;
  return c;
}

bool KezFontClass_isLessThan(const KezFontClass &a, const KezFontClass &b) { return compareFontClasses(a, b) < 0; }

void KezImageTextCache_preinit() { cacheTimer = nullptr; }

void KezImageTextCache_init() {
  // Threads that arrive during the first call wait here until it is done. The timer comes last
  // because its tick uses the lock and the map.
  std::call_once(initOnce, [] {
    cacheLock = new std::mutex;
    cache = new Map;
    cacheTimer = KezDispatchTimer_create(KezDispatch_getGlobalQueue(), KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 0),
                                         1000000000, [] { KezImageTextCache_cleanup(); });
  });
}

KezImage KezImageTextCache_lookup(const char *text, const KezFontClass &fontClass, KezPoint2d *corners) {
  if (!cacheLock) return nullptr;
  std::lock_guard<std::mutex> lock(*cacheLock);
  // After teardown the map is empty, so this misses without a test of tornDown.
  auto found = cache->find(viewKey(text, fontClass));
  if (found == cache->end()) return nullptr;
  if (corners) memcpy(corners, found->second.corners, sizeof found->second.corners);
  found->second.lastUse = KezLogGetTime();
  return found->second.image;
}

KezImage KezImageTextCache_insert(const char *text, const KezFontClass &fontClass, KezImage image,
                                  const KezPoint2d corners[4], KezPoint2d *cornersOut) {
  if (!image) return nullptr;
  KezImage result = nullptr;
  // Stays true in three cases: the cache was not made, it is torn down, or the key already has an
  // entry.
  bool lost = true;
  if (cacheLock) {
    std::lock_guard<std::mutex> lock(*cacheLock);
    if (!tornDown) {
      Key key = makeKey(text, fontClass);
      // Another thread may have stored the same key between the caller's missed lookup and this
      // point, so the key is searched again under the lock. The first image stored wins.
      auto found = cache->find(key);
      if (found == cache->end()) {
        // The cache's reference is taken before the entry becomes visible, so an eviction can't
        // release one that was not yet taken. cornersOut stays unwritten on this path.
        KezRetain(image);
        Entry entry;
        entry.image = image;
        memcpy(entry.corners, corners, sizeof entry.corners);
        entry.lastUse = KezLogGetTime();
        cache->emplace(std::move(key), entry);
        result = image;
        lost = false;
      } else {
        if (cornersOut) memcpy(cornersOut, found->second.corners, sizeof found->second.corners);
        found->second.lastUse = KezLogGetTime();
        result = found->second.image;
      }
    }
  }
  if (lost) {
    // Outside the lock: frees the image unless someone else holds it.
    KezRetain(image);
    KezRelease(image);
  }
  return result;
}

void KezImageTextCache_cleanup() { KezImageTextCache_cleanupAt(KezLogGetTime()); }

void KezImageTextCache_cleanupAt(double now) {
  if (!cacheLock) return;
  std::vector<KezImage> stale;
  {
    std::lock_guard<std::mutex> lock(*cacheLock);
    for (auto it = cache->begin(); it != cache->end();) {
      if (now - it->second.lastUse > 1.0) {
        stale.push_back(it->second.image);
        // erase gives the iterator after the removed entry, so the loop must not advance it again.
        it = cache->erase(it);
      } else {
        ++it;
      }
    }
  }
  releaseAll(stale);
}

void KezImageTextCache_fini() {
  if (!cacheLock) return;
  KezDispatchTimer timer = nullptr;
  Map entries;
  {
    std::lock_guard<std::mutex> lock(*cacheLock);
    if (tornDown) return;
    // The flag and the swap share one locked section, so no insertion can add an image after the
    // entries have been taken out. A second call returns at the test above.
    tornDown = true;
    timer = cacheTimer;
    cacheTimer = nullptr;
    entries.swap(*cache);
  }
  // This must happen outside the lock: cancelling waits for a tick in progress, and that tick
  // needs the lock to finish.
  if (timer) {
    KezDispatchTimer_cancel(timer);
    KezDispatchTimer_release(timer);
  }
  std::vector<KezImage> images;
  for (auto &e : entries) images.push_back(e.second.image);
  entries.clear();
  releaseAll(images);
}

bool KezImageTextCache_isTornDown() {
  if (!cacheLock) return false;
  std::lock_guard<std::mutex> lock(*cacheLock);
  return tornDown;
}

std::size_t KezImageTextCache_getEntryCount() {
  if (!cacheLock) return 0;
  std::lock_guard<std::mutex> lock(*cacheLock);
  return cache->size();
}

// Unlike KezImageTextCache_lookup, this leaves the last use as it was, so looking at an entry
// doesn't prolong its life.
bool KezImageTextCache_getLastUse(const char *text, const KezFontClass &fontClass, double *lastUse) {
  if (!cacheLock) return false;
  std::lock_guard<std::mutex> lock(*cacheLock);
  auto found = cache->find(viewKey(text, fontClass));
  if (found == cache->end()) return false;
  if (lastUse) *lastUse = found->second.lastUse;
  return true;
}

// Infinity minus any finite last use is above the one-second limit, so the normal eviction walk
// takes all entries. tornDown stays false and insertions still work.
void KezImageTextCache_evictAll() { KezImageTextCache_cleanupAt(INFINITY); }

#pragma once
/**
 * The text-image cache of the text-image module: each text image with its four placed corners,
 * keyed by the text's bytes and its font class (the font plus the backing scale factor,
 * vertical scale, rotation and wrap width it was drawn at).
 *
 * - An entry's last use is `KezLogGetTime()` at its insertion and at every hit.
 * - A timer on the global queue ticks every second and drops the entries unused for more than one
 *   second (exactly one second stays), releasing their images outside the lock.
 * - The cache is made by the first `KezImage_makeText` call that passes its argument checks, and
 *   torn down at process exit by a static terminator; `KezImageTextCache_fini` may also be called
 *   earlier (for instance when the composition stops), and calls after it are harmless. Once torn
 *   down, the cache stays empty and `KezImage_makeText` returns NULL.
 * - One lock serialises the map; it is held for a lookup, an insertion or an eviction walk only.
 *
 * Keys are ordered by their text bytes (unsigned, a prefix first), then by the font class: the
 * font's name (bytes, no name first), point size, underline, colour, alignment, character and
 * line spacing, then the four floats. Numbers compare by value with NaN equal to NaN and after
 * every number, so the order is total and a NaN field never splits or merges keys wrongly.
 * The key keeps its own copy of the font's name.
 */
#include <cstddef>
#include <string>

#include "KezFont.h"
#include "KezImage.h"
#include "KezPoint2d.h"

/// A font and the four values that, with the text, shape a text image.
struct KezFontClass {
  bool hasFontName = false;
  std::string fontName;
  KezFont font{};  ///< every field but the name (fontName is NULL here)
  float backingScaleFactor = 1;
  float verticalScale = 1;
  float rotation = 0;
  float wrapWidth = 0;
};

KezFontClass KezFontClass_make(KezFont font, float backingScaleFactor, float verticalScale, float rotation,
                               float wrapWidth);
/// The strict total order of font classes.
bool KezFontClass_isLessThan(const KezFontClass &a, const KezFontClass &b);

/// Clears the timer (static initialiser).
void KezImageTextCache_preinit();
/// Makes the lock, the map and the timer; once per process (later calls do nothing).
void KezImageTextCache_init();
/// The entry's image (not retained) with its corners copied to `corners` (may be NULL) and its
/// last use refreshed; NULL on a miss.
KezImage KezImageTextCache_lookup(const char *text, const KezFontClass &fontClass, KezPoint2d *corners);
/// Stores the image (retained) with its corners, unless an entry for the key appeared meanwhile:
/// then that entry's image is returned, its corners copied to `cornersOut` (may be NULL), and the
/// given image retained and released once, outside the lock. NULL (the image released the same
/// way) when the cache is not running.
KezImage KezImageTextCache_insert(const char *text, const KezFontClass &fontClass, KezImage image,
                                  const KezPoint2d corners[4], KezPoint2d *cornersOut);
/// One eviction tick at the current time.
void KezImageTextCache_cleanup();
/// One eviction tick as if the time were `now` (seconds of `KezLogGetTime`).
void KezImageTextCache_cleanupAt(double now);
/// Whether `KezImageTextCache_fini` has run.
bool KezImageTextCache_isTornDown();
/// Cancels the timer (waiting for a tick in progress), releases every image and empties the map.
void KezImageTextCache_fini();

// ---- Inspection, for tests and diagnostics
std::size_t KezImageTextCache_getEntryCount();
/// The entry's last use, false without an entry.
bool KezImageTextCache_getLastUse(const char *text, const KezFontClass &fontClass, double *lastUse);
/// Drops every entry now (their images are released), keeping the cache running.
void KezImageTextCache_evictAll();

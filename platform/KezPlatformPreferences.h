#pragma once
/**
 * Integer preferences of the rendering library (`gpuTransformFeedback`, `force2DDepth`).
 *
 * A preference is looked up, in this order:
 * 1. the environment variable `KEZ_PREFERENCE_<key>` (for instance
 *    `KEZ_PREFERENCE_gpuTransformFeedback=0`);
 * 2. a line `<key> = <integer>` in the preferences file `$XDG_CONFIG_HOME/kez/preferences`
 *    (`$HOME/.config/kez/preferences` when XDG_CONFIG_HOME is unset or empty). Blank lines and
 *    lines starting with `#` are ignored; the last line for a key wins.
 * A value counts only when it is a whole decimal integer (surrounding blanks allowed) that fits
 * in a long; anything else is treated as if the key were missing.
 *
 * The lookup reads the file each time it is called; the callers decide once per process and
 * keep the answer.
 */
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/// True, with `*value` set, when the key has a valid integer value; false otherwise.
bool KezPlatformPreferences_getInteger(const char *key, long *value);

/// The path of the preferences file that `KezPlatformPreferences_getInteger` reads, written into
/// `path` (at most `size` bytes, always terminated). False when no path can be formed.
bool KezPlatformPreferences_getFilePath(char *path, unsigned long size);

/// Parses a whole decimal integer with optional surrounding blanks. False for anything else.
bool KezPlatformPreferences_parseInteger(const char *text, long *value);

#ifdef __cplusplus
}
#endif

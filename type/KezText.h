#pragma once
/**
 * KezText: an immutable, reference-counted UTF-8 text.
 *
 * A text is a `const char *` to a NUL-terminated UTF-8 string in a block registered with the
 * runtime heap (freed with `free`). NULL is a valid text meaning "no text"; most operations treat
 * it as empty. Every operation that returns a text returns a new registered text with a reference
 * count of 0, unless it says it returns one of its arguments itself.
 *
 * Lengths and positions count UTF-16 code units (a character outside the Basic Multilingual
 * Plane counts 2) and positions are 1-based. Text that is not valid UTF-8 behaves as an empty
 * text in the Unicode operations (length 0, empty substring, unequal comparisons).
 *
 * Unicode work (normalisation, case mapping, break iteration) is done with ICU; the case
 * operations follow ICU's default locale.
 */
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const char *KezText;

/// Opaque list handles (see the list modules).
typedef void *KezList_KezText;
typedef void *KezList_KezInteger;

/// The re-casing choices of `KezText_changeCase` (same numbering as the text-case enumeration:
/// 0 lower, 1 upper, 2 word, 3 sentence).
enum {
  KezText_LowerCase = 0,
  KezText_UpperCase = 1,
  KezText_WordCase = 2,
  KezText_SentenceCase = 3,
};

/// How `KezText_compare` compares a text with a pattern.
typedef enum {
  KezTextComparison_Equals = 0,
  KezTextComparison_Contains = 1,
  KezTextComparison_BeginsWith = 2,
  KezTextComparison_EndsWith = 3,
  KezTextComparison_MatchesWildcard = 4,
  KezTextComparison_MatchesRegEx = 5,
  // Keeps every 32-bit value representable (other kinds compare false).
  KezTextComparison__RangeMin = -2147483647 - 1,
  KezTextComparison__RangeMax = 2147483647,
} KezTextComparisonType;

typedef struct {
  KezTextComparisonType type;
  bool isCaseSensitive;
} KezTextComparison;

/// Where `KezText_truncateWithEllipsis` puts the ellipsis.
typedef enum {
  KezTextEllipsis_Beginning = 0,
  KezTextEllipsis_End = 1,
  KezTextEllipsis__RangeMin = -2147483647 - 1,
  KezTextEllipsis__RangeMax = 2147483647,
} KezTextEllipsisPosition;

extern const char *KezText__moduleDetails;

// ---- Making texts

/// A registered copy of the string; NULL gives a new empty text.
KezText KezText_make(const char *unquotedString);
/// A text of at most maxLength bytes of `bytes` (stopping at the first NUL); NULL gives a new
/// empty text. maxLength is at least 1.
KezText KezText_makeWithMaxLength(const char *bytes, size_t maxLength);
/// A text of at most `size` bytes, or NULL for NULL, a size of 0 or bytes that are not UTF-8
/// (a multi-byte sequence cut off by the end of the data is accepted).
KezText KezText_makeFromData(const unsigned char *data, unsigned long size);
/// The text of `count` UTF-16 code units (host byte order); NULL gives NULL. Unpaired
/// surrogates become U+FFFD.
KezText KezText_makeFromUtf16(const uint16_t *units, size_t count);
/// The text of `count` code points read as little-endian UTF-32; a code point that cannot be
/// converted becomes "?"; an empty input gives a new empty text.
KezText KezText_makeFromUtf32(const uint32_t *data, size_t count);
/// The text of a NUL-terminated Mac OS Roman string; NULL or a failed conversion gives NULL.
KezText KezText_makeFromMacRoman(const char *data);
/// printf-style formatting into a new `malloc`'d string (not registered: the caller frees it).
char *KezText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *KezText_formatv(const char *format, va_list args);

// ---- Reading

/// Number of UTF-16 code units; NULL or invalid UTF-8 gives 0.
size_t KezText_length(KezText text);
/// Number of bytes before the NUL; NULL gives 0.
size_t KezText_byteCount(KezText text);
bool KezText_isEmpty(KezText text);
bool KezText_isPopulated(KezText text);
/// The code points as a `malloc`'d array (host byte order) and their number in *count; an
/// empty or invalid text gives NULL and a count of 0.
uint32_t *KezText_getUtf32Values(KezText text, size_t *count);

// ---- Cutting and joining (UTF-16 units, 1-based)

KezText KezText_substring(KezText text, int32_t startIndex, int32_t length);
/// The texts joined in order; NULL or invalid entries are left out; a count of 0 gives NULL.
KezText KezText_append(KezText *texts, unsigned long textsCount);
KezText KezText_appendWithSeparator(KezList_KezText texts, KezText separator, bool includeEmptyParts);
/// Returns `text` itself when newText is NULL, and `newText` itself when text is NULL.
KezText KezText_insert(KezText text, int64_t position, KezText newText);
KezText KezText_removeAt(KezText text, int64_t startIndex, int64_t length);
/// Every occurrence of stringToFind replaced, left to right, without overlap, ignoring
/// canonical-equivalence differences. NULL subject gives NULL; a NULL, empty or invalid
/// stringToFind, or an invalid replacement, gives `subject` itself. A NULL replacement removes.
KezText KezText_replace(KezText subject, KezText stringToFind, KezText replacement);
KezText KezText_trim(KezText text);
/// Returns `text` itself when it has at most maxLength units.
KezText KezText_truncateWithEllipsis(KezText text, int maxLength, KezTextEllipsisPosition where);
/// A `malloc`'d array of *splitCount new texts (the caller frees the array and takes over the
/// texts), or NULL when text or separator is NULL or invalid (*splitCount is then untouched).
KezText *KezText_split(KezText text, KezText separator, bool includeEmptyParts, size_t *splitCount);
/// Re-cases the text (0 lower, 1 upper, 2 word, 3 sentence); NULL gives NULL; other values give
/// an unchanged copy.
KezText KezText_changeCase(KezText text, int textCase);

// ---- Searching (1-based positions, 0 = not found)

size_t KezText_findFirstOccurrence(KezText text, KezText substring, size_t startIndex);
size_t KezText_findLastOccurrence(KezText text, KezText substring);
KezList_KezInteger KezText_findOccurrences(KezText text, KezText substring);

// ---- Comparing

bool KezText_areEqual(KezText text1, KezText text2);
bool KezText_isLessThan(KezText lessText, KezText greaterText);
bool KezText_isLessThanCaseInsensitive(KezText lessText, KezText greaterText);
bool KezText_isLessThanNumeric(KezText lessText, KezText greaterText);
bool KezText_compare(KezText text, KezTextComparison comparison, KezText pattern);

// ---- Type operations

KezText KezText_makeFromJson(struct json_object *js);
struct json_object *KezText_getJson(KezText value);
char *KezText_getSummary(KezText value);
KezText KezText_makeFromString(const char *str);
char *KezText_getString(KezText value);
void KezText_retain(KezText value);
void KezText_release(KezText value);

#ifdef __cplusplus
}
#endif

/*
 * Makes, cuts, joins, searches, compares and serialises UTF-8 texts held in reference-counted
 * blocks. Work on characters follows one path: the bytes are checked and decoded to UTF-16, ICU or
 * plain index arithmetic does the work, and the result is encoded again and registered with free
 * as its destructor. Positions start at 1 and, like lengths, count UTF-16 units, so an emoji
 * outside the basic plane takes two. Searches and comparisons share one folded and decomposed
 * form, with a shortcut for ASCII. Several functions may return their argument itself instead of a
 * copy, so callers cannot assume a new block; functions returning char * give unregistered memory
 * that the caller frees.
 */
#include "KezText.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <locale.h>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "KezHeap.h"

#include "KezList_KezInteger.h"
#include "KezList_KezText.h"
#include "KezReal.h"

extern "C" {
const char *KezText__moduleDetails =
    "{\"title\":\"Text\",\"description\":\"A Unicode (UTF-8) text string.\","
    "\"keywords\":[\"char *\",\"character\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"Carbon.framework\",\"KezInteger\",\"KezReal\",\"KezTextCase\","
    "\"KezList_KezInteger\",\"KezList_KezText\"]}";
}

namespace {

using icu::UnicodeString;

// Takes over a block that must come from the malloc family, because free is registered as its
// destructor. The block must not be freed directly afterwards.
KezText registerBlock(char *s, const char *name, unsigned line, const char *func) {
  KezRegisterF(s, free, "type/KezText", line, func, name);
  return s;
}

// Has to be a macro so that __LINE__ and __func__ are those of the place that registers the block,
// not of registerBlock.
#define KEZ_REGISTER_TEXT(s, name) registerBlock((s), (name), __LINE__, __func__)

// Copies exactly size bytes and adds the terminator. A zero byte inside the data is copied too,
// but readers that use strlen will stop there. With size 0 the source is not touched.
KezText makeFromBytes(const char *bytes, size_t size, const char *name = "text") {
  char *s = (char *)malloc(size + 1);
  if (size) memcpy(s, bytes, size);
  s[size] = 0;
  return KEZ_REGISTER_TEXT(s, name);
}

KezText makeFromStd(const std::string &s) { return makeFromBytes(s.data(), s.size()); }

KezText makeFromUnicode(const UnicodeString &u) {
  std::string s;
  u.toUTF8String(s);  // unpaired surrogates become U+FFFD
  return makeFromStd(s);
}

/// Disposes of a value nobody holds (a retain followed by a release).
void dispose(KezText t) {
  if (!t) return;
  KezRetain(t);
  KezRelease(t);
}

bool isAscii(const char *s) {
  // The bytes are read as unsigned because char may be signed, and then no byte would ever compare
  // as 0x80 or more. The text must not be null.
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p)
    if (*p >= 0x80) return false;
  return true;
}

/// Strict UTF-8 check of `size` bytes (no overlong forms, no surrogates, nothing above
/// U+10FFFF). When `allowTruncatedEnd` is set, a multi-byte sequence that is cut off by the end of
/// the data is accepted. `units` receives the UTF-16 length.
bool checkUtf8(const unsigned char *s, size_t size, bool allowTruncatedEnd, size_t *units) {
  // Counts UTF-16 units, not characters: sequences of one to three bytes add 1 and four-byte ones
  // add 2. The eight bytes of "a€😀" give 1 + 1 + 2 = 4.
  size_t count = 0;
  size_t i = 0;
  while (i < size) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++count;
      ++i;
      continue;
    }
    int trail;
    // The lead byte narrows this range in four cases: E0 and F0 raise the lower end to shut out
    // overlong forms, ED lowers the upper end to shut out surrogates, and F4 lowers it to stop at
    // U+10FFFF. So E0 80 80 fails because 80 is below A0. Leads C0, C1 and F5 upwards match no
    // branch and are rejected.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first trail byte
    if (c >= 0xC2 && c <= 0xDF) trail = 1;
    else if (c == 0xE0) trail = 2, lo = 0xA0;
    else if (c == 0xED) trail = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) trail = 2;
    else if (c == 0xF0) trail = 3, lo = 0x90;
    else if (c == 0xF4) trail = 3, hi = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) trail = 3;
    else return false;
    for (int k = 1; k <= trail; ++k) {
      // Reached when the data ends inside a sequence. The trail bytes that are present have
      // already been checked, so E2 82 passes if a cut-off end is allowed, counting as one unit,
      // while E2 41 fails.
      if (i + k >= size) {
        if (!allowTruncatedEnd) return false;
        if (units) *units = count + 1;
        return true;
      }
      unsigned char t = s[i + k];
      if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return false;
    }
    count += trail == 3 ? 2 : 1;
    i += trail + 1;
  }
  if (units) *units = count;
  return true;
}

/// The text as UTF-16; false (and an empty string) for NULL or invalid UTF-8.
bool toUnicode(KezText text, UnicodeString &out) {
  // Cleared before the checks, so callers that ignore the return value go on with an empty string,
  // not with old content.
  out.remove();
  if (!text) return false;
  size_t size = strlen(text);
  if (!checkUtf8((const unsigned char *)text, size, false, nullptr)) return false;
  // ICU lengths are 32-bit signed, so the size is capped before the cast to keep it from turning
  // negative.
  out = UnicodeString::fromUTF8(icu::StringPiece(text, (int32_t)std::min(size, (size_t)INT32_MAX)));
  return true;
}

// The instance belongs to ICU and must not be deleted. It can be null if ICU cannot load its data,
// which is why callers test it and fall back to the undecomposed text.
const icu::Normalizer2 *nfd() {
  UErrorCode status = U_ZERO_ERROR;
  return icu::Normalizer2::getNFDInstance(status);
}

/// The comparison form: full-width and half-width forms folded to their ordinary forms, then
/// canonically decomposed, so canonically equivalent texts and texts that differ only in
/// character width compare equal.
UnicodeString comparisonForm(const UnicodeString &u, bool caseInsensitive = false) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
  UnicodeString folded;
  bool changed = false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    int32_t next = u.moveIndex32(i, 1);
    int type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    UnicodeString decomposition;
    // Only wide and narrow forms are folded. Full-width "Ａ" becomes "A", but the ligature "ﬁ"
    // stays as it is because its decomposition is of another type.
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd && nfkd->getDecomposition(c, decomposition)) {
      folded.append(decomposition);
      changed = true;
    } else {
      folded.append(u, i, next - i);
    }
    i = next;
  }
  UnicodeString result;
  status = U_ZERO_ERROR;
  const icu::Normalizer2 *n = nfd();
  // Splits precomposed letters, so U+00E9 becomes "e" followed by U+0301 and equals a text already
  // written that way.
  if (n) result = n->normalize(changed ? folded : u, status);
  if (!n || U_FAILURE(status)) result = changed ? folded : u;
  if (caseInsensitive) {
    // Folding can produce characters that are not in decomposed order, so the result is normalised
    // a second time before anyone compares it.
    result.foldCase();
    status = U_ZERO_ERROR;
    if (n) {
      UnicodeString again = n->normalize(result, status);
      if (U_SUCCESS(status)) result = again;
    }
  }
  return result;
}

bool unicodeEqual(const UnicodeString &a, const UnicodeString &b) {
  // Identical texts are settled here without building the two comparison forms.
  if (a == b) return true;
  return comparisonForm(a) == comparisonForm(b);
}

/// Whether the window of `m` units at `start` (0-based) equals the pattern whose comparison
/// form is `patternForm`.
bool windowEquals(const UnicodeString &text, int32_t start, int32_t m, const UnicodeString &pattern,
                  const UnicodeString &patternForm, bool ascii = false) {
  if (text.compare(start, m, pattern) == 0) return true;
  // ASCII texts are their own comparison form.
  if (ascii) return false;
  // The form is built afresh for every window that is not an exact match, which makes this the
  // costly step of a non-ASCII search. A full-width "Ａ" in the text matches the pattern "A" here.
  return comparisonForm(text.tempSubString(start, m)) == patternForm;
}

int32_t clampLength(int64_t v) { return v < 0 ? 0 : (v > INT32_MAX ? INT32_MAX : (int32_t)v); }

locale_t utf8Locale() {
  // Created once and kept for the life of the process, so callers must not free it. It is null if
  // neither locale is installed.
  static locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "en_US.UTF-8", (locale_t)0);
    if (!l) l = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    return l;
  }();
  return locale;
}

double readNumber(KezText text) {
  // Null counts as 0 in numeric comparisons, so it is neither less nor greater than "0".
  if (!text) return 0;
  return KezReal_makeFromString(text);
}

}  // namespace

// ---- Making texts

extern "C" KezText KezText_make(const char *unquotedString) {
  // Null gives an empty text, and the input is copied, so the caller keeps its own string. The
  // bytes are not checked here; invalid UTF-8 shows up later, where the text is decoded.
  char *s = strdup(unquotedString ? unquotedString : "");
  return KEZ_REGISTER_TEXT(s, "text");
}

extern "C" KezText KezText_makeWithMaxLength(const char *bytes, size_t maxLength) {
  if (!bytes) return KezText_make("");
  // A limit of 0 is treated as 1, so bytes must have at least one readable byte.
  if (maxLength < 1) maxLength = 1;
  // Stops at the first NUL without reading past it.
  size_t n = strnlen(bytes, maxLength);
  // The block is sized by the limit, not by the text found. Since calloc zeroes it, whatever
  // follows the n copied bytes, including the last byte, is already a terminator.
  char *s = (char *)calloc(1, maxLength + 1);
  memcpy(s, bytes, n);
  return KEZ_REGISTER_TEXT(s, "text");
}

extern "C" KezText KezText_makeFromData(const unsigned char *data, unsigned long size) {
  if (!data || size == 0) return nullptr;
  size_t n = strnlen((const char *)data, size);
  // Checks only what precedes the first zero byte. A character cut off at the end is accepted, as
  // happens when a fixed-size buffer fills up, and its bytes are copied as they are; any other
  // invalid sequence gives null.
  if (!checkUtf8(data, n, true, nullptr)) return nullptr;
  return KezText_makeWithMaxLength((const char *)data, size);
}

extern "C" KezText KezText_makeFromUtf16(const uint16_t *units, size_t count) {
  if (!units) return nullptr;
  // The count is capped to what ICU can hold. Surrogates without a partner come out as U+FFFD in
  // the encoding below.
  UnicodeString u((const UChar *)units, clampLength((int64_t)std::min(count, (size_t)INT32_MAX)));
  std::string s;
  u.toUTF8String(s);
  return makeFromBytes(s.data(), s.size(), "t");
}

extern "C" KezText KezText_makeFromUtf32(const uint32_t *data, size_t count) {
  if (!data || count == 0) return KezText_make("");
  UnicodeString u;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char *b = (const unsigned char *)(data + i);
    // Puts each value together from its bytes, lowest first, so the input is read as little-endian
    // whatever the machine's own order.
    uint32_t c = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    // Values that are not valid characters become a question mark, so one bad value does not cost
    // the rest of the text.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
    u.append((UChar32)c);
  }
  return makeFromUnicode(u);
}

extern "C" KezText KezText_makeFromMacRoman(const char *data) {
  if (!data) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter *conv = ucnv_open("macintosh", &status);
  if (U_FAILURE(status) || !conv) return nullptr;
  UnicodeString u(data, (int32_t)strnlen(data, INT32_MAX), conv, status);
  // Closed before the status is looked at, so a failed conversion does not leak the converter.
  ucnv_close(conv);
  if (U_FAILURE(status)) return nullptr;
  return makeFromUnicode(u);
}

extern "C" char *KezText_formatv(const char *format, va_list args) {
  if (!format) return strdup("");
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // pass that writes. After the call the caller's list is used up as well.
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error gives an empty string instead of null; like any other result here, it is
  // malloc memory for the caller to free.
  if (size < 0) return strdup("");
  char *out = (char *)malloc((size_t)size + 1);
  vsnprintf(out, (size_t)size + 1, format, args);
  return out;
}

extern "C" char *KezText_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *out = KezText_formatv(format, args);
  va_end(args);
  return out;
}

// ---- Reading

extern "C" size_t KezText_length(KezText text) {
  if (!text) return 0;
  // Counted while checking, without building a UTF-16 string. The result is the unit that
  // positions elsewhere use: "é" as one code point counts 1 and an emoji such as 😀 counts 2.
  // Invalid UTF-8 counts 0.
  size_t units = 0;
  if (!checkUtf8((const unsigned char *)text, strlen(text), false, &units)) return 0;
  return units;
}

// Bytes, not units: a precomposed "é" gives 2 here and 1 in KezText_length. This is also the one
// to use for text that may be invalid, as nothing is decoded.
extern "C" size_t KezText_byteCount(KezText text) { return text ? strlen(text) : 0; }

extern "C" bool KezText_isEmpty(KezText text) { return !text || !text[0]; }

extern "C" bool KezText_isPopulated(KezText text) { return !KezText_isEmpty(text); }

// Returns one value per code point in a malloc array that the caller frees. Null, empty and
// invalid texts all give null with a count of 0.
extern "C" uint32_t *KezText_getUtf32Values(KezText text, size_t *count) {
  UnicodeString u;
  if (!toUnicode(text, u) || u.isEmpty()) {
    if (count) *count = 0;
    return nullptr;
  }
  int32_t n = u.countChar32();
  uint32_t *values = (uint32_t *)malloc(sizeof(uint32_t) * (size_t)n);
  int32_t k = 0;
  // Moves by whole code points, so a surrogate pair gives one value. The array was sized with
  // countChar32, which counts the same way.
  for (int32_t i = 0; i < u.length() && k < n; i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    values[k++] = U_IS_SURROGATE(c) ? (uint32_t)'?' : (uint32_t)c;
  }
  if (count) *count = (size_t)k;
  return values;
}

// ---- Cutting and joining

extern "C" KezText KezText_substring(KezText text, int32_t startIndex, int32_t length) {
  if (!text) return KezText_make("");
  UnicodeString u;
  if (!toUnicode(text, u)) return KezText_make("");
  int64_t n = u.length();
  int64_t start = startIndex, len = length;  // 64-bit so the sums cannot overflow
  if (start > n) return KezText_make("");
  // Positions before the text use up part of the length: start -1 and length 4 cover positions -1
  // to 2, so the length becomes 2 and the start 1.
  if (start < 1) {
    len = len + start - 1;
    start = 1;
  }
  if (len < 0) return KezText_make("");
  // Trims a range that runs past the end: with 5 units, start 4 and length 10, the length becomes
  // 2.
  if (start + len - 1 > n) len = n - start + 1;
  // Indices are UTF-16 units, so a cut between the halves of a surrogate pair leaves U+FFFD in the
  // result.
  return makeFromUnicode(u.tempSubString((int32_t)(start - 1), (int32_t)len));
}

extern "C" KezText KezText_append(KezText *texts, unsigned long textsCount) {
  if (!texts || textsCount == 0) return nullptr;
  std::string s;
  for (unsigned long i = 0; i < textsCount; ++i) {
    KezText t = texts[i];
    // Null and invalid entries are skipped without failing the call. If every entry is skipped the
    // result is an empty text; null is returned just for a missing or empty array.
    if (!t) continue;
    size_t size = strlen(t);
    if (!checkUtf8((const unsigned char *)t, size, false, nullptr)) continue;
    s.append(t, size);
  }
  return makeFromStd(s);
}

extern "C" KezText KezText_appendWithSeparator(KezList_KezText texts, KezText separator, bool includeEmptyParts) {
  unsigned long count = KezListGetCount_KezText(texts);
  if (count == 0) return nullptr;
  const char *sep = separator ? separator : "";
  std::string s;
  // Here null items still hold their place: "a", null, "b" joined with "," give "a,,b". Without
  // empty parts the same list gives "a,b".
  if (includeEmptyParts) {
    for (unsigned long i = 1; i <= count; ++i) {
      KezText item = KezListGetValue_KezText(texts, i);
      if (item) s += item;
      if (i < count) s += sep;
    }
    return makeFromStd(s);
  }
  bool any = false;
  for (unsigned long i = 1; i <= count; ++i) {
    KezText item = KezListGetValue_KezText(texts, i);
    if (KezText_isEmpty(item)) continue;
    // The separator goes in front of each kept part except the first, so skipped items never leave
    // a doubled or trailing separator.
    if (any) s += sep;
    s += item;
    any = true;
  }
  // With empty parts left out, a list that holds nothing but empty items gives null, not an empty
  // text.
  return any ? makeFromStd(s) : nullptr;
}

extern "C" KezText KezText_insert(KezText text, int64_t position, KezText newText) {
  // When one text is missing the other argument is returned as it is, not copied, so the result
  // may be the same block as an input.
  if (!newText) return text;
  if (!text) return newText;
  UnicodeString u;
  // Text that cannot be decoded leaves u empty and n at 0. One of the two byte-wise branches is
  // then taken whatever the position, so no index is used on the empty string.
  toUnicode(text, u);
  int64_t n = u.length();
  std::string s;
  if (position > n) {
    s.append(text).append(newText);
  } else if (position <= 1) {
    s.append(newText).append(text);
  } else {
    // The new text starts at the given position: "X" at 3 in "abcd" gives "abXcd". Only this
    // branch decodes and encodes the text again; the others join the original bytes.
    UnicodeString r = u.tempSubString(0, (int32_t)(position - 1));
    UnicodeString added;
    toUnicode(newText, added);
    // ICU cuts the oversized length down to what is left, so INT32_MAX means the rest of the
    // string.
    r.append(added).append(u, (int32_t)(position - 1), INT32_MAX);
    return makeFromUnicode(r);
  }
  return makeFromStd(s);
}

extern "C" KezText KezText_removeAt(KezText text, int64_t startIndex, int64_t length) {
  UnicodeString u;
  toUnicode(text, u);
  __int128 n = u.length();
  __int128 start = startIndex, len = length;  // wide enough that no sum overflows
  // A start before the text shortens the removal: start 0 with length 3 removes only the first 2
  // units.
  if (start < 1) {
    len = len + start - 1;
    start = 1;
  }
  if (start > n || len <= 0) return KezText_make(text ? text : "");
  UnicodeString r = u.tempSubString(0, (int32_t)(start - 1));
  // For "abcde" with start 2 and length 2, "a" is kept and resume is 3, so "de" follows and the
  // result is "ade". If resume reaches the end, nothing more is added.
  __int128 resume = start - 1 + len;  // 0-based index after the removed units
  if (resume < n) r.append(u, (int32_t)resume, INT32_MAX);
  return makeFromUnicode(r);
}

extern "C" KezText KezText_replace(KezText subject, KezText stringToFind, KezText replacement) {
  if (!subject) return nullptr;
  // A null or undecodable search text, or an undecodable replacement, returns the subject itself,
  // while later exits return a new text. A null replacement is allowed and deletes the matches.
  if (!stringToFind) return subject;
  UnicodeString find, repl, u;
  if (!toUnicode(stringToFind, find)) return subject;
  if (replacement && !toUnicode(replacement, repl)) return subject;
  // Nothing to look for: the subject stays as it is (a copy), instead of matching everywhere.
  if (find.isEmpty()) return KezText_make(subject);
  if (!toUnicode(subject, u)) return KezText_make(subject);

  // Split the subject into normalisation segments and decompose each, so that a match in the
  // decomposed form can be mapped back onto whole segments of the original.
  const icu::Normalizer2 *n = nfd();
  UnicodeString decomposed;
  std::vector<int32_t> segmentOriginal;  // original start of each segment
  std::vector<int32_t> segmentDecomposed;  // decomposed start of each segment
  int32_t segmentStart = 0;
  // Records where the segment starts in both forms, then appends its decomposed text. The two
  // vectors grow together, so one index serves both. Empty segments are skipped, which keeps the
  // start positions strictly rising in the original.
  auto closeSegment = [&](int32_t end) {
    if (end <= segmentStart) return;
    segmentOriginal.push_back(segmentStart);
    segmentDecomposed.push_back(decomposed.length());
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString piece = u.tempSubString(segmentStart, end - segmentStart);
    if (n) {
      UnicodeString norm = n->normalize(piece, status);
      decomposed.append(U_SUCCESS(status) ? norm : piece);
    } else {
      decomposed.append(piece);
    }
    segmentStart = end;
  };
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    // A segment is closed only where normalisation cannot reach across, so a letter and the
    // accents after it stay together. Without a normaliser each code point is its own segment.
    if (i > 0 && (!n || n->hasBoundaryBefore(u.char32At(i)))) closeSegment(i);
  }
  closeSegment(u.length());
  // One extra entry marks the end of the text in both vectors, so a match may end there and each
  // segment's end is the next entry.
  segmentOriginal.push_back(u.length());
  segmentDecomposed.push_back(decomposed.length());

  UErrorCode status = U_ZERO_ERROR;
  // The search text is decomposed but not folded for width or case. Composed and decomposed
  // accents therefore match each other, while a full-width "Ａ" is not replaced when looking for
  // "A", although the search functions would find it.
  UnicodeString findForm = n ? n->normalize(find, status) : find;
  if (U_FAILURE(status)) findForm = find;

  UnicodeString result;
  size_t copiedSegment = 0;  // original segments before this index have been written
  bool replaced = false;
  size_t segments = segmentOriginal.size() - 1;
  for (size_t seg = 0; seg < segments;) {
    int32_t at = segmentDecomposed[seg];
    int32_t end = at + findForm.length();
    if (decomposed.compare(at, findForm.length(), findForm) == 0) {
      // The match must end on a segment boundary.
      size_t last = seg + 1;
      while (last <= segments && segmentDecomposed[last] < end) ++last;
      // Rejects matches that stop inside a segment. Looking for "e" in "é" agrees on the first
      // decomposed unit, but the segment ends at 2, not 1, so the accent is not torn off.
      if (last <= segments && segmentDecomposed[last] == end) {
        // Text between matches is copied from the original, not from the decomposed form, so
        // unreplaced parts keep their composed letters.
        result.append(u, segmentOriginal[copiedSegment], segmentOriginal[seg] - segmentOriginal[copiedSegment]);
        result.append(repl);
        // The search goes on after the match, so matches do not overlap and replaced text is not
        // searched again: "aaa" with "aa" replaced by "b" gives "ba".
        copiedSegment = seg = last;
        replaced = true;
        continue;
      }
    }
    ++seg;
  }
  if (!replaced) return KezText_make(subject);
  result.append(u, segmentOriginal[copiedSegment], u.length() - segmentOriginal[copiedSegment]);
  return makeFromUnicode(result);
}

extern "C" KezText KezText_trim(KezText text) {
  if (!text) return nullptr;
  size_t size = strlen(text);
  size_t begin = 0;
  while (begin < size && isspace((unsigned char)text[begin])) ++begin;
  if (begin == size) return KezText_make("");
  // The byte at begin is known not to be a space, so the backward loop can stop just after it.
  size_t end = size;
  while (end > begin + 1 && isspace((unsigned char)text[end - 1])) --end;
  return makeFromBytes(text + begin, end - begin);
}

extern "C" KezText KezText_truncateWithEllipsis(KezText text, int maxLength, KezTextEllipsisPosition where) {
  if (!text) return KezText_make("");
  if (maxLength < 0) maxLength = 0;
  UnicodeString u;
  toUnicode(text, u);
  // A text that fits is returned as the same block, not a copy. KezText_getSummary compares the
  // pointers to tell whether there is a new text to dispose of.
  if (u.length() <= maxLength) return text;
  UnicodeString r;
  // The ellipsis is added on top of maxLength, so a cut result is one unit longer: "abcdef" at 4
  // becomes "…cdef" here, or "abcd…" for any other position value.
  if (where == KezTextEllipsis_Beginning) {
    r.append((UChar)0x2026).append(u, u.length() - maxLength, maxLength);
  } else {
    r.append(u, 0, maxLength).append((UChar)0x2026);
  }
  return makeFromUnicode(r);
}

extern "C" KezText *KezText_split(KezText text, KezText separator, bool includeEmptyParts, size_t *splitCount) {
  UnicodeString u, sep;
  // Null means that one of the texts is missing or cannot be decoded, and splitCount is then left
  // untouched. An empty text is no error: it gives an array with a count of 0.
  if (!toUnicode(text, u) || !toUnicode(separator, sep)) return nullptr;
  std::vector<KezText> parts;
  int32_t n = u.length();
  if (sep.isEmpty()) {
    // An empty separator cuts after every UTF-16 unit, so "abc" gives three parts.
    for (int32_t i = 0; i < n; ++i) parts.push_back(makeFromUnicode(u.tempSubString(i, 1)));
  } else if (n > 0) {
    int32_t pos = 0;
    bool endsWithSeparator = false;
    while (pos < n) {
      int32_t found = u.indexOf(sep, pos);
      int32_t end = found < 0 ? n : found;
      if (end > pos || includeEmptyParts) parts.push_back(makeFromUnicode(u.tempSubString(pos, end - pos)));
      if (found < 0) break;
      pos = found + sep.length();
      // When the text ends in a separator the loop stops before it reaches the empty part behind
      // it, so this flag has that part added afterwards: "a,b," gives "a", "b" and "".
      endsWithSeparator = pos >= n;
    }
    if (includeEmptyParts && endsWithSeparator) parts.push_back(KezText_make(""));
  }
  // At least one slot is allocated, so a split without parts still returns an array. The caller
  // frees the array; the texts in it are separate registered blocks.
  KezText *array = (KezText *)malloc(sizeof(KezText) * (parts.size() ? parts.size() : 1));
  for (size_t i = 0; i < parts.size(); ++i) array[i] = parts[i];
  if (splitCount) *splitCount = parts.size();
  return array;
}

extern "C" KezText KezText_changeCase(KezText text, int textCase) {
  if (!text) return nullptr;
  // Plain ASCII is lower-cased byte by byte without decoding. The loop runs up to and including
  // size so that the terminator is copied too.
  if (textCase == KezText_LowerCase && isAscii(text)) {
    size_t size = strlen(text);
    char *s = (char *)malloc(size + 1);
    for (size_t i = 0; i <= size; ++i) s[i] = (char)tolower((unsigned char)text[i]);
    return KEZ_REGISTER_TEXT(s, "processedString");
  }
  if (textCase < KezText_LowerCase || textCase > KezText_SentenceCase) return KezText_make(text);
  UnicodeString u;
  if (!toUnicode(text, u)) return KezText_make("");
  // Case rules follow ICU's default locale, so results can differ between systems: under Turkish
  // rules "i" becomes "İ" in upper case.
  const icu::Locale &locale = icu::Locale::getDefault();
  switch (textCase) {
    case KezText_LowerCase:
      u.toLower(locale);
      break;
    case KezText_UpperCase:
      u.toUpper(locale);
      break;
    case KezText_WordCase: {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
      // Capitalises each word and lower-cases the rest of it, so "hELLO wORLD" becomes "Hello
      // World". If no iterator can be made the text is left as it was.
      if (U_SUCCESS(status)) u.toTitle(words.get(), locale);
      break;
    }
    case KezText_SentenceCase: {
      // Everything is lower-cased first, so just the sentence starts have to be raised afterwards:
      // "HELLO. BYE NOW." becomes "Hello. Bye now."
      u.toLower(locale);
      // Sentence boundaries are found in an upper-case copy of the lower-cased text. The copy is
      // made code point by code point with the simple (length-keeping) mapping, so its indices
      // are those of the lower-cased text ("ß" stays one unit instead of becoming "SS").
      UnicodeString upper;
      for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        UChar32 c = u.char32At(i);
        UChar32 up = u_toupper(c);
        upper.append(U16_LENGTH(up) == U16_LENGTH(c) ? up : c);
      }
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> sentences(icu::BreakIterator::createSentenceInstance(locale, status));
      if (U_FAILURE(status)) break;
      sentences->setText(upper);
      std::vector<int32_t> boundaries;
      for (int32_t b = sentences->first(); b != icu::BreakIterator::DONE; b = sentences->next()) boundaries.push_back(b);
      for (size_t k = 0; k + 1 < boundaries.size(); ++k) {
        // Capitalise the sentence's first letter or digit (leading spaces and quotation marks
        // are skipped).
        for (int32_t i = boundaries[k]; i < boundaries[k + 1] && i < u.length(); i = u.moveIndex32(i, 1)) {
          UChar32 c = u.char32At(i);
          // The first letter or digit ends the search, even if it has no capital: in "3 apples"
          // the digit stops it and "apples" stays in lower case.
          if (u_isalnum(c)) {
            UChar32 title = u_totitle(c);
            // Replaced only if the length stays the same, because the boundaries were worked out
            // beforehand and would no longer fit the text if it grew.
            if (U16_LENGTH(title) == U16_LENGTH(c)) u.replace(i, U16_LENGTH(c), UnicodeString(title));
            break;
          }
        }
      }
      break;
    }
  }
  return makeFromUnicode(u);
}

// ---- Searching

extern "C" size_t KezText_findFirstOccurrence(KezText text, KezText substring, size_t startIndex) {
  // An empty or null pattern is found at position 1, even in a null text. Otherwise 0 means not
  // found, as positions start at 1.
  if (KezText_isEmpty(substring)) return 1;
  if (!text) return 0;
  UnicodeString u, sub;
  toUnicode(text, u);
  if (!toUnicode(substring, sub)) return 0;
  size_t n = (size_t)u.length(), m = (size_t)sub.length();
  if (m > n) return 0;
  if (startIndex < 1) startIndex = 1;
  bool ascii = isAscii(text) && isAscii(substring);
  // The pattern's form is worked out once, outside the loop. With two ASCII texts the folded
  // comparison is skipped altogether.
  UnicodeString form = ascii ? sub : comparisonForm(sub);
  // The last start tried is n - m + 1. Searching "banana" for "na" from position 4 fails at 4 and
  // returns 5.
  for (size_t i = startIndex; i + m - 1 <= n; ++i)
    if (windowEquals(u, (int32_t)(i - 1), (int32_t)m, sub, form, ascii)) return i;
  return 0;
}

extern "C" size_t KezText_findLastOccurrence(KezText text, KezText substring) {
  // An empty pattern is found just after the last unit, so "abc" gives 4 and a null text gives 1.
  if (KezText_isEmpty(substring)) return KezText_length(text) + 1;
  if (!text) return 0;
  UnicodeString u, sub;
  toUnicode(text, u);
  if (!toUnicode(substring, sub)) return 0;
  size_t n = (size_t)u.length(), m = (size_t)sub.length();
  if (m > n) return 0;
  bool ascii = isAscii(text) && isAscii(substring);
  UnicodeString form = ascii ? sub : comparisonForm(sub);
  // Runs backwards from the last place where the pattern fits. The index is unsigned, which is
  // fine because the loop ends when it reaches 0.
  for (size_t i = n - m + 1; i >= 1; --i)
    if (windowEquals(u, (int32_t)(i - 1), (int32_t)m, sub, form, ascii)) return i;
  return 0;
}

extern "C" KezList_KezInteger KezText_findOccurrences(KezText text, KezText substring) {
  // Null is returned when there is nothing to search or the pattern is longer than the text; a
  // search that finds nothing returns an empty list instead, so callers have to handle both.
  if (KezText_isEmpty(text) || KezText_isEmpty(substring)) return nullptr;
  UnicodeString u, sub;
  toUnicode(text, u);
  toUnicode(substring, sub);
  size_t n = (size_t)u.length(), m = (size_t)sub.length();
  if (m == 0 || m > n) return nullptr;
  KezList_KezInteger list = KezListCreate_KezInteger();
  bool ascii = isAscii(text) && isAscii(substring);
  UnicodeString form = ascii ? sub : comparisonForm(sub);
  // Moves on by one unit after a match too, so overlapping matches are listed: "aa" in "aaa" gives
  // 1 and 2. KezText_replace, by contrast, skips past each match.
  for (size_t i = 1; i + m - 1 <= n; ++i)
    if (windowEquals(u, (int32_t)(i - 1), (int32_t)m, sub, form, ascii))
      KezListAppendValue_KezInteger(list, (KezInteger)i);
  return list;
}

// ---- Comparing

extern "C" bool KezText_areEqual(KezText text1, KezText text2) {
  // Also makes two nulls equal. Null and an empty text are different, as the next check shows.
  if (text1 == text2) return true;
  if (!text1 || !text2) return false;
  if (isAscii(text1) && isAscii(text2)) return strcmp(text1, text2) == 0;
  UnicodeString a, b;
  // Two separate blocks holding the same invalid bytes are unequal, because neither can be
  // decoded.
  if (!toUnicode(text1, a) || !toUnicode(text2, b)) return false;
  return unicodeEqual(a, b);
}

static bool isLessThan(KezText a, KezText b, bool caseInsensitive) {
  // Null sorts after every text, and two nulls are not less than each other, which keeps the order
  // usable for sorting.
  if (!b) return a != nullptr;
  if (!a) return false;
  if (a == b) return false;
  if (!caseInsensitive && isAscii(a) && isAscii(b)) return strcmp(a, b) < 0;
  UnicodeString ua, ub;
  if (!toUnicode(a, ua) || !toUnicode(b, ub)) return false;
  // Orders by the code units of the comparison forms, not by the rules of a language, so "Z" comes
  // before "a" unless case is ignored.
  return comparisonForm(ua, caseInsensitive).compare(comparisonForm(ub, caseInsensitive)) < 0;
}

extern "C" bool KezText_isLessThan(KezText lessText, KezText greaterText) {
  return isLessThan(lessText, greaterText, false);
}

extern "C" bool KezText_isLessThanCaseInsensitive(KezText lessText, KezText greaterText) {
  return isLessThan(lessText, greaterText, true);
}

extern "C" bool KezText_isLessThanNumeric(KezText lessText, KezText greaterText) {
  return readNumber(lessText) < readNumber(greaterText);
}

static bool matchesEdge(KezText text, KezText pattern, bool atEnd) {
  if (KezText_isEmpty(pattern)) return true;
  UnicodeString u, p;
  // An undecodable text is left empty, so the length check below turns it down for any pattern
  // that is not empty.
  toUnicode(text, u);
  if (!toUnicode(pattern, p)) return false;
  if (u.length() < p.length()) return false;
  // The pattern is tried at one place only: at 0 for a beginning, or for an ending where it
  // finishes with the text, such as 6 - 2 = 4 for "na" in "banana".
  int32_t start = atEnd ? u.length() - p.length() : 0;
  return windowEquals(u, start, p.length(), p, comparisonForm(p));
}

extern "C" bool KezText_compare(KezText text, KezTextComparison comparison, KezText pattern) {
  KezText t = text, p = pattern;
  if (!comparison.isCaseSensitive) {
    // Case is ignored by lower-casing both sides, so wildcard and regular expression patterns are
    // lower-cased as well before they are used.
    t = KezText_changeCase(text, KezText_LowerCase);
    p = KezText_changeCase(pattern, KezText_LowerCase);
    // Holds the temporary texts until the release at the end. Each case therefore has to leave
    // through break; a return inside the switch would leak them.
    KezRetain(t);
    KezRetain(p);
  }
  bool result = false;
  switch (comparison.type) {
    case KezTextComparison_Equals:
      result = KezText_areEqual(t, p);
      break;
    case KezTextComparison_Contains:
      result = KezText_findFirstOccurrence(t, p, 1) != 0;
      break;
    case KezTextComparison_BeginsWith:
      result = matchesEdge(t, p, false);
      break;
    case KezTextComparison_EndsWith:
      result = matchesEdge(t, p, true);
      break;
    case KezTextComparison_MatchesWildcard:
      if (KezText_isEmpty(p)) {
        // An empty pattern is settled before fnmatch is called: it matches only an empty or null
        // text. The regular expression case does the same.
        result = KezText_isEmpty(t);
      } else {
        locale_t locale = utf8Locale();
        // Changes the locale of this thread alone, so that fnmatch reads the bytes as UTF-8 and
        // "?" stands for a whole character. The old locale must be put back before leaving.
        locale_t previous = locale ? uselocale(locale) : (locale_t)0;
        // With no flags set, "*" also matches slashes and leading dots, so the text is not treated
        // as a path.
        result = fnmatch(p, t ? t : "", 0) != FNM_NOMATCH;
        if (locale) uselocale(previous);
      }
      break;
    case KezTextComparison_MatchesRegEx:
      if (KezText_isEmpty(p)) {
        result = KezText_isEmpty(t);
      } else {
        regex_t regex;
        int status = regcomp(&regex, p, REG_EXTENDED);
        // An expression that does not compile is logged and counts as no match. It must not reach
        // regfree, which is called only after a successful compile.
        if (status != 0) {
          char message[256];
          regerror(status, &regex, message, sizeof message);
          KEZ_LOG("Error compiling regular expression: %s", message);
          result = false;
        } else {
          // Finds a match anywhere in the text, so "b+" matches "abbc"; a pattern for the whole
          // text needs "^" and "$".
          status = regexec(&regex, t ? t : "", 0, nullptr, 0);
          if (status == 0) {
            result = true;
          } else if (status != REG_NOMATCH) {
            char message[256];
            regerror(status, &regex, message, sizeof message);
            KEZ_LOG("Error executing regular expression: %s", message);
          }
          regfree(&regex);
        }
      }
      break;
    default:
      break;
  }
  if (!comparison.isCaseSensitive) {
    KezRelease(t);
    KezRelease(p);
  }
  return result;
}

// ---- Type operations

extern "C" KezText KezText_makeFromJson(struct json_object *js) {
  // Accepts JSON strings alone; numbers, objects and a missing value give null and are not
  // converted.
  if (js && json_object_get_type(js) == json_type_string) return KezText_make(json_object_get_string(js));
  return nullptr;
}

extern "C" struct json_object *KezText_getJson(KezText value) {
  return value ? json_object_new_string(value) : nullptr;
}

extern "C" char *KezText_getSummary(KezText value) {
  if (KezText_isEmpty(value)) return strdup("<code>&#0;</code>");
  // Cut before escaping, so the limit counts the text's own units and no entity such as "&lt;" can
  // be split.
  KezText truncated = KezText_truncateWithEllipsis(value, 1024, KezTextEllipsis_End);
  std::string escaped;
  // Going byte by byte is enough, since bytes of multi-byte UTF-8 characters never equal "&" or
  // "<".
  for (const char *c = truncated; *c; ++c) {
    if (*c == '&') escaped += "&amp;";
    else if (*c == '<') escaped += "&lt;";
    else escaped += *c;
  }
  // The truncated text may be the caller's own block, which must stay alive; only a new one is
  // disposed of. Its content is already in escaped by now.
  if (truncated != value) dispose(truncated);
  return KezText_format("<code>%s</code>", escaped.c_str());
}

extern "C" KezText KezText_makeFromString(const char *str) {
  // Expects JSON, so the input needs its quotation marks: "\"hi\"" gives hi, while a bare hi does
  // not parse and gives null.
  json_object *o = str ? json_tokener_parse(str) : nullptr;
  KezText t = KezText_makeFromJson(o);
  // Safe to let go of here because the text was copied out of the object.
  json_object_put(o);
  return t;
}

extern "C" char *KezText_getString(KezText value) {
  json_object *o = KezText_getJson(value);
  // The JSON string belongs to the object, so it is duplicated before the object is released. A
  // null value is written as null without quotation marks, which KezText_makeFromString turns back
  // into a null text.
  char *s = strdup(json_object_to_json_string_ext(o, 0));
  json_object_put(o);
  return s;
}

extern "C" void KezText_retain(KezText value) { KezRetain(value); }
extern "C" void KezText_release(KezText value) { KezRelease(value); }

/*
 * Implements the signed 64-bit integer type: conversion to and from JSON and text, list
 * statistics, wrapping into a range, and random numbers. Reading from a string goes through the
 * JSON reader. Arithmetic that could leave 64 bits is done in 128-bit or unsigned form and cast
 * back once the result fits. The random functions accept their bounds in either order, include
 * both ends, and redraw values that would favour some results; one uses the system generator, the
 * other a state the caller keeps.
 */
#include "KezInteger.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezList_KezInteger.h"
#include "KezText.h"
#include "KezTypeCommon.h"

namespace {

// The smallest (isMin) or largest item and its 1-based index; the first item wins a tie, and
// when every item is the start value (the largest or smallest integer) the first item is it.
// An empty list gives 0 at index 0.
template <bool isMin>
KezInteger extremeList(KezList_KezInteger list, uint64_t *index) {
  uint64_t count = KezListGetCount_KezInteger(list);
  uint64_t at = 0;
  KezInteger result = 0;
  if (count) {
    const KezInteger *items = KezListGetData_KezInteger(list);
    result = isMin ? LLONG_MAX : LLONG_MIN;
    // The strict comparison keeps the earliest of equal items: for 4, 2, 2 the minimum is 2 at
    // index 2.
    for (uint64_t i = 0; i < count; ++i)
      if (isMin ? items[i] < result : items[i] > result) {
        result = items[i];
        at = i + 1;
      }
    // Items equal to the start value never pass the strict comparison, so a list holding nothing
    // else arrives here with no index set.
    if (!at) at = 1;
  }
  if (index) *index = at;
  return result;
}

}  // namespace

extern "C" {

const char *KezInteger__moduleDetails =
    "{\"title\":\"Integer\",\"description\":\"A signed 64-bit integer.\",\"keywords\":[\"number\",\"signed\",],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezInteger\"]}";

#define KEZ_HEX_ROW_ZERO 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
// Characters that are not hex digits map to 0, so a caller cannot tell them from '0'.
const signed char KezInteger_hexToDec[256] = {
    KEZ_HEX_ROW_ZERO,                                                  // 0x00
    KEZ_HEX_ROW_ZERO,                                                  // 0x10
    KEZ_HEX_ROW_ZERO,                                                  // 0x20
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,                    // 0x30 '0'-'9'
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // 0x40 'A'-'F'
    KEZ_HEX_ROW_ZERO,                                                  // 0x50
    0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // 0x60 'a'-'f'
    KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO,
    KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO, KEZ_HEX_ROW_ZERO,  // 0x70-0xf0
};
#undef KEZ_HEX_ROW_ZERO

KezInteger KezInteger_makeFromJson(struct json_object *js) {
  if (!js) return 0;
  // Integers are taken directly, which keeps all 64 bits exact wherever long double has less
  // precision.
  if (json_object_get_type(js) == json_type_int) return json_object_get_int64(js);
  const char *text = json_object_get_string(js);
  if (!text) return 0;
  // Other JSON is parsed from its text up to the first character that does not fit: "12abc" reads
  // as 12 and "abc" as 0.
  return KezType_saturateToInt64(strtold(text, nullptr));
}

struct json_object *KezInteger_getJson(KezInteger value) { return json_object_new_int64(value); }

char *KezInteger_getSummary(KezInteger value) { return KezText_format("%lld", value); }

KezInteger KezInteger_makeFromString(const char *str) {
  return kez::readString<KezInteger, KezInteger_makeFromJson>(str);
}

char *KezInteger_getString(KezInteger value) { return KezType_jsonToString(KezInteger_getJson(value)); }

bool KezInteger_areEqual(KezInteger a, KezInteger b) { return a == b; }
bool KezInteger_isLessThan(KezInteger a, KezInteger b) { return a < b; }
void KezInteger_retain(KezInteger) {}
void KezInteger_release(KezInteger) {}

bool KezInteger_isWithinRange(KezInteger value, KezInteger minimum, KezInteger maximum) {
  return minimum <= value && value <= maximum;
}

KezInteger KezInteger_minList(KezList_KezInteger list, uint64_t *index) { return extremeList<true>(list, index); }

KezInteger KezInteger_maxList(KezList_KezInteger list, uint64_t *index) { return extremeList<false>(list, index); }

KezInteger KezInteger_average(KezList_KezInteger list) {
  uint64_t count = KezListGetCount_KezInteger(list);
  if (!count) return 0;
  const KezInteger *items = KezListGetData_KezInteger(list);
  // Two items near LLONG_MAX would already overflow a 64-bit sum.
  __int128 sum = 0;
  for (uint64_t i = 0; i < count; ++i) sum += items[i];
  return (KezInteger)(sum / (__int128)count);  // truncates toward zero; fits since |mean| <= max |item|
}

// Wraps into the inclusive range between a and b, given in either order. In 1 to 5 the span is 5:
// 7 becomes 1 + (7 - 5 - 1) % 5 = 2. Below the range the remainder is zero or negative, so it
// counts down from the top: -1 becomes 5 + (-1 - 1 + 1) % 5 = 4.
KezInteger KezInteger_wrap(KezInteger value, KezInteger a, KezInteger b) {
  __int128 lo = a < b ? a : b, hi = a < b ? b : a;
  __int128 span = hi - lo + 1;
  __int128 v = value;
  if (v > hi) return (KezInteger)(lo + (v - hi - 1) % span);
  if (v < lo) return (KezInteger)(hi + (v - lo + 1) % span);
  return value;
}

static uint64_t random64() { return ((uint64_t)arc4random() << 32) | arc4random(); }

KezInteger KezInteger_random(KezInteger a, KezInteger b) {
  if (a == b) return a;
  KezInteger lo = a < b ? a : b, hi = a < b ? b : a;
  // Unsigned subtraction stays defined even when the distance exceeds LLONG_MAX; -2 to 3 gives 6.
  uint64_t span = (uint64_t)hi - (uint64_t)lo + 1;  // 0 means the whole 64-bit range
  if (span == 0) return (KezInteger)random64();
  if (span < 2) return lo;
  uint64_t r;
  if (span <= UINT32_MAX) {
    uint32_t span32 = (uint32_t)span;
    // Draws below this are rejected so that the number of accepted values is a multiple of the
    // span. For a span of 6 it is 4, leaving 4294967292 values, exactly 715827882 for each result.
    uint32_t minimum = (uint32_t)(-span32) % span32;  // 2^32 mod span
    do r = arc4random();
    while (r < minimum);
    return (KezInteger)((uint64_t)lo + r % span32);
  }
  uint64_t minimum = (-span) % span;  // 2^64 mod span
  do r = random64();
  while (r < minimum);
  return (KezInteger)((uint64_t)lo + r % span);
}

// Uses only the low 48 bits, lowest word first, so seeds that differ only above them give the same
// sequence.
void KezInteger_setRandomState(unsigned short state[3], unsigned long long seed) {
  state[0] = (unsigned short)(seed & 0xFFFF);
  state[1] = (unsigned short)((seed >> 16) & 0xFFFF);
  state[2] = (unsigned short)((seed >> 32) & 0xFFFF);
}

// Repeatable: the same starting state and bounds give the same result, and the state moves on with
// each draw. Equal bounds return early and leave the state untouched.
KezInteger KezInteger_randomWithState(unsigned short state[3], KezInteger a, KezInteger b) {
  if (a == b) return a;
  KezInteger lo = a < b ? a : b, hi = a < b ? b : a;
  uint64_t n = (uint64_t)hi - (uint64_t)lo + 1;
  if (n != 0 && n <= (1ULL << 31)) {
    // The largest multiple of n within 2^31. Negative draws and those from the limit up are
    // repeated; for n = 3 the limit is 2147483646, which drops the two highest values.
    long limit = (long)((1ULL << 31) - ((1ULL << 31) % n));
    long r;
    do r = jrand48(state);
    while (r < 0 || r >= limit);
    return (KezInteger)((uint64_t)lo + (uint64_t)r % n);
  }
  // More values than one draw covers: combine two draws into 64 bits.
  auto draw64 = [&] { return ((uint64_t)(uint32_t)jrand48(state) << 32) | (uint32_t)jrand48(state); };
  if (n == 0) return (KezInteger)draw64();
  uint64_t minimum = (-n) % n;
  uint64_t r;
  do r = draw64();
  while (r < minimum);
  return (KezInteger)((uint64_t)lo + r % n);
}

// The unsigned cast keeps characters above 0x7f from becoming negative indexes where char is
// signed.
KezInteger KezInteger_makeFromHexByte(char character) { return KezInteger_hexToDec[(unsigned char)character]; }

// Comparing the extremes covers every pair: 10, 12, 15 passes with tolerance 5 but not 4. Lists of
// fewer than two items pass whatever the tolerance.
bool KezInteger_areEqualListWithinTolerance(KezList_KezInteger list, KezInteger tolerance) {
  if (KezListGetCount_KezInteger(list) < 2) return true;
  KezInteger lo = KezInteger_minList(list, nullptr), hi = KezInteger_maxList(list, nullptr);
  // Widened because the gap between a very low and a very high item can exceed 64 signed bits.
  return (__int128)hi - lo <= tolerance;
}

}  // extern "C"

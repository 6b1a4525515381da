#pragma once
/**
 * KezInteger: a signed 64-bit integer, with the numeric helpers that other modules share
 * (list minimum, maximum and average, wrapping, uniform random numbers from the system
 * generator or from a caller-held seeded state, and the hexadecimal digit table).
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long long KezInteger;
typedef void *KezList_KezInteger;

extern const char *KezInteger__moduleDetails;

/// Hexadecimal digit values by byte: '0'-'9' 0-9, 'A'-'F' and 'a'-'f' 10-15, others 0.
extern const signed char KezInteger_hexToDec[256];

/// NULL gives 0; an integer its value; anything else its text read with `strtold`, truncated
/// toward zero and saturated to the 64-bit range (a text that is no number, or NaN, gives 0).
KezInteger KezInteger_makeFromJson(struct json_object *js);
struct json_object *KezInteger_getJson(KezInteger value);
char *KezInteger_getSummary(KezInteger value);
KezInteger KezInteger_makeFromString(const char *str);
char *KezInteger_getString(KezInteger value);
bool KezInteger_areEqual(KezInteger a, KezInteger b);
bool KezInteger_isLessThan(KezInteger a, KezInteger b);
void KezInteger_retain(KezInteger value);
void KezInteger_release(KezInteger value);

bool KezInteger_isWithinRange(KezInteger value, KezInteger minimum, KezInteger maximum);
/// The smallest item and its 1-based position in *index (may be NULL); ties keep the first.
/// An empty or NULL list gives 0 and index 0.
KezInteger KezInteger_minList(KezList_KezInteger list, uint64_t *index);
KezInteger KezInteger_maxList(KezList_KezInteger list, uint64_t *index);
/// Sum / count, truncated toward zero (computed without overflow); empty gives 0.
KezInteger KezInteger_average(KezList_KezInteger list);
/// Folds value into the inclusive range min(a, b) .. max(a, b).
KezInteger KezInteger_wrap(KezInteger value, KezInteger a, KezInteger b);
/// A uniform integer between a and b inclusive, from the system generator.
KezInteger KezInteger_random(KezInteger a, KezInteger b);
/// Sets the three 16-bit words of a seeded state from bits 0-47 of seed.
void KezInteger_setRandomState(unsigned short state[3], unsigned long long seed);
/// A uniform integer between a and b inclusive, drawn with `jrand48` from the caller's state.
KezInteger KezInteger_randomWithState(unsigned short state[3], KezInteger a, KezInteger b);
KezInteger KezInteger_makeFromHexByte(char character);
/// True for fewer than 2 items; otherwise whether max - min is at most tolerance.
bool KezInteger_areEqualListWithinTolerance(KezList_KezInteger list, KezInteger tolerance);

#ifdef __cplusplus
}
#endif

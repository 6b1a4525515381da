#pragma once
/**
 * KezUuid: a universally unique identifier.
 *
 * A plain 58-byte value: the first 16 bytes are the identifier's bytes in the order of its text
 * form; the other 42 bytes are read by no operation and are zero in values made from JSON.
 * Retain and release do nothing. The type has no equality or order.
 */
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint8_t bytes[16];
  uint8_t unused[42];
} KezUuid;

extern const char *KezUuid__moduleDetails;

/// Writes a new random (version 4) identifier into the first 16 bytes of *value.
void KezUuid_make(KezUuid *value);

/// A JSON array gives items 0 to 15, each cut to its low 8 bits (a missing item is 0);
/// anything else gives the all-zero identifier.
KezUuid KezUuid_makeFromJson(struct json_object *js);
/// An array of the 16 bytes as integers 0 to 255.
struct json_object *KezUuid_getJson(KezUuid value);
/// The 8-4-4-4-12 lower-case hexadecimal form.
char *KezUuid_getSummary(KezUuid value);
KezUuid KezUuid_makeFromString(const char *str);
char *KezUuid_getString(KezUuid value);
void KezUuid_retain(KezUuid value);
void KezUuid_release(KezUuid value);

#ifdef __cplusplus
}
#endif

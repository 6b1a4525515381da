/*
 * Makes, converts and prints 16-byte identifiers. Random bytes become a version 4 identifier in
 * the make function; the JSON reader and writer use an array of byte values, and the string
 * functions go through that same array, so the hexadecimal summary is for display and is not read
 * back. Values are passed by copy and hold no references.
 */
#include "KezUuid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

#include "KezText.h"

static_assert(sizeof(KezUuid) == 58, "a UUID value is 58 bytes");

extern "C" {
const char *KezUuid__moduleDetails =
    "{\"title\":\"UUID\",\"description\":\"Universally Unique Identifier.\","
    "\"keywords\":[\"guid\",\"unique\",\"tag\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezText\",\"KezList_KezUuid\"]}";
}

extern "C" void KezUuid_make(KezUuid *value) {
  if (!value) return;
  uint8_t bytes[16];
  size_t filled = 0;
  // One call may deliver fewer bytes than asked, so the loop continues at the first unfilled byte;
  // the fallback keeps the bytes already received.
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) {
      // The kernel's generator is unavailable: fall back to the C library's.
      for (; filled < sizeof bytes; ++filled) bytes[filled] = (uint8_t)(random() >> 7);
      break;
    }
    filled += (size_t)got;
  }
  // The masks keep the random low bits and fix the high ones: a byte 0xFF becomes 0x4F here and
  // 0xBF on the next line.
  bytes[6] = (uint8_t)((bytes[6] & 0x0F) | 0x40);  // version 4 (random)
  bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);  // variant 1
  memcpy(value->bytes, bytes, sizeof bytes);
}

extern "C" KezUuid KezUuid_makeFromJson(struct json_object *js) {
  KezUuid value;
  memset(&value, 0, sizeof value);
  if (js && json_object_get_type(js) == json_type_array) {
    size_t count = json_object_array_length(js);
    // Items past the sixteenth are ignored; 300 is stored as 44 and -1 as 255.
    for (size_t i = 0; i < 16 && i < count; ++i)
      value.bytes[i] = (uint8_t)((uint64_t)json_object_get_int64(json_object_array_get_idx(js, i)) & 0xFF);
  }
  return value;
}

extern "C" struct json_object *KezUuid_getJson(KezUuid value) {
  json_object *array = json_object_new_array_ext(16);
  for (int i = 0; i < 16; ++i) json_object_array_add(array, json_object_new_int64(value.bytes[i]));
  return array;
}

extern "C" char *KezUuid_getSummary(KezUuid value) {
  const uint8_t *b = value.bytes;
  return KezText_format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                        b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

extern "C" KezUuid KezUuid_makeFromString(const char *str) {
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezUuid value = KezUuid_makeFromJson(js);
  json_object_put(js);
  return value;
}

extern "C" char *KezUuid_getString(KezUuid value) {
  json_object *js = KezUuid_getJson(value);
  // The JSON text belongs to the object, so it must be copied before the object is released.
  char *s = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return s;
}

extern "C" void KezUuid_retain(KezUuid) {}
extern "C" void KezUuid_release(KezUuid) {}

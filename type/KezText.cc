#include "KezText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KezHeap.h"

extern "C" {
const char *KezText__moduleDetails =
    "{\"title\":\"Text\",\"description\":\"A Unicode (UTF-8) text string.\","
    "\"keywords\":[\"char *\",\"character\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"Carbon.framework\",\"KezInteger\",\"KezReal\",\"KezTextCase\","
    "\"KezList_KezInteger\",\"KezList_KezText\"]}";
}

static KezText registerText(char *s, const char *name, unsigned line, const char *func) {
  KezRegisterF(s, free, "type/KezText", line, func, name);
  return s;
}

extern "C" KezText KezText_make(const char *unquotedString) {
  char *s = strdup(unquotedString ? unquotedString : "");
  return registerText(s, "text", __LINE__, __func__);
}

extern "C" char *KezText_formatv(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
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

extern "C" KezText KezText_makeFromJson(struct json_object *js) {
  if (js && json_object_get_type(js) == json_type_string) return KezText_make(json_object_get_string(js));
  return nullptr;
}

extern "C" struct json_object *KezText_getJson(KezText value) {
  return value ? json_object_new_string(value) : nullptr;
}

extern "C" KezText KezText_makeFromString(const char *str) {
  json_object *o = str ? json_tokener_parse(str) : nullptr;
  KezText t = KezText_makeFromJson(o);
  json_object_put(o);
  return t;
}

extern "C" char *KezText_getString(KezText value) {
  json_object *o = KezText_getJson(value);
  char *s = strdup(json_object_to_json_string_ext(o, 0));
  json_object_put(o);
  return s;
}

extern "C" void KezText_retain(KezText value) { KezRetain(value); }
extern "C" void KezText_release(KezText value) { KezRelease(value); }

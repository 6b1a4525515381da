// Type-index dispatch for port data buffers.
#include "KezCompositionPortTypes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "KezCompositionTypes.h"

namespace kez::composition {

namespace {

struct TypeOps {
  const char *name;
  size_t size;
  bool retained;
  bool reference;
  void (*retain)(const void *buffer);
  void (*release)(const void *buffer);
  char *(*summary)(const void *buffer);
  char *(*string)(const void *buffer);
  char *(*interprocess)(const void *buffer);
  void (*parse)(void *buffer, const char *text);
};

// Each operation checks that the type module is linked (a module still missing from the build
// leaves its weak functions NULL): without it, nothing is retained or released, texts are NULL,
// and parsing leaves the buffer as it was.
#define KEZ_OP_RETAIN(T) [](const void *b) { if (kezLinked(&T##_retain)) T##_retain(*(const T *)b); }
#define KEZ_OP_RELEASE(T) [](const void *b) { if (kezLinked(&T##_release)) T##_release(*(const T *)b); }
#define KEZ_OP_SUMMARY(T) \
  [](const void *b) -> char * { return kezLinked(&T##_getSummary) ? T##_getSummary(*(const T *)b) : nullptr; }
#define KEZ_OP_STRING(T) \
  [](const void *b) -> char * { return kezLinked(&T##_getString) ? T##_getString(*(const T *)b) : nullptr; }
#define KEZ_OP_PARSE(T) \
  [](void *b, const char *text) { if (kezLinked(&T##_makeFromString)) *(T *)b = T##_makeFromString(text); }

#define KEZ_VALUE(T) \
  {#T, sizeof(T), false, false, nullptr, nullptr, KEZ_OP_SUMMARY(T), KEZ_OP_STRING(T), nullptr, KEZ_OP_PARSE(T)}
#define KEZ_RETAINED_VALUE(T)                                                                                  \
  {#T, sizeof(T), true, false, KEZ_OP_RETAIN(T), KEZ_OP_RELEASE(T), KEZ_OP_SUMMARY(T), KEZ_OP_STRING(T), nullptr, \
   KEZ_OP_PARSE(T)}
#define KEZ_REFERENCE(T, interprocessOp)                                                                        \
  {#T, sizeof(T), true, true, KEZ_OP_RETAIN(T), KEZ_OP_RELEASE(T), KEZ_OP_SUMMARY(T), KEZ_OP_STRING(T), \
   interprocessOp, KEZ_OP_PARSE(T)}

char *imageInterprocess(const void *b) {
  return kezLinked(&KezImage_getInterprocessString) ? KezImage_getInterprocessString(*(const KezImage *)b) : nullptr;
}
char *shaderInterprocess(const void *b) { return KezShader_getInterprocessString(*(const KezShader *)b); }

const TypeOps kTypes[kTypeCount] = {
    KEZ_VALUE(KezInteger),
    KEZ_RETAINED_VALUE(KezColor),
    KEZ_VALUE(KezReal),
    KEZ_REFERENCE(KezImage, &imageInterprocess),
    KEZ_REFERENCE(KezWindowDescription, nullptr),
    KEZ_REFERENCE(KezRenderedLayers, nullptr),
    KEZ_VALUE(KezCoordinateUnit),
    KEZ_VALUE(KezPoint2d),
    KEZ_RETAINED_VALUE(KezTransform),
    KEZ_REFERENCE(KezSceneObject, nullptr),
    KEZ_REFERENCE(KezList_KezSceneObject, nullptr),
    KEZ_VALUE(KezImageColorDepth),
    KEZ_VALUE(KezMultisample),
    KEZ_REFERENCE(KezText, nullptr),
    KEZ_REFERENCE(KezShader, &shaderInterprocess),
    KEZ_RETAINED_VALUE(KezTransform2d),
    KEZ_VALUE(KezBlendMode),
    KEZ_VALUE(KezBoolean),
    KEZ_VALUE(KezPoint3d),
    {nullptr, 0, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const TypeOps *ops(unsigned long type) { return type < kTypeCount && kTypes[type].size ? &kTypes[type] : nullptr; }

bool isFiniteNumber(json_object *value) {
  json_type type = json_object_get_type(value);
  if (type == json_type_int) return true;
  return type == json_type_double && isfinite(json_object_get_double(value));
}

bool hasFiniteMembers(json_object *object, std::initializer_list<const char *> required,
                      std::initializer_list<const char *> optional) {
  for (const char *key : required) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, key, &member) || !isFiniteNumber(member)) return false;
  }
  for (const char *key : optional) {
    json_object *member = nullptr;
    if (json_object_object_get_ex(object, key, &member) && !isFiniteNumber(member)) return false;
  }
  return true;
}

bool isArrayOfFiniteNumbers(json_object *array, size_t minimum, size_t maximum) {
  size_t n = json_object_array_length(array);
  if (n < minimum || n > maximum) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isFiniteNumber(json_object_array_get_idx(array, i))) return false;
  return true;
}

bool isHexColor(const char *text) {
  if (!text) return false;
  if (*text == '#') ++text;
  size_t n = strlen(text);
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool jsonFitsType(json_object *value, unsigned long typeIndex) {
  json_type type = json_object_get_type(value);
  switch (typeIndex) {
    case 0:
      if (type == json_type_int) {
        int64_t v = json_object_get_int64(value);
        return v != INT64_MAX && v != INT64_MIN;  // json-c saturates values beyond the range
      }
      if (type == json_type_double) {
        double d = json_object_get_double(value);
        return isfinite(d) && d == trunc(d) && fabs(d) < 9.2e18;
      }
      return false;
    case 2:
      return isFiniteNumber(value);
    case 17:
      return type == json_type_boolean;
    case 1:
      if (type == json_type_object) return hasFiniteMembers(value, {"r", "g", "b"}, {"a"});
      if (type == json_type_array) return isArrayOfFiniteNumbers(value, 3, 4);
      return type == json_type_string && isHexColor(json_object_get_string(value));
    case 7:
      if (type == json_type_object) return hasFiniteMembers(value, {"x", "y"}, {});
      return type == json_type_array && isArrayOfFiniteNumbers(value, 2, 2);
    case 18:
      if (type == json_type_object) return hasFiniteMembers(value, {"x", "y", "z"}, {});
      return type == json_type_array && isArrayOfFiniteNumbers(value, 3, 3);
    case 6:
    case 11:
    case 12:
    case 13:
    case 16:
      return type == json_type_string;
    case 8:
    case 15:
      return type == json_type_object || type == json_type_array;
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 14:
      return type == json_type_object || type == json_type_array || type == json_type_null;
    default:
      return false;
  }
}

}  // namespace

size_t typeSize(unsigned long type) {
  const TypeOps *t = ops(type);
  return t ? t->size : 0;
}

bool typeIsRetained(unsigned long type) {
  const TypeOps *t = ops(type);
  return t && t->retained;
}

bool typeIsReference(unsigned long type) {
  const TypeOps *t = ops(type);
  return t && t->reference;
}

const char *typeName(unsigned long type) {
  const TypeOps *t = ops(type);
  return t ? t->name : nullptr;
}

void typeRetain(unsigned long type, const void *buffer) {
  const TypeOps *t = ops(type);
  if (t && t->retain && buffer) t->retain(buffer);
}

void typeRelease(unsigned long type, const void *buffer) {
  const TypeOps *t = ops(type);
  if (t && t->release && buffer) t->release(buffer);
}

char *typeSummary(unsigned long type, const void *buffer) {
  const TypeOps *t = ops(type);
  return t && buffer ? t->summary(buffer) : nullptr;
}

char *typeText(unsigned long type, const void *buffer, int form) {
  const TypeOps *t = ops(type);
  if (!t || !buffer) return nullptr;
  if (form == 0) return t->summary(buffer);
  if (form != 1 && t->interprocess) return t->interprocess(buffer);
  return t->string(buffer);
}

void typeParseInto(unsigned long type, void *buffer, const char *text) {
  const TypeOps *t = ops(type);
  if (t && buffer) t->parse(buffer, text ? text : "");
}

bool typeAcceptsText(unsigned long type, const char *text) {
  if (!ops(type) || !text) return false;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return false;
  json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
  size_t length = strlen(text);
  // The terminating NUL is passed too, so that a number at the very end is complete.
  json_object *value = json_tokener_parse_ex(tokener, text, (int)length + 1);
  bool complete = json_tokener_get_error(tokener) == json_tokener_success;
  for (size_t i = json_tokener_get_parse_end(tokener); complete && i < length; ++i)
    if (!strchr(" \t\r\n", text[i])) complete = false;
  json_tokener_free(tokener);
  // "null" parses to NULL with success; only the reference types accept it.
  bool fits = complete && (value ? jsonFitsType(value, type) : typeIsReference(type) && type != 13);
  json_object_put(value);
  return fits;
}

}  // namespace kez::composition

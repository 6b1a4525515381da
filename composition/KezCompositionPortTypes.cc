// Type-index dispatch for port data buffers.
#include "KezCompositionPortTypes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "KezCompositionTypes.h"
#include "KezPortValueJson.h"

namespace kez::composition {

namespace {

// Dispatches operations on untyped port buffers through a constant table of function pointers, one
// row per type index. The public functions first look the index up with ops, which yields NULL for
// an index without a buffer, and then read a property of the row or call its operation on the
// buffer. The operations cast the buffer back to the row's type, so the index passed must match
// what the buffer holds. typeAcceptsText stands apart: it judges the shape of a JSON text without
// touching a buffer, while typeParseInto does the conversion.
struct TypeOps {
  const char *name;
  // Zero marks a row without a buffer, which ops treats like an unknown index.
  size_t size;
  bool retained;
  bool reference;
  // NULL for types that are not retained, as is release; typeRetain and typeRelease test for that.
  void (*retain)(const void *buffer);
  void (*release)(const void *buffer);
  char *(*summary)(const void *buffer);
  char *(*string)(const void *buffer);
  // NULL where the type has no separate interprocess text; typeText then falls back to string.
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
// Retained does not imply reference: KezColor, KezTransform and KezTransform2d use this row, so
// typeIsRetained is true for them and typeIsReference false.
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

// Rows are positional: a row's place is its type index, so inserting or swapping rows changes
// which type an index means. KezText, for example, sits at 13, the number typeAcceptsText tests
// for.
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

// Rows returned here have summary, string and parse set, so callers test only retain, release and
// interprocess for NULL. Index 19 passes the range test but has size 0 and gives NULL, as does 20
// or above.
const TypeOps *ops(unsigned long type) { return type < kTypeCount && kTypes[type].size ? &kTypes[type] : nullptr; }

// Unknown types take no JSON value.
bool jsonFitsType(json_object *value, unsigned long typeIndex) {
  return kez::portjson::fitsPortType(value, typeIndex, false).value_or(false);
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
  // Form 2 on a KezImage goes to imageInterprocess, while form 2 on a KezReal, whose interprocess
  // is NULL, drops through to string.
  if (form != 1 && t->interprocess) return t->interprocess(buffer);
  return t->string(buffer);
}

void typeParseInto(unsigned long type, void *buffer, const char *text) {
  const TypeOps *t = ops(type);
  if (t && buffer) t->parse(buffer, text ? text : "");
}

// A JSON null is accepted for indices 3, 4, 5, 9, 10 and 14, but not for KezText at 13, although
// that is a reference type too.
bool typeAcceptsText(unsigned long type, const char *text) {
  if (!ops(type) || !text) return false;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return false;
  json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
  size_t length = strlen(text);
  // The terminating NUL is passed too, so that a number at the very end is complete.
  json_object *value = json_tokener_parse_ex(tokener, text, (int)length + 1);
  bool complete = json_tokener_get_error(tokener) == json_tokener_success;
  // A parsed value may be followed by whitespace only, so "12 x" is refused.
  for (size_t i = json_tokener_get_parse_end(tokener); complete && i < length; ++i)
    if (!strchr(" \t\r\n", text[i])) complete = false;
  // The parsed value does not belong to the tokener: it stays valid for the shape check and is
  // released separately afterwards.
  json_tokener_free(tokener);
  // "null" parses to NULL with success; only the reference types accept it.
  bool fits = complete && (value ? jsonFitsType(value, type) : typeIsReference(type) && type != 13);
  json_object_put(value);
  return fits;
}

}  // namespace kez::composition

/*
 * Converts a channel depth to and from JSON names and picks the OpenGL texture format for it. Two
 * tables drive the conversions: entries supplies the names and the list of values to the writing
 * side, while readerEntries is what makeFromJson searches. The string functions go through the
 * JSON ones, so text and JSON follow the same rules. The format choice uses no table and depends
 * on the base format as well.
 */
#include "KezImageColorDepth.h"

#include "KezList_KezImageColorDepth.h"
#include "KezTypeCommon.h"
#include "KezText.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "KezGlPool.h"
#include "KezHeap.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezImageColorDepth_8, "8bpc", "8 bits per channel"},
    {KezImageColorDepth_16, "16bpc", "16 bits per channel"},
    {KezImageColorDepth_32, "32bpc", "32 bits per channel"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezImageColorDepth_8, "8bpc", nullptr},
    {KezImageColorDepth_16, "16bpc", nullptr},
    {KezImageColorDepth_32, "32bpc", nullptr},
};
// Both counts come from the arrays themselves, so an added row is picked up without a second edit.
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezImageColorDepth__moduleDetails = "{\"title\":\"Image Color Depth\",\"description\":\"An image's color bit-depth\",\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezImageColorDepth\",\"KezText\",\"KezGlPool\"]}";

KezImageColorDepth KezImageColorDepth_makeFromJson(struct json_object *js) {
  return (KezImageColorDepth)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

struct json_object *KezImageColorDepth_getJson(KezImageColorDepth value) { return kez::enumGetJson(value, entries, entryCount, ""); }

char *KezImageColorDepth_getSummary(KezImageColorDepth value) {
  // A value outside the enum gives "0 bits per channel" rather than failing.
  int bits = value == KezImageColorDepth_8 ? 8 : value == KezImageColorDepth_16 ? 16 : value == KezImageColorDepth_32 ? 32 : 0;
  return KezText_format("%d bits per channel", bits);
}

KezImageColorDepth KezImageColorDepth_makeFromString(const char *str) { return kez::readString<KezImageColorDepth, KezImageColorDepth_makeFromJson>(str); }

char *KezImageColorDepth_getString(KezImageColorDepth value) { return KezType_jsonToString(KezImageColorDepth_getJson(value)); }

KezList_KezImageColorDepth KezImageColorDepth_getAllowedValues(void) {
  KezList_KezImageColorDepth list = KezListCreate_KezImageColorDepth();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezImageColorDepth(list, (KezImageColorDepth)entry.value);
  return list;
}

// The value is a plain integer, so there is nothing to count.
void KezImageColorDepth_retain(KezImageColorDepth) {}
void KezImageColorDepth_release(KezImageColorDepth) {}

// Internal formats name channels, not byte order, so BGRA and RGBA share a result: GL_BGRA at 16
// bits gives GL_RGBA16F_ARB. A depth that is neither 16 nor 32 takes the 8-bit format.
unsigned int KezImageColorDepth_getGlInternalFormat(unsigned int baseFormat, KezImageColorDepth imageColorDepth) {
  bool is16 = imageColorDepth == KezImageColorDepth_16, is32 = imageColorDepth == KezImageColorDepth_32;
  switch (baseFormat) {
    case GL_RGB:
    case GL_BGR:
    case GL_YCBCR_422_APPLE: return is16 ? GL_RGB16F_ARB : is32 ? GL_RGB32F_ARB : GL_RGB;
    case GL_RGBA:
    case GL_BGRA: return is16 ? GL_RGBA16F_ARB : is32 ? GL_RGBA32F_ARB : GL_RGBA;
    case GL_LUMINANCE: return is16 ? GL_LUMINANCE16F_ARB : is32 ? GL_LUMINANCE32F_ARB : GL_LUMINANCE8;
    case GL_LUMINANCE_ALPHA:
      return is16 ? GL_LUMINANCE_ALPHA16F_ARB : is32 ? GL_LUMINANCE_ALPHA32F_ARB : GL_LUMINANCE8_ALPHA8;
  }
  // The name is allocated and may be NULL, hence the "?" and the free.
  char *name = KezGl_stringForConstant(baseFormat);
  KEZ_LOG("Error: Unknown baseFormat %x (%s)", baseFormat, name ? name : "?");
  free(name);
  return GL_RGB;
}

}  // extern "C"

#pragma once
/**
 * KezImageColorDepth: image color depth (0 "8bpc", 1 "16bpc", 2 "32bpc").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezImageColorDepth_8.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t
#endif
{
  KezImageColorDepth_8 = 0,
  KezImageColorDepth_16 = 1,
  KezImageColorDepth_32 = 2,
} KezImageColorDepth;

typedef void *KezList_KezImageColorDepth;

extern const char *KezImageColorDepth__moduleDetails;

KezImageColorDepth KezImageColorDepth_makeFromJson(struct json_object *js);
struct json_object *KezImageColorDepth_getJson(KezImageColorDepth value);
char *KezImageColorDepth_getSummary(KezImageColorDepth value);
KezImageColorDepth KezImageColorDepth_makeFromString(const char *str);
char *KezImageColorDepth_getString(KezImageColorDepth value);
/// A new list of every value, in the order of the table above.
KezList_KezImageColorDepth KezImageColorDepth_getAllowedValues(void);
void KezImageColorDepth_retain(KezImageColorDepth value);
void KezImageColorDepth_release(KezImageColorDepth value);
/// The OpenGL internal format for pixels of a base format (GL_RGB, GL_BGR, GL_YCBCR_422_APPLE,
/// GL_RGBA, GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA) at a colour depth. 8 bits per channel
/// gives the unsized GL_RGB and GL_RGBA. Another base format logs an error and gives GL_RGB.
unsigned int KezImageColorDepth_getGlInternalFormat(unsigned int baseFormat, KezImageColorDepth imageColorDepth);

#ifdef __cplusplus
}
#endif

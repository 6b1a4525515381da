#pragma once
/**
 * KezColor: red, green, blue and alpha as floats, straight (not premultiplied) alpha,
 * normally 0 to 1 and never clamped when stored. Default opaque black (0, 0, 0, 1).
 *
 * The 8-bit form of a component c, used by the hexadecimal and summary outputs: 255 for
 * c >= 1, 0 for c <= 0 or NaN, otherwise trunc(255 × c).
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  float r, g, b, a;
} KezColor;

typedef void *KezList_KezColor;

extern const char *KezColor__moduleDetails;

KezColor KezColor_makeWithRGBA(double r, double g, double b, double a);
KezColor KezColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha);
void KezColor_getHSLA(KezColor color, double *hue, double *saturation, double *lightness, double *alpha);
/// (max + min) / 2 of r, g, b.
double KezColor_getLightness(KezColor color);
/// A new text "#rrggbb" (or "#rrggbbaa") of the 8-bit forms in lower-case hexadecimal.
KezText KezColor_getHex(KezColor color, bool includeAlpha);
/// The alpha-weighted mean; empty, or a total alpha below 1e-5, gives (0, 0, 0, 0).
KezColor KezColor_average(KezList_KezColor colors);
/// Whether the list is not empty and every alpha is >= 1.
bool KezColor_areAllOpaque(KezList_KezColor colors);
/// Brightness of the premultiplied colour by measure 0-8 (0 luma, 1 perceptual, 2 lightness,
/// 3 mean, 4 max, 5 min, 6 r, 7 g, 8 b); a measure above 8 gives the alpha.
double KezColor_brightness(KezColor color, int measure);
bool KezColor_areEqualWithinTolerance(KezColor x, KezColor y, float tolerance);
/// A swatch and the four components as a line of HTML.
char *KezColor_getShortSummary(KezColor color);

KezColor KezColor_makeFromJson(struct json_object *js);
struct json_object *KezColor_getJson(KezColor value);
/// An HTML table of the normalised, 8-bit and hexadecimal forms.
char *KezColor_getSummary(KezColor value);
KezColor KezColor_makeFromString(const char *str);
char *KezColor_getString(KezColor value);
/// KezReal_areEqual on each of r, g, b, a.
bool KezColor_areEqual(KezColor x, KezColor y);
/// Lexicographic over r, g, b, a.
bool KezColor_isLessThan(KezColor x, KezColor y);
void KezColor_retain(KezColor value);
void KezColor_release(KezColor value);

#ifdef __cplusplus
}
static_assert(sizeof(KezColor) == 16, "colours are stored in place in lists");
#endif

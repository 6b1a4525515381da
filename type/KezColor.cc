/*
 * Builds, converts, measures, compares and prints colours held as four plain floats with straight
 * alpha. Components are stored as given; range limits are applied in particular conversions, by
 * eightBit for hexadecimal and HTML output and by clamp01 for HSL input. Averaging and brightness
 * measures 0 to 8 weight the colour by its alpha. Text input and output pass through the JSON
 * functions, and the JSON reader starts from opaque black so that partial input still gives a full
 * colour.
 */
#include "KezColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KezInteger.h"
#include "KezList_KezColor.h"
#include "KezReal.h"
#include "KezTypeCommon.h"

namespace {

int eightBit(float c) {
  // The range tests come before the cast because converting NaN, infinity or a value too large for
  // int is undefined.
  if (c >= 1) return 255;
  if (!(c > 0)) return 0;  // c <= 0 or NaN
  // The cast drops the fraction: 0.5 gives 127.5 and so 127, not 128.
  return (int)(255.0 * (double)c);
}

// One HSL channel, in float.
float hueChannel(float p, float q, float t) {
  const float sixth = 1.f / 6.f, twoThirds = 2.f / 3.f;
  // The caller offsets the hue by a third for red and blue, which can leave the range 0 to 1, so t
  // is moved by one turn. Hue 0 puts blue at -1/3, which becomes 2/3.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  // Around the hue circle a channel climbs from p to q over the first sixth, stays at q until one
  // half, falls back to p by two thirds and stays there.
  if (t < sixth) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < twoThirds) return p + (q - p) * (twoThirds - t) * 6;
  return p;
}

float clamp01(double v) {
  if (!(v > 0)) return 0;  // NaN gives 0
  return v > 1 ? 1.f : (float)v;
}

}  // namespace

extern "C" {

const char *KezColor__moduleDetails =
    "{\"title\":\"Color\",\"description\":\"A color, with component values specifying red, green, blue, and alpha "
    "(opacity).\",\"keywords\":[\"rgba\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezColor\",\"KezReal\","
    "\"KezText\"]}";

KezColor KezColor_makeWithRGBA(double r, double g, double b, double a) {
  return KezColor{(float)r, (float)g, (float)b, (float)a};
}

KezColor KezColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha) {
  // Almost no saturation means grey, so hue is ignored. Lightness is not clamped on this path: 1.5
  // is stored as 1.5.
  if (saturation < 1e-5) return KezColor_makeWithRGBA(lightness, lightness, lightness, alpha);
  // Whole turns are dropped: a hue of 1.25 becomes 0.25.
  float h = (float)fmod(hue, 1);
  float l = clamp01(lightness), s = clamp01(saturation);
  // q is the highest and p the lowest channel value, with lightness midway between them. Hue 0,
  // saturation 1 and lightness 0.5 give q = 1 and p = 0, which is pure red.
  float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
  float p = 2 * l - q;
  const float third = 1.f / 3.f;
  return KezColor{hueChannel(p, q, h + third), hueChannel(p, q, h), hueChannel(p, q, h - third), (float)alpha};
}

void KezColor_getHSLA(KezColor c, double *hue, double *saturation, double *lightness, double *alpha) {
  // Greys keep these zeros, since they have no hue to compute.
  double h = 0, s = 0;
  float max = (float)std::max({(double)c.r, (double)c.g, (double)c.b});
  float min = (float)std::min({(double)c.r, (double)c.g, (double)c.b});
  double l = 0.5 * ((double)max + (double)min);
  // Also keeps d from being zero in the divisions below.
  if (max != min) {
    double d = (double)max - (double)min;
    s = l > 0.5 ? d / (2 - (double)max - (double)min) : d / ((double)max + (double)min);
    // h is counted in sixths of a turn from the largest channel; on a tie red wins over green, and
    // green over blue. Adding 6 keeps the red case from going negative: (1, 0, 0.5) gives -0.5 + 6
    // = 5.5, then 5.5 / 6, about 0.917.
    if (max == c.r)
      h = ((double)c.g - c.b) / d + (c.g < c.b ? 6 : 0);
    else if (max == c.g)
      h = ((double)c.b - c.r) / d + 2;
    else
      h = ((double)c.r - c.g) / d + 4;
    h /= 6;
  }
  // A null pointer skips that output, so callers can ask for just the parts they need.
  if (hue) *hue = h;
  if (saturation) *saturation = s;
  if (lightness) *lightness = l;
  if (alpha) *alpha = c.a;
}

double KezColor_getLightness(KezColor c) {
  double max = std::max({(double)c.r, (double)c.g, (double)c.b});
  double min = std::min({(double)c.r, (double)c.g, (double)c.b});
  return (max + min) * 0.5;
}

KezText KezColor_getHex(KezColor c, bool includeAlpha) {
  // The longest result, "#rrggbbaa", takes 10 bytes with its terminator. eightBit stays within 0
  // to 255, so a component never needs more than two digits.
  char text[16];
  if (includeAlpha)
    snprintf(text, sizeof text, "#%02x%02x%02x%02x", eightBit(c.r), eightBit(c.g), eightBit(c.b), eightBit(c.a));
  else
    snprintf(text, sizeof text, "#%02x%02x%02x", eightBit(c.r), eightBit(c.g), eightBit(c.b));
  return KezText_make(text);
}

KezColor KezColor_average(KezList_KezColor colors) {
  uint64_t count = KezListGetCount_KezColor(colors);
  if (!count) return KezColor{0, 0, 0, 0};
  const KezColor *items = KezListGetData_KezColor(colors);
  float r = 0, g = 0, b = 0, a = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Weighting by alpha stops the hidden colour of a transparent item from tinting the result.
    r += items[i].r * items[i].a;
    g += items[i].g * items[i].a;
    b += items[i].b * items[i].a;
    a += items[i].a;
  }
  // Guards the divisions by a; written as a negated test so that a NaN total also ends here.
  if (!(a >= 1e-5f)) return KezColor{0, 0, 0, 0};
  // Colour is divided by the total alpha, but alpha by the number of items. Opaque red with fully
  // transparent blue gives (1, 0, 0, 0.5).
  return KezColor{r / a, g / a, b / a, a / (float)count};
}

bool KezColor_areAllOpaque(KezList_KezColor colors) {
  uint64_t count = KezListGetCount_KezColor(colors);
  if (!count) return false;
  const KezColor *items = KezListGetData_KezColor(colors);
  for (uint64_t i = 0; i < count; ++i)
    if (!(items[i].a >= 1)) return false;
  return true;
}

double KezColor_brightness(KezColor c, int measure) {
  // Tested before the switch, so these measures return the alpha itself.
  if (measure > 8) return c.a;
  float r = c.r * c.a, g = c.g * c.a, b = c.b * c.a;
  switch (measure) {
    case 0: return 0.299 * r + 0.587 * g + 0.114 * b;
    case 1:
      // Raises the channels to 2.2, mixes them, then undoes the power with 1/2.2, so a grey comes
      // back at about its own value.
      return pow(0.2126 * pow(r, 2.2) + 0.7152 * pow(g, 2.2) + 0.0722 * pow(b, 2.2), 0.45454545454545453);
    case 2: return ((double)std::max({r, g, b}) + (double)std::min({r, g, b})) * 0.5;
    case 3: return ((double)r + g + b) / 3;
    case 4: return std::max({r, g, b});
    case 5: return std::min({r, g, b});
    case 6: return r;
    case 7: return g;
    case 8: return b;
  }
  return 0;  // negative measures
}

bool KezColor_areEqualWithinTolerance(KezColor x, KezColor y, float tolerance) {
  // A difference equal to the tolerance still passes, while a NaN in either colour makes the
  // result false.
  return fabsf(x.r - y.r) <= tolerance && fabsf(x.g - y.g) <= tolerance && fabsf(x.b - y.b) <= tolerance &&
         fabsf(x.a - y.a) <= tolerance;
}

char *KezColor_getShortSummary(KezColor c) {
  return KezText_format(
      "<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> %4.02f, %4.02f, %4.02f, "
      "%4.02f",
      eightBit(c.r), eightBit(c.g), eightBit(c.b), c.r, c.g, c.b, c.a);
}

KezColor KezColor_makeFromJson(struct json_object *js) {
  // Components that the input leaves out keep these values.
  KezColor c{0, 0, 0, 1};
  json_type type = KezType_jsonType(js);
  if (type == json_type_array) {
    float *components[4] = {&c.r, &c.g, &c.b, &c.a};
    size_t count = json_object_array_length(js);
    // Short arrays are allowed and items after the fourth are ignored: [1] gives (1, 0, 0, 1).
    for (size_t i = 0; i < 4 && i < count; ++i) *components[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
  } else if (type == json_type_string) {
    const char *text = json_object_get_string(js);
    if (text[0] == '#') {
      size_t length = strlen(text);
      auto digit = [&](size_t i) { return (float)KezInteger_makeFromHexByte(text[i]); };
      // "#rgb" or "#rgba". Dividing one digit by 15 equals doubling it and dividing by 255: 8/15
      // is the same as 136/255. A "#" text of another length stays opaque black.
      if (length == 4 || length == 5) {
        c.r = digit(1) / 15.f;
        c.g = digit(2) / 15.f;
        c.b = digit(3) / 15.f;
        if (length == 5) c.a = digit(4) / 15.f;
      } else if (length == 7 || length == 9) {
        // Two digits make one byte, high digit first: "80" is 8 × 16 + 0 = 128, and 128/255 is
        // about 0.502.
        c.r = (digit(1) * 16 + digit(2)) / 255.f;
        c.g = (digit(3) * 16 + digit(4)) / 255.f;
        c.b = (digit(5) * 16 + digit(6)) / 255.f;
        if (length == 9) c.a = (digit(7) * 16 + digit(8)) / 255.f;
      }
    } else {
      c = KezColor{0, 0, 0, 1};
      // sscanf stops at the first mismatch and leaves the remaining components alone, so "0.5,
      // 0.25" gives (0.5, 0.25, 0, 1).
      sscanf(text, "%20g, %20g, %20g, %20g", &c.r, &c.g, &c.b, &c.a);
    }
  } else if (type == json_type_object) {
    struct json_object *member;
    if ((member = KezType_getMember(js, "r", nullptr))) c.r = (float)KezReal_makeFromJson(member);
    if ((member = KezType_getMember(js, "g", nullptr))) c.g = (float)KezReal_makeFromJson(member);
    if ((member = KezType_getMember(js, "b", nullptr))) c.b = (float)KezReal_makeFromJson(member);
    if ((member = KezType_getMember(js, "a", nullptr))) c.a = (float)KezReal_makeFromJson(member);
  }
  return c;
}

struct json_object *KezColor_getJson(KezColor value) {
  struct json_object *json = json_object_new_object();
  // The object takes ownership of the member it is given, so only the outer object is left for the
  // caller to release.
  json_object_object_add(json, "r", KezReal_getJson(value.r));
  json_object_object_add(json, "g", KezReal_getJson(value.g));
  json_object_object_add(json, "b", KezReal_getJson(value.b));
  json_object_object_add(json, "a", KezReal_getJson(value.a));
  return json;
}

char *KezColor_getSummary(KezColor c) {
  KezText hex = KezColor_getHex(c, false);
  // Held until the format call is done, because hex is used twice there, for the swatch and for
  // the Hex row. Releasing it earlier could leave the format reading freed text.
  KezText_retain(hex);
  char *summary = KezText_format(
      "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> <table "
      "cellspacing=6> <tr> <td class='left'><span "
      "style='background-color:%s;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> "
      "<th>Blue</th> <th>Alpha</th> </tr> <tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> "
      "<td>%4.03f</td> </tr> <tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> </tr> <tr> "
      "<th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
      hex, c.r, c.g, c.b, c.a, eightBit(c.r), eightBit(c.g), eightBit(c.b), eightBit(c.a), hex);
  KezText_release(hex);
  return summary;
}

KezColor KezColor_makeFromString(const char *str) { return kez::readString<KezColor, KezColor_makeFromJson>(str); }
char *KezColor_getString(KezColor value) { return KezType_jsonToString(KezColor_getJson(value)); }

bool KezColor_areEqual(KezColor x, KezColor y) {
  return KezReal_areEqual(x.r, y.r) && KezReal_areEqual(x.g, y.g) && KezReal_areEqual(x.b, y.b) &&
         KezReal_areEqual(x.a, y.a);
}

bool KezColor_isLessThan(KezColor x, KezColor y) {
  const float a[4] = {x.r, x.g, x.b, x.a}, b[4] = {y.r, y.g, y.b, y.a};
  // The first differing component decides: red 0.2 sorts before red 0.3 whatever the others hold.
  // A NaN compares neither way, so the next component is tried.
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return true;
    if (b[i] < a[i]) return false;
  }
  return false;
}

void KezColor_retain(KezColor) {}
void KezColor_release(KezColor) {}

}  // extern "C"

#pragma once
/**
 * KezBlendMode: blend mode (0 "normal", 1 "multiply", 2 "darker-components", 3 "darker-color", 4 "linear-burn", 5 "color-burn", 6 "screen", 7 "lighter-components", 8 "lighter-color", 9 "linear-dodge", 10 "color-dodge", 11 "overlay", 12 "soft-light", 13 "hard-light", 14 "vivid-light", 15 "linear-light", 16 "pin-light", 17 "hard-mix", 18 "difference", 19 "exclusion", 20 "subtract", 21 "divide", 22 "hue", 23 "saturation", 24 "color", 25 "luminosity", 26 "power").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezBlendMode_Normal.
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
  KezBlendMode_Normal = 0,
  KezBlendMode_Multiply = 1,
  KezBlendMode_DarkerComponents = 2,
  KezBlendMode_DarkerColor = 3,
  KezBlendMode_LinearBurn = 4,
  KezBlendMode_ColorBurn = 5,
  KezBlendMode_Screen = 6,
  KezBlendMode_LighterComponents = 7,
  KezBlendMode_LighterColor = 8,
  KezBlendMode_LinearDodge = 9,
  KezBlendMode_ColorDodge = 10,
  KezBlendMode_Overlay = 11,
  KezBlendMode_SoftLight = 12,
  KezBlendMode_HardLight = 13,
  KezBlendMode_VividLight = 14,
  KezBlendMode_LinearLight = 15,
  KezBlendMode_PinLight = 16,
  KezBlendMode_HardMix = 17,
  KezBlendMode_Difference = 18,
  KezBlendMode_Exclusion = 19,
  KezBlendMode_Subtract = 20,
  KezBlendMode_Divide = 21,
  KezBlendMode_Hue = 22,
  KezBlendMode_Saturation = 23,
  KezBlendMode_Color = 24,
  KezBlendMode_Luminosity = 25,
  KezBlendMode_Power = 26,
} KezBlendMode;

typedef void *KezList_KezBlendMode;

extern const char *KezBlendMode__moduleDetails;

KezBlendMode KezBlendMode_makeFromJson(struct json_object *js);
struct json_object *KezBlendMode_getJson(KezBlendMode value);
char *KezBlendMode_getSummary(KezBlendMode value);
KezBlendMode KezBlendMode_makeFromString(const char *str);
char *KezBlendMode_getString(KezBlendMode value);
/// A new list of every value, in the order of the table above.
KezList_KezBlendMode KezBlendMode_getAllowedValues(void);
void KezBlendMode_retain(KezBlendMode value);
void KezBlendMode_release(KezBlendMode value);

#ifdef __cplusplus
}
#endif

/*
 * Converts blend modes to and from JSON, text, summaries and lists by table lookup. Output and the
 * allowed-value list use entries, while input uses readerEntries, which repeats those names and
 * adds two further spellings. The text functions are thin layers over the JSON ones, so both forms
 * share the same names. The two tables must be kept in step by hand: the name of a mode added only
 * to entries would be written but not matched on reading.
 */
#include "KezBlendMode.h"

#include "KezList_KezBlendMode.h"
#include "KezTypeCommon.h"

namespace {

// Every value in allowed-value order, with its JSON name and summary.
const kez::EnumEntry entries[] = {
    {KezBlendMode_Normal, "normal", "Normal — Alpha"},
    {KezBlendMode_Multiply, "multiply", "Multiply — b•f"},
    {KezBlendMode_DarkerComponents, "darker-components", "Darker Components — min(b,f)"},
    {KezBlendMode_DarkerColor, "darker-color", "Darker Color — min(b,f)"},
    {KezBlendMode_LinearBurn, "linear-burn", "Linear Burn — b+f-1"},
    {KezBlendMode_ColorBurn, "color-burn", "Color Burn — 1-(1-b)/f"},
    {KezBlendMode_Screen, "screen", "Screen — 1-(1-b)•(1-f)"},
    {KezBlendMode_LighterComponents, "lighter-components", "Lighter Components — max(b,f)"},
    {KezBlendMode_LighterColor, "lighter-color", "Lighter Color — max(b,f)"},
    {KezBlendMode_LinearDodge, "linear-dodge", "Linear Dodge (Add) — b+f"},
    {KezBlendMode_ColorDodge, "color-dodge", "Color Dodge — b/(1-f)"},
    {KezBlendMode_Overlay, "overlay", "Overlay"},
    {KezBlendMode_SoftLight, "soft-light", "Soft Light"},
    {KezBlendMode_HardLight, "hard-light", "Hard Light"},
    {KezBlendMode_VividLight, "vivid-light", "Vivid Light"},
    {KezBlendMode_LinearLight, "linear-light", "Linear Light"},
    {KezBlendMode_PinLight, "pin-light", "Pin Light"},
    {KezBlendMode_HardMix, "hard-mix", "Hard Mix"},
    {KezBlendMode_Difference, "difference", "Difference — abs(b-f)"},
    {KezBlendMode_Exclusion, "exclusion", "Exclusion — b+f-2•b•f"},
    {KezBlendMode_Subtract, "subtract", "Subtract — b-f"},
    {KezBlendMode_Divide, "divide", "Divide — b/f"},
    {KezBlendMode_Hue, "hue", "Hue"},
    {KezBlendMode_Saturation, "saturation", "Saturation"},
    {KezBlendMode_Color, "color", "Color"},
    {KezBlendMode_Luminosity, "luminosity", "Luminosity"},
    {KezBlendMode_Power, "power", "Power — b^f"},
};
// The names the reader accepts, in the order it tries them.
const kez::EnumEntry readerEntries[] = {
    {KezBlendMode_Normal, "normal", nullptr},
    {KezBlendMode_Multiply, "multiply", nullptr},
    {KezBlendMode_DarkerComponents, "darker-components", nullptr},
    {KezBlendMode_DarkerColor, "darker-color", nullptr},
    {KezBlendMode_LinearBurn, "linear-burn", nullptr},
    {KezBlendMode_ColorBurn, "color-burn", nullptr},
    {KezBlendMode_Screen, "screen", nullptr},
    {KezBlendMode_LighterComponents, "lighter-components", nullptr},
    {KezBlendMode_LighterColor, "lighter-color", nullptr},
    {KezBlendMode_LinearDodge, "linear-dodge", nullptr},
    {KezBlendMode_ColorDodge, "color-dodge", nullptr},
    {KezBlendMode_Overlay, "overlay", nullptr},
    {KezBlendMode_SoftLight, "soft-light", nullptr},
    {KezBlendMode_HardLight, "hard-light", nullptr},
    {KezBlendMode_VividLight, "vivid-light", nullptr},
    {KezBlendMode_LinearLight, "linear-light", nullptr},
    {KezBlendMode_PinLight, "pin-light", nullptr},
    {KezBlendMode_HardMix, "hard-mix", nullptr},
    {KezBlendMode_Difference, "difference", nullptr},
    {KezBlendMode_Exclusion, "exclusion", nullptr},
    {KezBlendMode_Subtract, "subtract", nullptr},
    {KezBlendMode_Divide, "divide", nullptr},
    {KezBlendMode_Hue, "hue", nullptr},
    {KezBlendMode_Saturation, "saturation", nullptr},
    {KezBlendMode_Color, "color", nullptr},
    {KezBlendMode_Luminosity, "luminosity", nullptr},
    {KezBlendMode_Power, "power", nullptr},
    {2, "darker-component", nullptr},
    {7, "lighter-component", nullptr},
};
// Taken from the array size, so a new row needs no edit here. There are 27 rows, for values 0 to
// 26.
constexpr size_t entryCount = sizeof(entries) / sizeof(entries[0]);
// 29 rows: the 27 names in entries plus "darker-component" and "lighter-component", which map to 2
// and 7. Passing entryCount to the reader instead would cut off those last two.
constexpr size_t readerEntryCount = sizeof(readerEntries) / sizeof(readerEntries[0]);

}  // namespace

extern "C" {

const char *KezBlendMode__moduleDetails = "{\"title\":\"Blend Mode\",\"description\":\"Blend Mode Enum.\",\"keywords\":[\"blend\",\"mix\"],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezBlendMode\"]}";

// 0 is KezBlendMode_Normal, the result for JSON that matches no reader name. The singular
// spellings match too: "darker-component" gives 2, just as "darker-components" does.
KezBlendMode KezBlendMode_makeFromJson(struct json_object *js) {
  return (KezBlendMode)kez::enumRead(js, readerEntries, readerEntryCount, 0, "");
}

// Looks in entries, not readerEntries, so a singular spelling does not survive a round trip:
// "lighter-component" is read as 7 and written as "lighter-components".
struct json_object *KezBlendMode_getJson(KezBlendMode value) { return kez::enumGetJson(value, entries, entryCount, ""); }

// Needs entries, because the summary column of readerEntries is null throughout.
char *KezBlendMode_getSummary(KezBlendMode value) { return kez::enumGetSummary(value, entries, entryCount, ""); }

// With makeFromJson as the template argument, text input follows the same names and fallback as
// JSON input.
KezBlendMode KezBlendMode_makeFromString(const char *str) { return kez::readString<KezBlendMode, KezBlendMode_makeFromJson>(str); }

char *KezBlendMode_getString(KezBlendMode value) { return KezType_jsonToString(KezBlendMode_getJson(value)); }

// Walks entries, so the two extra reader spellings do not put 2 and 7 in the list twice. The new
// list is handed to the caller.
KezList_KezBlendMode KezBlendMode_getAllowedValues(void) {
  KezList_KezBlendMode list = KezListCreate_KezBlendMode();
  for (const kez::EnumEntry &entry : entries) KezListAppendValue_KezBlendMode(list, (KezBlendMode)entry.value);
  return list;
}

// A blend mode is a plain integer with no storage to count, so retain and release have nothing to
// do.
void KezBlendMode_retain(KezBlendMode) {}
void KezBlendMode_release(KezBlendMode) {}

}  // extern "C"

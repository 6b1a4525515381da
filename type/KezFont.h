#pragma once
/**
 * KezFont: how text is drawn — font name, size, underline, colour, alignment and spacing.
 *
 * A plain record that holds one `KezText`, the font's name: `KezFont_retain` and
 * `KezFont_release` act on that name and on nothing else.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezBoolean.h"
#include "KezColor.h"
#include "KezHorizontalAlignment.h"
#include "KezReal.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  KezText fontName;                  ///< NULL: no font chosen (the renderer's default)
  double pointSize;                  ///< size in points
  KezBoolean underline;
  KezColor color;                    ///< straight alpha
  KezHorizontalAlignment alignment;
  double characterSpacing;           ///< a factor of the normal spacing (1 = normal)
  double lineSpacing;                ///< a factor of the normal line height (1 = normal)
} KezFont;

typedef void *KezList_KezFont;

extern const char *KezFont__moduleDetails;

/// The record with these fields; fontName is not retained.
KezFont KezFont_make(KezText fontName, double pointSize, KezBoolean underline, KezColor color,
                     KezHorizontalAlignment alignment, double characterSpacing, double lineSpacing);
/// No font name, 18 points, not underlined, opaque white, centred, spacings 1.
KezFont KezFont_makeDefault(void);

/// Reads an object's members; a missing member (or JSON that is no object) gives: no name,
/// 0 points, not underlined, opaque white, left-aligned, spacings 1.
KezFont KezFont_makeFromJson(struct json_object *js);
struct json_object *KezFont_getJson(KezFont value);
char *KezFont_getSummary(KezFont value);
KezFont KezFont_makeFromString(const char *str);
char *KezFont_getString(KezFont value);
bool KezFont_areEqual(KezFont a, KezFont b);
/// Lexicographic over the fields in record order (sizes and spacings compared exactly), so that
/// fonts can key an ordered cache.
bool KezFont_isLessThan(KezFont a, KezFont b);
void KezFont_retain(KezFont value);
void KezFont_release(KezFont value);

#ifdef __cplusplus
}
#endif

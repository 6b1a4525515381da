/*
 * Builds, orders and converts font descriptions, which are passed by value. The string forms go
 * through the JSON forms, and the two default sets differ: KezFont_makeDefault gives a usable
 * font, while the JSON reader starts from size 0 and left alignment. Since the name is the only
 * counted member, a copied record shares its name with the original until KezFont_retain is
 * called.
 */
#include "KezFont.h"

#include <cstdlib>
#include <cstring>

#include "KezHeap.h"

extern "C" {
const char *KezFont__moduleDetails =
    "{\"title\":\"Font\",\"description\":\"A font description: family, style, point size, underline.\","
    "\"keywords\":[\"text\",\"style\",\"bold\",\"italic\",\"sans\",\"serif\",\"monospace\",\"kerning\",\"spacing\","
    "\"double-space\",\"alignment\",\"left\",\"center\",\"right\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezBoolean\",\"KezColor\",\"KezHorizontalAlignment\",\"KezInteger\",\"KezReal\",\"KezText\"]}";
}

extern "C" KezFont KezFont_make(KezText fontName, double pointSize, KezBoolean underline, KezColor color,
                                KezHorizontalAlignment alignment, double characterSpacing, double lineSpacing) {
  // The record is not cleared first, so a field added to the type must also be assigned here or it
  // holds an indeterminate value.
  KezFont f;
  f.fontName = fontName;
  f.pointSize = pointSize;
  f.underline = underline;
  f.color = color;
  f.alignment = alignment;
  f.characterSpacing = characterSpacing;
  f.lineSpacing = lineSpacing;
  return f;
}

extern "C" KezFont KezFont_makeDefault(void) {
  return KezFont_make(nullptr, 18, false, KezColor_makeWithRGBA(1, 1, 1, 1), KezHorizontalAlignment_Center, 1, 1);
}

extern "C" KezFont KezFont_makeFromJson(struct json_object *js) {
  // Every field gets its fallback first, and each member found below overwrites just its own. An
  // object holding only a pointSize of 24 therefore gives 24 points with the other fallbacks
  // intact.
  KezFont f = KezFont_make(nullptr, 0, false, KezColor_makeWithRGBA(1, 1, 1, 1), KezHorizontalAlignment_Left, 1, 1);
  if (!js || json_object_get_type(js) != json_type_object) return f;
  json_object *o;
  if (json_object_object_get_ex(js, "fontName", &o)) f.fontName = KezText_makeFromJson(o);
  if (json_object_object_get_ex(js, "pointSize", &o)) f.pointSize = KezReal_makeFromJson(o);
  if (json_object_object_get_ex(js, "underline", &o)) f.underline = KezBoolean_makeFromJson(o);
  if (json_object_object_get_ex(js, "color", &o)) f.color = KezColor_makeFromJson(o);
  if (json_object_object_get_ex(js, "alignment", &o)) f.alignment = KezHorizontalAlignment_makeFromJson(o);
  if (json_object_object_get_ex(js, "characterSpacing", &o)) f.characterSpacing = KezReal_makeFromJson(o);
  if (json_object_object_get_ex(js, "lineSpacing", &o)) f.lineSpacing = KezReal_makeFromJson(o);
  return f;
}

extern "C" struct json_object *KezFont_getJson(KezFont value) {
  json_object *js = json_object_new_object();
  json_object_object_add(js, "fontName", KezText_getJson(value.fontName));
  json_object_object_add(js, "pointSize", KezReal_getJson(value.pointSize));
  json_object_object_add(js, "underline", KezBoolean_getJson(value.underline));
  json_object_object_add(js, "color", KezColor_getJson(value.color));
  json_object_object_add(js, "alignment", KezHorizontalAlignment_getJson(value.alignment));
  json_object_object_add(js, "characterSpacing", KezReal_getJson(value.characterSpacing));
  json_object_object_add(js, "lineSpacing", KezReal_getJson(value.lineSpacing));
  return js;
}

extern "C" char *KezFont_getSummary(KezFont value) {
  // Both texts are heap strings owned by this function, and they must outlive the format call that
  // copies them into the summary.
  char *color = KezColor_getShortSummary(value.color);
  char *alignment = KezHorizontalAlignment_getSummary(value.alignment);
  char *summary = KezText_format(
      "%s %gpt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: %g</li><li>line spacing: %g</li></ul>",
      value.fontName ? value.fontName : "No font", value.pointSize, color, value.underline ? "<li>underlined</li>" : "",
      alignment, value.characterSpacing, value.lineSpacing);
  free(color);
  free(alignment);
  return summary;
}

extern "C" KezFont KezFont_makeFromString(const char *str) {
  // NULL text and text that does not parse both leave js NULL. The reader turns that into the
  // fallback record, and json_object_put accepts NULL.
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezFont f = KezFont_makeFromJson(js);
  json_object_put(js);
  return f;
}

extern "C" char *KezFont_getString(KezFont value) {
  json_object *js = KezFont_getJson(value);
  // The serialised text belongs to js and goes away with it, so it is duplicated before the put.
  // The caller frees the copy.
  char *s = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return s;
}

extern "C" bool KezFont_areEqual(KezFont a, KezFont b) {
  // The name, colour and real fields use their own types' comparisons; underline and alignment are
  // compared directly.
  return KezText_areEqual(a.fontName, b.fontName) && KezReal_areEqual(a.pointSize, b.pointSize) &&
         a.underline == b.underline && KezColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
         KezReal_areEqual(a.characterSpacing, b.characterSpacing) && KezReal_areEqual(a.lineSpacing, b.lineSpacing);
}

extern "C" bool KezFont_isLessThan(KezFont a, KezFont b) {
  // Each field decides when either value is less; equal fields pass on to the next.
#define KEZ_FONT_FIELD(less, x, y) \
  if (less(x, y)) return true;     \
  if (less(y, x)) return false;
  // With equal names and sizes 12 and 18, the size step returns true and the later fields are
  // never looked at. With the arguments swapped, its second test returns false. The order of these
  // steps is the sort order, so changing it reorders existing sorted containers.
  KEZ_FONT_FIELD(KezText_isLessThan, a.fontName, b.fontName)
  KEZ_FONT_FIELD(KezReal_isLessThan, a.pointSize, b.pointSize)
  KEZ_FONT_FIELD(KezBoolean_isLessThan, a.underline, b.underline)
  KEZ_FONT_FIELD(KezColor_isLessThan, a.color, b.color)
  KEZ_FONT_FIELD(KezHorizontalAlignment_isLessThan, a.alignment, b.alignment)
  KEZ_FONT_FIELD(KezReal_isLessThan, a.characterSpacing, b.characterSpacing)
  KEZ_FONT_FIELD(KezReal_isLessThan, a.lineSpacing, b.lineSpacing)
#undef KEZ_FONT_FIELD
  return false;
}

// Call this to keep a record beyond the life of the name it was given, and pair it with
// KezFont_release.
extern "C" void KezFont_retain(KezFont value) { KezRetain(value.fontName); }
extern "C" void KezFont_release(KezFont value) { KezRelease(value.fontName); }

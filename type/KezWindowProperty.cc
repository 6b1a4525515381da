/*
 * Reads, writes, summarises and filters single window settings. The type field decides which other
 * fields have meaning: the JSON reader sets it from the first key it recognises, and the writer,
 * the summary and the reference counting all branch on it. A new kind of property therefore needs
 * a branch in the reader, the writer and the summary, and one in both retain and release if it
 * holds a counted value.
 */
#include "KezWindowProperty.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezHeap.h"
#include "KezList_KezWindowProperty.h"
#include "KezTypeCommon.h"

const char *KezWindowProperty__moduleDetails =
    "{ \"title\" : \"Window Property\", "
    "\"description\" : \"A window setting, such as its title, or whether it is full-screen.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"KezBoolean\", \"KezCoordinateUnit\", \"KezCursor\", \"KezInteger\", \"KezReal\", "
    "\"KezScreen\", \"KezText\", \"KezInteraction\", \"KezList_KezWindowProperty\" ] }";

namespace {

// Clears the whole value first, so fields the reader does not set are zero or null rather than
// leftover stack data.
KezWindowProperty zeroProperty() {
  KezWindowProperty property;
  memset(&property, 0, sizeof property);
  property.type = KezWindowProperty_None;
  return property;
}

// Gives null both for an absent key and for a key whose value is JSON null; use has() to tell the
// two apart.
json_object *member(json_object *js, const char *name) {
  json_object *o = nullptr;
  return json_object_object_get_ex(js, name, &o) ? o : nullptr;
}

// True even when the key's value is JSON null, so {"title": null} still selects the title type.
bool has(json_object *js, const char *name) { return json_object_object_get_ex(js, name, nullptr); }

}  // namespace

KezWindowProperty KezWindowProperty_makeFromJson(struct json_object *js) {
  KezWindowProperty p = zeroProperty();
  // Null or anything but an object gives the property of type None.
  if (!js || !json_object_is_type(js, json_type_object)) return p;

  // Read ahead of the type because position and size share it; for other types it is stored but
  // not written back.
  if (has(js, "unit")) p.unit = KezCoordinateUnit_makeFromJson(member(js, "unit"));

  // The order of the tests settles which key wins when several are present: {"width": 640,
  // "title": "A"} becomes a title and the width is dropped. Only the leading key of a pair selects
  // a type, so {"left": 10} is a position with top 0, while {"top": 10} alone stays None.
  if (has(js, "title")) {
    p.type = KezWindowProperty_Title;
    p.title = KezText_makeFromJson(member(js, "title"));
  } else if (has(js, "fullScreen")) {
    p.type = KezWindowProperty_FullScreen;
    p.fullScreen = KezBoolean_makeFromJson(member(js, "fullScreen"));
    if (has(js, "screen")) p.screen = KezScreen_makeFromJson(member(js, "screen"));
  } else if (has(js, "left")) {
    p.type = KezWindowProperty_Position;
    p.left = KezInteger_makeFromJson(member(js, "left"));
    if (has(js, "top")) p.top = KezInteger_makeFromJson(member(js, "top"));
  } else if (has(js, "width")) {
    p.type = KezWindowProperty_Size;
    p.width = KezInteger_makeFromJson(member(js, "width"));
    if (has(js, "height")) p.height = KezInteger_makeFromJson(member(js, "height"));
  } else if (has(js, "aspectRatio")) {
    p.type = KezWindowProperty_AspectRatio;
    p.aspectRatio = KezReal_makeFromJson(member(js, "aspectRatio"));
  } else if (has(js, "aspectRatioReset")) {
    // The key's presence is enough and its value is not looked at, so {"aspectRatioReset": false}
    // also gives a reset.
    p.type = KezWindowProperty_AspectRatioReset;
  } else if (has(js, "resizable")) {
    p.type = KezWindowProperty_Resizable;
    p.resizable = KezBoolean_makeFromJson(member(js, "resizable"));
  } else if (has(js, "cursor")) {
    p.type = KezWindowProperty_Cursor;
    p.cursor = KezCursor_makeFromJson(member(js, "cursor"));
  } else if (has(js, "interaction")) {
    p.type = KezWindowProperty_Interaction;
    p.interaction = KezInteraction_makeFromJson(member(js, "interaction"));
  } else if (has(js, "level")) {
    // For example, 4294967297 (2 to the power 32, plus 1) gives level 1.
    p.type = KezWindowProperty_Level;
    // Only the low 32 bits count.
    p.level = (KezWindowLevel)(uint32_t)((uint64_t)KezInteger_makeFromJson(member(js, "level")) & 0xffffffffu);
  }
  return p;
}

// Writes the keys the reader tests for, so the object reads back as the same type. Fields that
// were optional on input are written too: {"left": 10} comes back with "top" 0 and a "unit".
struct json_object *KezWindowProperty_getJson(KezWindowProperty value) {
  json_object *js = json_object_new_object();
  switch (value.type) {
    case KezWindowProperty_Title:
      json_object_object_add(js, "title", KezText_getJson(value.title));
      break;
    case KezWindowProperty_FullScreen:
      json_object_object_add(js, "fullScreen", KezBoolean_getJson(value.fullScreen));
      json_object_object_add(js, "screen", KezScreen_getJson(value.screen));
      break;
    case KezWindowProperty_Position:
      json_object_object_add(js, "left", KezInteger_getJson(value.left));
      json_object_object_add(js, "top", KezInteger_getJson(value.top));
      json_object_object_add(js, "unit", KezCoordinateUnit_getJson(value.unit));
      break;
    case KezWindowProperty_Size:
      json_object_object_add(js, "width", KezInteger_getJson(value.width));
      json_object_object_add(js, "height", KezInteger_getJson(value.height));
      json_object_object_add(js, "unit", KezCoordinateUnit_getJson(value.unit));
      break;
    case KezWindowProperty_AspectRatio:
      json_object_object_add(js, "aspectRatio", KezReal_getJson(value.aspectRatio));
      break;
    case KezWindowProperty_AspectRatioReset:
      json_object_object_add(js, "aspectRatioReset", json_object_new_boolean(true));
      break;
    case KezWindowProperty_Resizable:
      json_object_object_add(js, "resizable", KezBoolean_getJson(value.resizable));
      break;
    case KezWindowProperty_Cursor:
      json_object_object_add(js, "cursor", KezCursor_getJson(value.cursor));
      break;
    case KezWindowProperty_Interaction:
      json_object_object_add(js, "interaction", KezInteraction_getJson(value.interaction));
      break;
    case KezWindowProperty_Level:
      json_object_object_add(js, "level", json_object_new_int64(value.level));
      break;
    // None and unknown types give an empty object, which the reader turns into None.
    default:
      break;
  }
  return js;
}

// Each branch returns a newly allocated string.
char *KezWindowProperty_getSummary(KezWindowProperty value) {
  switch (value.type) {
    case KezWindowProperty_Title:
      // A null pointer must not reach %s, so a missing title is shown as an empty one.
      return KezText_format("Change Window Title: \"%s\"", value.title ? value.title : "");
    case KezWindowProperty_FullScreen: {
      char *screen = KezScreen_getSummary(value.screen);
      char *summary = KezText_format("<div>Change to %s</div><div>%s</div>",
                                     value.fullScreen ? "Fullscreen" : "Windowed", screen ? screen : "");
      // The screen's text has been copied into the summary, so this temporary can go; the unit and
      // cursor branches follow the same pattern.
      free(screen);
      return summary;
    }
    case KezWindowProperty_Position:
    // Position and size share this branch so that the unit's text is fetched and freed in one
    // place.
    case KezWindowProperty_Size: {
      char *unit = KezCoordinateUnit_getSummary(value.unit);
      char *summary = value.type == KezWindowProperty_Position
                          ? KezText_format("Change Window Position: (%lld, %lld) %s", (long long)value.left,
                                           (long long)value.top, unit ? unit : "")
                          : KezText_format("Change Window Size: %lldx%lld %s", (long long)value.width,
                                           (long long)value.height, unit ? unit : "");
      free(unit);
      return summary;
    }
    case KezWindowProperty_AspectRatio:
      // %g keeps six significant digits, so 16/9 is shown as 1.77778.
      return KezText_format("Change Window Aspect Ratio: %g", value.aspectRatio);
    case KezWindowProperty_AspectRatioReset:
      // Copied to the heap because a caller that frees the other summaries would otherwise free a
      // literal.
      return strdup("Reset Window Aspect Ratio");
    case KezWindowProperty_Resizable:
      return strdup(value.resizable ? "Enable Window Resizing" : "Disable Window Resizing");
    case KezWindowProperty_Cursor: {
      char *cursor = KezCursor_getSummary(value.cursor);
      char *summary = KezText_format("Change mouse cursor to %s", cursor ? cursor : "");
      free(cursor);
      return summary;
    }
    case KezWindowProperty_Interaction:
      return KezInteraction_getSummary(value.interaction);
    case KezWindowProperty_Level:
      return KezText_format("Change Window Level: %s", KezWindowLevel_getLabel(value.level));
    default:
      return strdup("Unknown window property");
  }
}

KezWindowProperty KezWindowProperty_makeFromString(const char *str) {
  return kez::readString<KezWindowProperty, KezWindowProperty_makeFromJson>(str);
}

char *KezWindowProperty_getString(KezWindowProperty value) {
  return KezType_jsonToString(KezWindowProperty_getJson(value));
}

// Only the title and the full-screen type's screen are counted here; the cases must match those in
// release, or references leak or are dropped too early.
void KezWindowProperty_retain(KezWindowProperty value) {
  if (value.type == KezWindowProperty_Title)
    KezRetain(value.title);
  else if (value.type == KezWindowProperty_FullScreen)
    KezScreen_retain(value.screen);
}

// Uses the type to find what to release, so the type must not change between a retain and its
// release.
void KezWindowProperty_release(KezWindowProperty value) {
  if (value.type == KezWindowProperty_Title)
    KezRelease(value.title);
  else if (value.type == KezWindowProperty_FullScreen)
    KezScreen_release(value.screen);
}

KezList_KezWindowProperty KezWindowProperty_getPropertiesWithType(KezList_KezWindowProperty properties,
                                                                    KezWindowPropertyType type) {
  KezList_KezWindowProperty selected = KezListCreate_KezWindowProperty();
  unsigned long count = KezListGetCount_KezWindowProperty(properties);
  // List positions run from 1 to the count inclusive, not from 0.
  for (unsigned long i = 1; i <= count; ++i) {
    KezWindowProperty property = KezListGetValue_KezWindowProperty(properties, i);
    // Matches keep their relative order, and the source list is left unchanged; no match gives an
    // empty list.
    if (property.type == type) KezListAppendValue_KezWindowProperty(selected, property);
  }
  return selected;
}

bool KezWindowProperty_isAspectRatioRealistic(KezReal aspectRatio) {
  // Both limits are included. A NaN fails the comparisons and gives false.
  return aspectRatio >= KezWindowProperty_minimumAspectRatio && aspectRatio <= KezWindowProperty_maximumAspectRatio;
}

// Returns string literals, which must not be freed, unlike the summaries.
const char *KezWindowLevel_getLabel(KezWindowLevel level) {
  switch (level) {
    case KezWindowLevel_Background:
      return "Background";
    case KezWindowLevel_Normal:
      return "Normal";
    case KezWindowLevel_Floating:
      return "Floating";
    default:
      return "Unknown";
  }
}

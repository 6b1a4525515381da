/*
 * Packs a horizontal and a vertical alignment into one small integer and converts it to and from
 * JSON, text, summaries and offsets. The other functions go through the two getters and the
 * packing function, so the bit layout is known in few places. Reading accepts a string such as
 * "left-top" or an object with two members, and falls back to the centre for other JSON. Anchors
 * are plain values and own no memory.
 */
#include "KezAnchor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KezList_KezAnchor.h"
#include "KezText.h"
#include "KezTypeCommon.h"

namespace {

// Reads one half of an anchor text as the alignment reader reads a JSON string.
template <class T, T (*read)(struct json_object *)>
T readWord(const char *word) {
  // Wrapping the word in a JSON string lets the alignment's own reader decide which words are
  // valid. The wrapper can go once the value has been read.
  struct json_object *json = json_object_new_string(word);
  T value = read(json);
  json_object_put(json);
  return value;
}

}  // namespace

extern "C" {

const char *KezAnchor__moduleDetails =
    "{\"title\":\"Anchor\",\"description\":\"Horizontal + Vertical alignment.\",\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezList_KezAnchor\",\"KezHorizontalAlignment\",\"KezText\",\"KezVerticalAlignment\"]}";

// The horizontal part takes bits 0 and 1, the vertical part bits 2 and 3: 2 and 1 give 2 + 4 * 1 =
// 6. Both parts must lie in 0 to 3, or they spill into each other.
KezAnchor KezAnchor_make(KezHorizontalAlignment horizontalAlignment, KezVerticalAlignment verticalAlignment) {
  return (KezAnchor)horizontalAlignment + 4 * (KezAnchor)verticalAlignment;
}

KezAnchor KezAnchor_makeCentered(void) {
  return KezAnchor_make(KezHorizontalAlignment_Center, KezVerticalAlignment_Center);
}

// Undoes the packing: 6 & 3 is 2, and (6 >> 2) & 3 is 1. Higher bits are ignored.
KezHorizontalAlignment KezAnchor_getHorizontal(KezAnchor anchor) { return (KezHorizontalAlignment)(anchor & 3); }
KezVerticalAlignment KezAnchor_getVertical(KezAnchor anchor) { return (KezVerticalAlignment)((anchor >> 2) & 3); }

// Left gives +0.5 and top gives -0.5, so left and top together give (0.5, -0.5). The unused code 3
// is treated like right or bottom.
KezPoint2d KezAnchor_getOffset(KezAnchor anchor) {
  KezHorizontalAlignment h = KezAnchor_getHorizontal(anchor);
  KezVerticalAlignment v = KezAnchor_getVertical(anchor);
  float x = h == KezHorizontalAlignment_Left ? 0.5f : h == KezHorizontalAlignment_Center ? 0.f : -0.5f;
  float y = v == KezVerticalAlignment_Top ? -0.5f : v == KezVerticalAlignment_Center ? 0.f : 0.5f;
  return KezPoint2d_make(x, y);
}

KezAnchor KezAnchor_makeFromJson(struct json_object *js) {
  json_type type = KezType_jsonType(js);
  if (type == json_type_string) {
    // Up to six lower-case letters, a hyphen and up to six more; a part the pattern does not
    // fill is read as empty text (left or top).
    char horizontal[7] = "", vertical[7] = "";
    // The width of 6 leaves room for the final zero in each array. Scanning stops at the first
    // mismatch: "left" alone leaves the vertical part empty, and a capital first letter leaves
    // both empty.
    sscanf(json_object_get_string(js), "%6[a-z]-%6[a-z]", horizontal, vertical);
    return KezAnchor_make(readWord<KezHorizontalAlignment, KezHorizontalAlignment_makeFromJson>(horizontal),
                          readWord<KezVerticalAlignment, KezVerticalAlignment_makeFromJson>(vertical));
  }
  // A missing member means centre here, unlike a missing half of a string.
  if (type == json_type_object) {
    struct json_object *member = nullptr;
    KezHorizontalAlignment h = json_object_object_get_ex(js, "horizontalAlignment", &member)
                                   ? KezHorizontalAlignment_makeFromJson(member)
                                   : KezHorizontalAlignment_Center;
    KezVerticalAlignment v = json_object_object_get_ex(js, "verticalAlignment", &member)
                                 ? KezVerticalAlignment_makeFromJson(member)
                                 : KezVerticalAlignment_Center;
    return KezAnchor_make(h, v);
  }
  return KezAnchor_makeCentered();
}

struct json_object *KezAnchor_getJson(KezAnchor value) {
  struct json_object *h = KezHorizontalAlignment_getJson(KezAnchor_getHorizontal(value));
  struct json_object *v = KezVerticalAlignment_getJson(KezAnchor_getVertical(value));
  // The two strings belong to h and v, so both objects are released only after the text has been
  // built. The JSON string then makes its own copy, and text can be freed.
  char *text = KezText_format("%s-%s", json_object_get_string(h), json_object_get_string(v));
  json_object_put(h);
  json_object_put(v);
  struct json_object *json = json_object_new_string(text);
  free(text);
  return json;
}

char *KezAnchor_getSummary(KezAnchor value) {
  if (KezAnchor_getHorizontal(value) == KezHorizontalAlignment_Center &&
      KezAnchor_getVertical(value) == KezVerticalAlignment_Center)
    return strdup("Center");
  char *h = KezHorizontalAlignment_getSummary(KezAnchor_getHorizontal(value));
  char *v = KezVerticalAlignment_getSummary(KezAnchor_getVertical(value));
  // The vertical word comes first here, the reverse of the JSON form.
  char *summary = KezText_format("%s %s", v, h);
  free(h);
  free(v);
  return summary;
}

KezAnchor KezAnchor_makeFromString(const char *str) { return kez::readString<KezAnchor, KezAnchor_makeFromJson>(str); }
char *KezAnchor_getString(KezAnchor value) { return KezType_jsonToString(KezAnchor_getJson(value)); }

KezList_KezAnchor KezAnchor_getAllowedValues(void) {
  KezList_KezAnchor list = KezListCreate_KezAnchor();
  // Codes 3 and 7 are skipped because a horizontal part of 3 is no alignment; the same holds for a
  // vertical 3, from 12 on.
  for (KezAnchor value : {0, 1, 2, 4, 5, 6, 8, 9, 10}) KezListAppendValue_KezAnchor(list, value);
  return list;
}

// Compares the parts and not the integers, so stray higher bits make no difference.
bool KezAnchor_areEqual(KezAnchor a, KezAnchor b) {
  return KezAnchor_getHorizontal(a) == KezAnchor_getHorizontal(b) && KezAnchor_getVertical(a) == KezAnchor_getVertical(b);
}

// Sorts by the horizontal part first, which differs from numeric order: 4 (parts 0 and 1) comes
// before 1 (parts 1 and 0).
bool KezAnchor_isLessThan(KezAnchor a, KezAnchor b) {
  KezHorizontalAlignment ha = KezAnchor_getHorizontal(a), hb = KezAnchor_getHorizontal(b);
  if (ha != hb) return (unsigned)ha < (unsigned)hb;
  return (unsigned)KezAnchor_getVertical(a) < (unsigned)KezAnchor_getVertical(b);
}

void KezAnchor_retain(KezAnchor) {}
void KezAnchor_release(KezAnchor) {}

}  // extern "C"

// The rendered-layers record: what a window shows, its size and scale, and its interactions.
#include "KezRenderedLayers.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "KezHeap.h"
#include "KezReal.h"
#include "KezText.h"

extern "C" {

const char *KezRenderedLayers__moduleDetails =
    "{\"title\": \"Window\", \"description\": \"A set of layers, transformed to their final positions for "
    "rendering\", \"version\": \"1.0.0\", \"dependencies\": [\"KezInteraction\", \"KezImageText\", "
    "\"KezRectangle\", \"KezSceneObject\", \"KezSceneText\", \"KezWindowReference\", "
    "\"KezList_KezInteraction\", \"KezList_KezSceneObject\"]}";

// Runs as the callback registered in makeEmpty. It gives back the one reference that the record
// took for each of its object fields, so code that assigns a field directly must retain the object
// as well.
static void KezRenderedLayers_free(void *pointer) {
  KezRenderedLayers rl = static_cast<KezRenderedLayers>(pointer);
  KezSceneObject_release(rl->rootSceneObject);
  KezList_KezInteraction_release(rl->interactions);
  KezWindowReference_release(rl->window);
  free(rl);
}

// calloc leaves the object pointers NULL and both "has" flags false, which the setters and getters
// read as "nothing stored yet". The caller must retain the record to keep it.
KezRenderedLayers KezRenderedLayers_makeEmpty(void) {
  KezRenderedLayers rl = static_cast<KezRenderedLayers>(calloc(1, sizeof(struct _KezRenderedLayers)));
  // A factor of 0 would make KezRenderedLayers_getTextSize report no size for texts, so an empty
  // record starts at 1.
  rl->backingScaleFactor = 1;
  KezRegisterF(rl, KezRenderedLayers_free, "type/KezRenderedLayers", __LINE__, __func__, "rl");
  return rl;
}

// The fields of a fresh record are NULL, so the objects are stored and retained without releasing
// an earlier value. The dimensions count as known afterwards, even when they are 0.
KezRenderedLayers KezRenderedLayers_make(KezSceneObject rootSceneObject, unsigned long pixelsWide,
                                         unsigned long pixelsHigh, float backingScaleFactor,
                                         KezList_KezInteraction interactions) {
  KezRenderedLayers rl = KezRenderedLayers_makeEmpty();
  rl->rootSceneObject = rootSceneObject;
  KezSceneObject_retain(rootSceneObject);
  rl->interactions = interactions;
  KezList_KezInteraction_retain(interactions);
  KezRenderedLayers_setRenderingDimensions(rl, pixelsWide, pixelsHigh, backingScaleFactor);
  return rl;
}

KezRenderedLayers KezRenderedLayers_makeWithWindow(KezSceneObject rootSceneObject, unsigned long pixelsWide,
                                                   unsigned long pixelsHigh, float backingScaleFactor,
                                                   KezWindowReference window, KezList_KezInteraction interactions) {
  KezRenderedLayers rl = KezRenderedLayers_make(rootSceneObject, pixelsWide, pixelsHigh, backingScaleFactor, interactions);
  KezRenderedLayers_setWindow(rl, window);
  return rl;
}

void KezRenderedLayers_setWindow(KezRenderedLayers rl, KezWindowReference window) {
  if (!rl) return;
  // The new window is retained before the old one is released, so that setting the same window
  // again can't drop its last reference in between. The other two object setters keep the same
  // order.
  KezWindowReference_retain(window);
  if (rl->hasWindow) KezWindowReference_release(rl->window);
  rl->window = window;
  rl->hasWindow = true;
}

// NULL is a valid argument and clears the list; KezRenderedLayers_update uses this when no newer
// record arrives.
void KezRenderedLayers_setInteractions(KezRenderedLayers rl, KezList_KezInteraction interactions) {
  if (!rl) return;
  KezList_KezInteraction_retain(interactions);
  KezList_KezInteraction_release(rl->interactions);
  rl->interactions = interactions;
}

void KezRenderedLayers_setRootSceneObject(KezRenderedLayers rl, KezSceneObject rootSceneObject) {
  if (!rl) return;
  KezSceneObject_retain(rootSceneObject);
  KezSceneObject_release(rl->rootSceneObject);
  rl->rootSceneObject = rootSceneObject;
}

// The getters lend the stored object without retaining it. A caller that needs it beyond the next
// set or the record's release must retain it.
KezList_KezInteraction KezRenderedLayers_getInteractions(KezRenderedLayers rl) { return rl ? rl->interactions : nullptr; }
KezSceneObject KezRenderedLayers_getRootSceneObject(KezRenderedLayers rl) { return rl ? rl->rootSceneObject : nullptr; }

void KezRenderedLayers_setRenderingDimensions(KezRenderedLayers rl, unsigned long pixelsWide, unsigned long pixelsHigh,
                                              float backingScaleFactor) {
  if (!rl) return;
  rl->pixelsWide = pixelsWide;
  rl->pixelsHigh = pixelsHigh;
  rl->backingScaleFactor = backingScaleFactor;
  rl->hasRenderingDimensions = true;
}

bool KezRenderedLayers_getRenderingDimensions(KezRenderedLayers rl, unsigned long *pixelsWide, unsigned long *pixelsHigh,
                                              float *backingScaleFactor) {
  if (!rl || !rl->hasRenderingDimensions) return false;
  if (pixelsWide) *pixelsWide = rl->pixelsWide;
  if (pixelsHigh) *pixelsHigh = rl->pixelsHigh;
  if (backingScaleFactor) *backingScaleFactor = rl->backingScaleFactor;
  return true;
}

// The flag decides, not the pointer, and the window handed out is not retained for the caller.
bool KezRenderedLayers_getWindow(KezRenderedLayers rl, KezWindowReference *window) {
  if (!rl || !rl->hasWindow) return false;
  if (window) *window = rl->window;
  return true;
}

// Compares windows by identity, not by content. Call it before KezRenderedLayers_update, which
// copies the newer window into the stored record and so makes the two equal.
bool KezRenderedLayers_windowChanged(KezRenderedLayers stored, KezRenderedLayers newer) {
  if (!stored || !newer || !newer->hasWindow) return false;
  return !stored->hasWindow || stored->window != newer->window;
}

// Interactions are replaced even by NULL, since they describe the present moment, while the scene
// and window are kept when the newer record has none. The newer record's own dimensions are not
// read. With no newer record only the interactions are cleared.
void KezRenderedLayers_update(KezRenderedLayers stored, KezRenderedLayers newer, bool *renderingDimensionsChanged) {
  bool changed = false;
  if (stored && newer) {
    KezRenderedLayers_setInteractions(stored, newer->interactions);
    if (newer->rootSceneObject) KezRenderedLayers_setRootSceneObject(stored, newer->rootSceneObject);
    if (newer->hasWindow) KezRenderedLayers_setWindow(stored, newer->window);
  } else if (stored) {
    KezRenderedLayers_setInteractions(stored, nullptr);
  }
  // This comes after the window has been folded in, so a replaced window is measured at once.
  if (stored && stored->hasWindow) {
    KezInteger w = 0, h = 0;
    float scale = 0;
    KezWindowReference_getContentSize(stored->window, &w, &h, &scale);
    // A negative size becomes 0 here; cast directly, -1 would turn into the largest unsigned long.
    unsigned long pw = w > 0 ? (unsigned long)w : 0, ph = h > 0 ? (unsigned long)h : 0;
    // Scales compared as floats: a scale that is not a number always differs.
    if (!stored->hasRenderingDimensions || pw != stored->pixelsWide || ph != stored->pixelsHigh ||
        !(scale == stored->backingScaleFactor))
      changed = true;
    // Stored only after the comparison, so a change is reported once: going from 800 by 600 at 1
    // to 1600 by 1200 at 2 gives true, and the next call with the same window size gives false.
    KezRenderedLayers_setRenderingDimensions(stored, pw, ph, scale);
  }
  if (renderingDimensionsChanged) *renderingDimensionsChanged = changed;
}

// Keys that are missing keep the defaults of makeEmpty, and JSON that is NULL or not an object
// gives an empty record.
KezRenderedLayers KezRenderedLayers_makeFromJson(struct json_object *js) {
  KezRenderedLayers rl = KezRenderedLayers_makeEmpty();
  if (!js || !json_object_is_type(js, json_type_object)) return rl;
  struct json_object *o = nullptr;
  if (json_object_object_get_ex(js, "rootSceneObject", &o)) {
    // The field was NULL, so the new object is stored directly and the record then takes its
    // reference.
    rl->rootSceneObject = KezSceneObject_makeFromJson(o);
    KezSceneObject_retain(rl->rootSceneObject);
  }
  if (json_object_object_get_ex(js, "pixelsWide", &o)) rl->pixelsWide = (unsigned long)json_object_get_int64(o);
  if (json_object_object_get_ex(js, "pixelsHigh", &o)) rl->pixelsHigh = (unsigned long)json_object_get_int64(o);
  // Unlike KezRenderedLayers_setRenderingDimensions, a width or height of 0 or a missing one
  // leaves the dimensions unknown here.
  rl->hasRenderingDimensions = rl->pixelsWide && rl->pixelsHigh;
  if (json_object_object_get_ex(js, "backingScaleFactor", &o)) rl->backingScaleFactor = (float)KezReal_makeFromJson(o);
  if (json_object_object_get_ex(js, "interactions", &o)) {
    rl->interactions = KezList_KezInteraction_makeFromJson(o);
    KezList_KezInteraction_retain(rl->interactions);
  }
  // The setter both takes the reference and sets hasWindow.
  if (json_object_object_get_ex(js, "window", &o)) KezRenderedLayers_setWindow(rl, KezWindowReference_makeFromJson(o));
  return rl;
}

// The caller owns the result and gives it back with json_object_put. Parts that are not present
// are left out instead of written as null.
struct json_object *KezRenderedLayers_getJson(KezRenderedLayers rl) {
  struct json_object *js = json_object_new_object();
  if (!rl) return js;
  if (KezSceneObject_isPopulated(rl->rootSceneObject))
    json_object_object_add(js, "rootSceneObject", KezSceneObject_getJson(rl->rootSceneObject));
  // The scale is written only along with the size, so a record without known dimensions reads back
  // with a scale of 1.
  if (rl->hasRenderingDimensions) {
    json_object_object_add(js, "pixelsWide", json_object_new_int64((int64_t)rl->pixelsWide));
    json_object_object_add(js, "pixelsHigh", json_object_new_int64((int64_t)rl->pixelsHigh));
    json_object_object_add(js, "backingScaleFactor", KezReal_getJson((double)rl->backingScaleFactor));
  }
  if (rl->hasWindow) json_object_object_add(js, "window", KezWindowReference_getJson(rl->window));
  if (rl->interactions) json_object_object_add(js, "interactions", KezList_KezInteraction_getJson(rl->interactions));
  return js;
}

// Builds up to three HTML paragraphs, in the order window, size, scene. One that doesn't apply
// stays NULL and is joined as empty text; free accepts NULL at the end. The caller frees the
// result.
char *KezRenderedLayers_getSummary(KezRenderedLayers rl) {
  if (!rl) return strdup("");
  char *windowParagraph = nullptr, *sizeParagraph = nullptr, *sceneParagraph = nullptr;
  if (rl->hasWindow) {
    char *summary = KezWindowReference_getSummary(rl->window);
    windowParagraph = KezText_format("<p>%s</p>", summary);
    free(summary);
  }
  // The escaped bytes are the UTF-8 multiplication sign, so 1920 by 1080 at scale 2 reads "Size:
  // 1920×1080 @ 2x".
  if (rl->hasRenderingDimensions)
    sizeParagraph = KezText_format("<p>Size: %lu\xc3\x97%lu @ %gx</p>", rl->pixelsWide, rl->pixelsHigh,
                                   (double)rl->backingScaleFactor);
  if (KezSceneObject_isPopulated(rl->rootSceneObject)) {
    char *summary = KezSceneObject_getSummary(rl->rootSceneObject);
    sceneParagraph = KezText_format("<p>%s</p>", summary);
    free(summary);
  }
  char *text = KezText_format("%s%s%s", windowParagraph ? windowParagraph : "", sizeParagraph ? sizeParagraph : "",
                              sceneParagraph ? sceneParagraph : "");
  free(windowParagraph);
  free(sizeParagraph);
  free(sceneParagraph);
  return text;
}

KezRenderedLayers KezRenderedLayers_makeFromString(const char *str) {
  struct json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezRenderedLayers rl = KezRenderedLayers_makeFromJson(js);
  // Released only after the record is built, because the values read from the tree belong to it.
  // json-c accepts NULL here, which is what text that doesn't parse gives.
  json_object_put(js);
  return rl;
}

char *KezRenderedLayers_getString(KezRenderedLayers value) {
  struct json_object *js = KezRenderedLayers_getJson(value);
  // The serialised text belongs to the JSON object and goes away with it, so it is copied before
  // the put.
  char *text = strdup(json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN));
  json_object_put(js);
  return text;
}

void KezRenderedLayers_retain(KezRenderedLayers value) {
  if (value) KezRetain(value);
}

void KezRenderedLayers_release(KezRenderedLayers value) {
  if (value) KezRelease(value);
}

}  // extern "C"

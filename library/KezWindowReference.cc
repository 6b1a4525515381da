// The window reference: a handle to an output window, read on the main thread.
#include "KezWindowReference.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "KezApp.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezScreenCommon.h"
#include "KezText.h"

extern "C" {

const char *KezWindowReference__moduleDetails =
    "{\"title\": \"Window\", \"version\": \"1.0.0\", \"dependencies\": [ \"KezApp\", \"KezGraphicsWindow\", "
    "\"KezGraphicsWindowDrag\", \"KezInteger\", \"KezReal\", \"KezScreenCommon\", \"KezText\", "
    "\"AppKit.framework\", ], }";

// The gate the accessors go through before using a handle. A handle is a bare address, so isLive
// judges it before the cast result is handed out; a rejected one becomes nullptr and callers use
// their fallback, such as zero sizes, false or doing nothing.
static KezGraphicsWindow *liveWindow(KezWindowReference value) {
  return KezGraphicsWindow::isLive(value) ? static_cast<KezGraphicsWindow *>(value) : nullptr;
}

// Stores the address unchecked and takes no reference; liveness is tested at each later use
// instead.
KezWindowReference KezWindowReference_make(void *window) { return window; }

KezWindowReference KezWindowReference_makeFromJson(struct json_object *js) {
  struct json_object *pointer = nullptr;
  // The `pointer` object is borrowed from `js`, so it needs no json_object_put here.
  if (!js || !json_object_is_type(js, json_type_object) || !json_object_object_get_ex(js, "pointer", &pointer))
    return nullptr;
  if (!json_object_is_type(pointer, json_type_int)) return nullptr;
  void *window = (void *)(uintptr_t)json_object_get_int64(pointer);
  // The number came from text and may be stale or arbitrary, so it becomes a handle only if it
  // matches a window that is live now.
  return KezGraphicsWindow::isLive(window) ? window : nullptr;
}

// Writes the address without a liveness test: a closed window still serializes, and makeFromJson
// turns it into nullptr when read back.
struct json_object *KezWindowReference_getJson(KezWindowReference value) {
  if (!value) return nullptr;
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64((int64_t)(uintptr_t)value));
  return js;
}

struct json_object *KezWindowReference_getInterprocessJson(KezWindowReference value) {
  return KezWindowReference_getJson(value);
}

KezWindowReference KezWindowReference_makeFromString(const char *str) {
  if (!str) return nullptr;
  struct json_object *js = json_tokener_parse(str);
  // Unparsable text and the JSON literal `null` both parse to a NULL object, which makeFromJson
  // accepts and json_object_put ignores.
  KezWindowReference value = KezWindowReference_makeFromJson(js);
  json_object_put(js);
  return value;
}

char *KezWindowReference_getString(KezWindowReference value) {
  struct json_object *js = KezWindowReference_getJson(value);
  // The serialized text belongs to `js` and goes away with it, so it is copied before the put. A
  // null handle gives "null", which makeFromString reads back as a null handle. The caller frees
  // the result.
  char *text = strdup(js ? json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN) : "null");
  json_object_put(js);
  return text;
}

char *KezWindowReference_getInterprocessString(KezWindowReference value) { return KezWindowReference_getString(value); }

char *KezWindowReference_getSummary(KezWindowReference value) {
  KezGraphicsWindow *window = liveWindow(value);
  if (!window) return strdup("No window");
  std::string title;
  // The block writes a local captured by reference, so this relies on the call returning only
  // after the block has run. The other main-thread reads here do too.
  KezApp_executeOnMainThread([&] { title = window->title(); });
  return KezText_format("Title: \xe2\x80\x9c%s\xe2\x80\x9d", title.c_str());
}

bool KezWindowReference_areEqual(KezWindowReference a, KezWindowReference b) { return a == b; }
// Orders by address, as integers because `<` on unrelated pointers has no guaranteed result. The
// order means nothing beyond this run.
bool KezWindowReference_isLessThan(KezWindowReference a, KezWindowReference b) {
  return (uintptr_t)a < (uintptr_t)b;
}

void KezWindowReference_getContentSize(KezWindowReference value, KezInteger *width, KezInteger *height,
                                       float *backingScaleFactor) {
  KezInteger w = 0, h = 0;
  float scale = 0;
  if (KezGraphicsWindow *window = liveWindow(value)) {
    KezApp_executeOnMainThread([&] {
      KezPlatformRect rect = window->contentRectCached();
      float cached = window->backingScaleFactorCached();
      // Content size times scale gives pixels, with any fraction dropped: 333.5 wide at scale 1.5
      // is 500.25, reported as 500.
      w = (KezInteger)trunc(rect.width * window->backingScaleFactor());
      h = (KezInteger)trunc(rect.height * window->backingScaleFactor());
      scale = cached;
    });
  }
  // Each output is optional; without a live window the ones passed receive 0.
  if (width) *width = w;
  if (height) *height = h;
  if (backingScaleFactor) *backingScaleFactor = scale;
}

KezReal KezWindowReference_getAspectRatio(KezWindowReference window) {
  KezInteger w = 0, h = 0;
  KezWindowReference_getContentSize(window, &w, &h, nullptr);
  // Both sizes are 0 without a live window, and the floating-point division then yields NaN rather
  // than trapping.
  return (double)w / (double)h;
}

KezPoint2d KezWindowReference_getPosition(KezWindowReference value) {
  KezPlatformRect content, first;
  if (KezGraphicsWindow *window = liveWindow(value)) {
    KezApp_executeOnMainThread([&] {
      content = window->contentRect();
      first = window->firstScreenFrame();
    });
  }
  // Turns the bottom edge's height above the screen's bottom into the top edge's distance from the
  // screen's top: screen height 1080, content height 400 and y 100 give 1080 - 400 - 100 = 580.
  return KezPoint2d_make((float)content.x, (float)(first.height - content.height - content.y));
}

bool KezWindowReference_isFocused(KezWindowReference value) {
  KezGraphicsWindow *window = liveWindow(value);
  return window && window->isFocused();
}

bool KezWindowReference_isFullscreen(KezWindowReference value) {
  KezGraphicsWindow *window = liveWindow(value);
  return window && window->isFullScreen();
}

KezScreen KezWindowReference_getScreen(KezWindowReference value) {
  KezGraphicsWindow *window = liveWindow(value);
  GLFWmonitor *monitor = nullptr;
  if (window && window->platform()) KezApp_executeOnMainThread([&] {
      // Tested again on the main thread because the platform window may have gone between the
      // first test and this block.
      if (window->platform()) monitor = window->platform()->monitor();
    });
  return monitor ? KezScreen_makeFromNSScreen(monitor) : KezScreen_makeFromCGDirectDisplay(0);
}

// Skips only null and doesn't ask for liveness, as release does, so references can still be
// balanced after a window stops being live.
void KezWindowReference_retain(KezWindowReference value) {
  if (value) KezRetain(value);
}

void KezWindowReference_release(KezWindowReference value) {
  if (value) KezRelease(value);
}

void KezWindowReference_sendUpdatedWindow(KezWindowReference value) {
  if (KezGraphicsWindow *window = liveWindow(value)) window->sendUpdatedNotification();
}

}  // extern "C"

void KezWindowReference_addDragCallbacks(KezWindowReference value, void (*dragEntered)(KezDragEvent),
                                         void (*dragMovedTo)(KezDragEvent), void (*dragCompleted)(KezDragEvent),
                                         void (*dragExited)(KezDragEvent)) {
  if (KezGraphicsWindow *window = liveWindow(value))
    window->addDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

// Like adding, this is ignored once the window is no longer live, so a late removal needs no check
// by the caller.
void KezWindowReference_removeDragCallbacks(KezWindowReference value, void (*dragEntered)(KezDragEvent),
                                            void (*dragMovedTo)(KezDragEvent), void (*dragCompleted)(KezDragEvent),
                                            void (*dragExited)(KezDragEvent)) {
  if (KezGraphicsWindow *window = liveWindow(value))
    window->removeDragCallbacks(dragEntered, dragMovedTo, dragCompleted, dragExited);
}

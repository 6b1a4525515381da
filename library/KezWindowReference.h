#pragma once
/**
 * KezWindowReference: the value through which compositions and types speak of an output window.
 *
 * The reference is the window object itself (a KezGraphicsWindow, registered with the heap by the
 * window interface); NULL means no window. Retaining and releasing a reference counts the window.
 * Its JSON form is {"pointer": address}; the reader accepts only the address of a live window of
 * this process, so text never leads to an address that is not a window.
 *
 * Content size, position and summary read on the main thread (synchronously); they must not be
 * called from work that the main thread is waiting on.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezDragEvent.h"
#include "KezInteger.h"
#include "KezPoint2d.h"
#include "KezReal.h"
#include "KezScreen.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *KezWindowReference;

extern const char *KezWindowReference__moduleDetails;

KezWindowReference KezWindowReference_make(void *window);
KezWindowReference KezWindowReference_makeFromJson(struct json_object *js);
struct json_object *KezWindowReference_getJson(KezWindowReference value);
struct json_object *KezWindowReference_getInterprocessJson(KezWindowReference value);
KezWindowReference KezWindowReference_makeFromString(const char *str);
char *KezWindowReference_getString(KezWindowReference value);
char *KezWindowReference_getInterprocessString(KezWindowReference value);
/// "No window", or "Title: “%s”" with the window's title.
char *KezWindowReference_getSummary(KezWindowReference value);
bool KezWindowReference_areEqual(KezWindowReference a, KezWindowReference b);
bool KezWindowReference_isLessThan(KezWindowReference a, KezWindowReference b);

/// The content area in pixels and the backing scale factor; 0, 0 and 0 for NULL.
void KezWindowReference_getContentSize(KezWindowReference window, KezInteger *width, KezInteger *height,
                                       float *backingScaleFactor);
/// Pixel width divided by pixel height.
KezReal KezWindowReference_getAspectRatio(KezWindowReference window);
/// x: the left edge of the content area; y: the distance from the top of the first screen down
/// to the top of the content area; in points.
KezPoint2d KezWindowReference_getPosition(KezWindowReference window);
bool KezWindowReference_isFocused(KezWindowReference window);
bool KezWindowReference_isFullscreen(KezWindowReference window);
/// Screens come with the screens module; until then every window is on the screen of display
/// ID 0 (zero geometry, DPI 0, empty name).
KezScreen KezWindowReference_getScreen(KezWindowReference window);

/// Hands the four drag functions (entered, moved to, completed, exited) to the window's drag
/// trigger sets, or takes them out again; a NULL (or not live) reference does nothing. Any thread.
void KezWindowReference_addDragCallbacks(KezWindowReference window, void (*dragEntered)(KezDragEvent),
                                         void (*dragMovedTo)(KezDragEvent), void (*dragCompleted)(KezDragEvent),
                                         void (*dragExited)(KezDragEvent));
void KezWindowReference_removeDragCallbacks(KezWindowReference window, void (*dragEntered)(KezDragEvent),
                                            void (*dragMovedTo)(KezDragEvent), void (*dragCompleted)(KezDragEvent),
                                            void (*dragExited)(KezDragEvent));

void KezWindowReference_retain(KezWindowReference value);
void KezWindowReference_release(KezWindowReference value);
/// Has a live window tell its updated-window trigger once more what it would tell on a change
/// (for an update that reached no node, say while the composition was paused). Any thread.
void KezWindowReference_sendUpdatedWindow(KezWindowReference value);

#ifdef __cplusplus
}
#endif

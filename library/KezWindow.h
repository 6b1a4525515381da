#pragma once
/**
 * KezWindow: the plain-function interface through which a node class owns an output window.
 *
 * `KezWindowOpenGl` is the window itself, registered with the heap as "window" (count 0: the
 * creator retains it); the last release destroys the window on the main thread. The four
 * rendering callbacks and their types are the graphics layer's (KezGraphicsLayer.h).
 *
 * make, setProperties and close wait for the main thread (a call on the main thread runs at
 * once); setAspectRatio and unlockAspectRatio only post to the main queue; enable, disable and
 * redraw run on the caller's thread. Every function accepts NULL (no window could be made) and
 * then does nothing, except that close still calls its completion.
 */
#include <stdbool.h>

#include "KezGraphicsLayer.h"
#include "KezRenderedLayers.h"
#include "KezWindowDescription.h"
#include "KezWindowReference.h"

#ifdef __cplusplus
#include <functional>

extern "C" {
#endif

typedef void *KezWindowOpenGl;

extern const char *KezWindow__moduleDetails;

/// Creates and shows a window (fading in); the layer calls the init callback before this
/// returns. NULL when no window can be made (no X display: logged).
KezWindowOpenGl KezWindowOpenGl_make(KezGraphicsWindowInitCallback initCallback,
                                     KezGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                     KezGraphicsWindowResizeCallback resizeCallback,
                                     KezGraphicsWindowDrawCallback drawCallback, void *userData);
/// The heap's free function: destroys the window on the main thread.
void KezWindowOpenGl_destroy(void *window);
/// Stores the trigger, fires it at once with rendered layers holding the window, and starts the
/// window's display refresh.
void KezWindowOpenGl_enableTriggers(KezWindowOpenGl window, void (*updatedWindow)(KezRenderedLayers));
void KezWindowOpenGl_enableTriggers_deprecated(KezWindowOpenGl window, void (*showedWindow)(KezWindowReference),
                                               void (*requestedFrame)(KezReal));
/// Stops the display refresh (waiting until it has stopped) and forgets the triggers.
void KezWindowOpenGl_disableTriggers(KezWindowOpenGl window);
void KezWindowOpenGl_redraw(KezWindowOpenGl window);
void KezWindowOpenGl_setProperties(KezWindowOpenGl window, KezList_KezWindowProperty properties);
void KezWindowOpenGl_setAspectRatio(KezWindowOpenGl window, unsigned int width, unsigned int height);
void KezWindowOpenGl_unlockAspectRatio(KezWindowOpenGl window);
/// Function-pointer form of `KezWindowOpenGl_close`.
void KezWindowOpenGl_close_f(KezWindowOpenGl window, void *context, void (*completion)(void *context));

#ifdef __cplusplus
}

/// Closes the window: at once in full screen, otherwise after fading out; then calls the
/// completion on the main thread. The window and its layer are closed (no callback is called any
/// more) before the completion runs. A NULL window calls the completion at once.
void KezWindowOpenGl_close(KezWindowOpenGl window, std::function<void()> completion);
#endif

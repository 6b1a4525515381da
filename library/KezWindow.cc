// The window interface of the window nodes.
#include "KezWindowFade.h"
#include "KezWindow.h"

#include <math.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezRuntimeCompositionState.h"

extern "C" {
// Forwards plain C-style calls on an opaque handle to the KezGraphicsWindow behind it, choosing
// for each call the thread it runs on. A window starts transparent, fades in and is then
// registered with the heap, whose release leads back to the destroy function. Closing is the
// longest path: it holds a reference to the window and a closing token through the fade-out, and
// gives both up in the final step. Calls that are merely posted hold no reference, so they check
// that the window is still live when they run.
const char *KezWindow__moduleDetails =
    "{\"title\": \"KezWindow\", \"dependencies\": [\"KezGraphicsWindow\", \"KezRenderedLayers\"]}";
}

namespace {

KezGraphicsWindow *graphicsWindow(KezWindowOpenGl window) { return static_cast<KezGraphicsWindow *>(window); }

void fade(KezGraphicsWindow *window, float from, float to, std::function<void()> done) {
  KezWindow_fade(window, from, to, std::move(done));
}

}  // namespace

extern "C" {

KezWindowOpenGl KezWindowOpenGl_make(KezGraphicsWindowInitCallback initCallback,
                                     KezGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                     KezGraphicsWindowResizeCallback resizeCallback,
                                     KezGraphicsWindowDrawCallback drawCallback, void *userData) {
  // The composition state is thread-local, so it is copied here on the calling thread and
  // installed on the main thread while the window is made. The block captures locals by reference
  // and the copy is freed after it, which is sound because the call waits for the block to end.
  KezCompositionState *state = kezCopyCompositionStateFromThreadLocalStorage();
  KezGraphicsWindow *window = nullptr;
  KezApp_executeOnMainThread([&] {
    if (state) kezAddCompositionStateToThreadLocalStorage(state);
    KezApp_init(true);
    window = KezGraphicsWindow::create(initCallback, updateBackingCallback, resizeCallback, drawCallback, userData);
    if (window) {
      window->compositionUid = state ? kezGetCompositionUniqueIdentifier(state) : 0;
      // Made transparent before it is shown, so that it doesn't flash at full opacity before the
      // fade begins.
      window->setAlpha(0);
      window->show();
      fade(window, 0, 1, nullptr);
    }
    if (state) kezRemoveCompositionStateFromThreadLocalStorage();
  });
  if (state) kezFreeCompositionState(state);
  if (window) KezRegisterF(window, KezWindowOpenGl_destroy, __FILE__, __LINE__, __func__, "window");
  return window;
}

void KezWindowOpenGl_destroy(void *window) {
  KezApp_executeOnMainThread([window] { delete graphicsWindow(window); });
}

void KezWindowOpenGl_enableTriggers(KezWindowOpenGl window, void (*updatedWindow)(KezRenderedLayers)) {
  if (window) graphicsWindow(window)->enableUpdatedWindowTrigger(updatedWindow);
}

void KezWindowOpenGl_enableTriggers_deprecated(KezWindowOpenGl window, void (*showedWindow)(KezWindowReference),
                                               void (*requestedFrame)(KezReal)) {
  if (window) graphicsWindow(window)->enableShowedWindowTrigger(showedWindow, requestedFrame);
}

void KezWindowOpenGl_disableTriggers(KezWindowOpenGl window) {
  if (window) graphicsWindow(window)->disableTriggers();
}

void KezWindowOpenGl_redraw(KezWindowOpenGl window) {
  if (window) graphicsWindow(window)->draw();
}

void KezWindowOpenGl_setProperties(KezWindowOpenGl window, KezList_KezWindowProperty properties) {
  if (!window || !properties) return;
  // The list is captured as a bare pointer without a retain; this relies on the call waiting until
  // the block has run.
  KezApp_executeOnMainThread([=] { graphicsWindow(window)->setProperties(properties); });
}

void KezWindowOpenGl_setAspectRatio(KezWindowOpenGl window, unsigned int width, unsigned int height) {
  if (!window) return;
  KezDispatch_async(KezDispatch_getMainQueue(), [=] {
    // The window may have been destroyed between posting and running. Deletion also happens on the
    // main thread, so it can't come between this check and the call.
    if (KezGraphicsWindow::isLive(window)) graphicsWindow(window)->setAspectRatio(width, height);
  });
}

void KezWindowOpenGl_unlockAspectRatio(KezWindowOpenGl window) {
  if (!window) return;
  KezDispatch_async(KezDispatch_getMainQueue(), [=] {
    if (KezGraphicsWindow::isLive(window)) graphicsWindow(window)->unlockAspectRatio();
  });
}

void KezWindowOpenGl_close_f(KezWindowOpenGl window, void *context, void (*completion)(void *context)) {
  KezWindowOpenGl_close(window, [=] {
    if (completion) completion(context);
  });
}

}  // extern "C"

namespace {

// Names the window's close for a stop that waits for it: with a recording under way, the close
// finishes the movie and offers it for saving, which may take a while.
void describeClose(uint64_t token, KezGraphicsWindow *window) {
  if (window->recorder()) {
    std::string what = "the recording to finish (the movie so far is in \"" + window->temporaryMovieUrl() + "\")";
    KezEventLoop_describeClosing(token, what.c_str(), true);
  } else {
    KezEventLoop_describeClosing(token, "a window to close", false);
  }
}

}  // namespace

void KezWindowOpenGl_close(KezWindowOpenGl window, std::function<void()> completion) {
  if (!window) {
    if (completion) KezApp_executeOnMainThread(completion);
    return;
  }
  // Keeps the window alive through the fade even if the caller releases its own reference right
  // after this call; the finish step releases it.
  KezRetain(window);
  // A stop of the composition waits for the close (and the recording it finishes) before the
  // process ends.
  uint64_t closing = KezEventLoop_beginClosing("a window to close");
  KezApp_executeOnMainThread([window, completion, closing] {
    describeClose(closing, graphicsWindow(window));
    auto finish = [window, completion, closing] {
      // Described again because a recording may have started or ended during the fade.
      describeClose(closing, graphicsWindow(window));
      graphicsWindow(window)->close();
      // This may be the last reference, so nothing after it touches the window. The token ends
      // after the completion, so a stop waits for the completion too.
      KezRelease(window);
      if (completion) completion();
      KezEventLoop_endClosing(closing);
    };
    // The fade calls its done block even when the window is closed meanwhile, so the reference and
    // the token are given up on either branch.
    if (graphicsWindow(window)->isFullScreen())
      finish();
    else
      fade(graphicsWindow(window), 1, 0, finish);
  });
}

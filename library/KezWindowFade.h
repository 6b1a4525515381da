#pragma once
// The fade in and out of our windows: the opacity stepped on the main queue.
#include <functional>
#include <memory>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezHeap.h"

/// Steps the window's opacity from `from` to `to` over the fade time on the main queue, then
/// calls `done` (main thread). A window closed or freed meanwhile stops the fade; `done` still
/// runs. `Window` offers a static isLive(Window *), isClosed() and setAlpha(float).
template <typename Window>
void KezWindow_fade(Window *window, float from, float to, std::function<void()> done) {
  const double seconds = KezApp_windowFadeSeconds;
  const double start = KezLogGetTime();
  auto step = std::make_shared<std::function<void()>>();
  *step = [=] {
    if (!Window::isLive(window) || window->isClosed()) {
      if (done) done();
      *step = nullptr;  // breaks the cycle
      return;
    }
    double t = seconds > 0 ? (KezLogGetTime() - start) / seconds : 1;
    if (!(t < 1)) {
      window->setAlpha(to);
      if (done) done();
      *step = nullptr;
      return;
    }
    window->setAlpha((float)(from + (to - from) * t));
    KezDispatch_after(KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 16000000), KezDispatch_getMainQueue(),
                      [step] { if (*step) (*step)(); });
  };
  window->setAlpha(from);
  KezDispatch_async(KezDispatch_getMainQueue(), [step] { if (*step) (*step)(); });
}

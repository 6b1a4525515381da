#pragma once
// Helpers of the tests that open windows on an X server: turning the event loop until something
// happens, closing an output window and presenting its frames, a window's opacity property, and
// surfaces for the windows' draw callbacks.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "KezEventLoop.h"
#include "KezGlContext.h"
#include "KezGlTestSupport.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezWindow.h"
#include "KezGlPool.h"

/// Turns the event loop (this must be the main thread) until `done` or the time-out; whether
/// `done` came.
inline bool KezWindowTest_pumpUntil(const std::function<bool()> &done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    KezEventLoop_processEvent(0);
  }
  return true;
}

/// Turns the event loop for that long.
inline void KezWindowTest_pumpFor(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) KezEventLoop_processEvent(0);
}

/// Closes the output window, lets go of the caller's reference (and clears it) and waits for the
/// close to complete; whether it did.
inline bool KezWindowTest_close(KezGraphicsWindow *&window) {
  std::atomic<bool> done{false};
  KezWindowOpenGl_close(window, [&] { done = true; });
  KezRelease(window);
  window = nullptr;
  return KezWindowTest_pumpUntil([&] { return done.load(); });
}

/// Asks the output window for a frame and waits until one more has been presented.
inline bool KezWindowTest_presentFrame(KezGraphicsWindow *window) {
  uint64_t before = window->layer()->framesPresented();
  KezWindowOpenGl_redraw(window);
  return KezWindowTest_pumpUntil([&] { return window->layer()->framesPresented() > before; });
}

/// The window's _NET_WM_WINDOW_OPACITY (0xffffffff opaque), or -1 without one.
inline long KezWindowTest_opacity(Display *display, Window window) {
  XSync(display, False);
  Atom atom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  long value = -1;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1)
    value = (long)(*(unsigned long *)data & 0xffffffffu);
  if (data) XFree(data);
  return value;
}

/// A pooled surface of w x h for a draw callback to return, with its texture as the framebuffer
/// while `paint` runs; NULL for a zero size or when the pool has none.
inline void *KezWindowTest_paintSurface(unsigned w, unsigned h, const std::function<void()> &paint) {
  if (!w || !h) return nullptr;
  void *item = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = 0;
    item = KezIoSurfacePool_use(context, (unsigned short)w, (unsigned short)h, &texture);
    if (!item) return;
    KezGlTestFramebuffer framebuffer(GL_TEXTURE_RECTANGLE, texture);
    paint();
  });
  return item;
}

/// Clears the bottom `h - topRows` rows of the bound w x h framebuffer to `bottom` and the top
/// `topRows` to `top` (RGBA).
inline void KezWindowTest_clearTopAndBottom(unsigned w, unsigned h, unsigned topRows, const float top[4],
                                            const float bottom[4]) {
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, (GLsizei)w, (GLsizei)(h - topRows));
  glClearColor(bottom[0], bottom[1], bottom[2], bottom[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glScissor(0, (GLint)(h - topRows), (GLsizei)w, (GLsizei)topRows);
  glClearColor(top[0], top[1], top[2], top[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

/// Output-window callbacks for a test renderer `Derived` that only needs frames of the layer's
/// size: the size is kept, init and backing updates do nothing, and each frame is a surface that
/// `Derived::paint(w, h)` fills. Pass the renderer itself as the callbacks' user data.
template <class Derived>
struct KezWindowTestRenderer {
  std::atomic<unsigned> width{0}, height{0};
  static void init(void *, float) {}
  static void updateBacking(void *, float) {}
  static void resize(void *userData, unsigned w, unsigned h) {
    auto *r = static_cast<Derived *>(userData);
    r->width = w;
    r->height = h;
  }
  static void *draw(void *userData) {
    auto *r = static_cast<Derived *>(userData);
    unsigned w = r->width, h = r->height;
    return KezWindowTest_paintSurface(w, h, [&] { r->paint(w, h); });
  }
};

/// Output-window callbacks that give no frames, counting the draw calls.
struct KezWindowTestNoFrames {
  static inline std::atomic<int> draws{0};
  /// An output window (not yet retained) with these callbacks.
  static KezGraphicsWindow *make() {
    return static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(init, updateBacking, resize, draw, nullptr));
  }
  static void init(void *, float) {}
  static void updateBacking(void *, float) {}
  static void resize(void *, unsigned, unsigned) {}
  static void *draw(void *) {
    ++draws;
    return nullptr;
  }
};

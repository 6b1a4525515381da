#pragma once
/**
 * KezGraphicsLayer: presents every frame of an output window.
 *
 * The layer holds the window's four rendering callbacks and their user data, a serial draw queue
 * ("org.kez.KezGraphicsLayer") on which every frame is produced, an OpenGL context of the shared
 * context's share group on the window's EGL window surface, and the display-refresh driver behind
 * the window's requestedFrame trigger.
 *
 * A frame: work out the viewport in pixels (letterboxed in full screen), call the resize callback
 * when it changed, call the draw callback for a surface, and draw that surface 1:1 into the
 * viewport with one triangle, then present. No pixels are copied or read back. The surface may
 * be a lent 2D texture (the producer's image itself), drawn with a texelFetch program.
 *
 * Redraw requests (`draw`, any thread) pass at most once per 0.4 s until a frame is drawn; a drawn
 * frame opens the gate again. A passed request asks the main thread to mark the layer as needing
 * display, which posts one draw to the draw queue (further marks coalesce until it runs).
 */
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#include <memory>
#include <mutex>

#include "KezDispatch.h"
#include "KezDisplayRefresh.h"
#include "KezGlContext.h"
#include "KezPlatformWindow.h"

extern "C" {
#endif

/// Called once on the main thread while the window is made, with its backing scale factor.
typedef void (*KezGraphicsWindowInitCallback)(void *userData, float backingScaleFactor);
/// Called when the backing scale factor changed (main thread or draw queue); a resize follows.
typedef void (*KezGraphicsWindowUpdateBackingCallback)(void *userData, float backingScaleFactor);
/// Called on the draw queue before a frame whose viewport size changed (and for the first frame).
typedef void (*KezGraphicsWindowResizeCallback)(void *userData, unsigned int pixelsWide, unsigned int pixelsHigh);
/// Called on the draw queue for every frame: a surface pool item (ownership passes to the layer)
/// of the last resize's size, or NULL to draw nothing.
typedef void *(*KezGraphicsWindowDrawCallback)(void *userData);

#ifdef __cplusplus
}

class KezGraphicsWindow;

/// The viewport of a frame, in pixels, for a content area of w × h pixels. In full screen with an
/// aspect-ratio lock (aspectWidth × aspectHeight not 0 × 0) it is letterboxed, the ratios
/// compared in single precision; a fixed-size window in full screen keeps `windowedPixels`' size,
/// centred.
KezPlatformRect KezGraphicsLayer_computeViewport(double w, double h, bool fullScreen, unsigned aspectWidth,
                                                 unsigned aspectHeight, bool fixedSize,
                                                 const KezPlatformRect &windowedPixels);

/// The redraw gate: true (and `renderScheduled` set to `now`) when `now` is more than 0.4 s
/// after `renderScheduled`.
bool KezGraphicsLayer_passRedrawGate(double now, std::atomic<double> &renderScheduled);

extern "C" {
/// Frame pacing between a producer of frames (the composition's display-refresh events) and the
/// open output windows, asked once per display refresh. `previousFrameRunning` tells whether the
/// previous admitted frame's event is still running, and `previousFrameStarted` when it was
/// admitted (seconds, `KezLogGetElapsedTime`).
///
/// Without an open window every refresh is admitted. With one, a refresh is held back (false)
/// while the previous frame's event runs (for at most 1 s), and then while a window has a redraw
/// request whose frame it has not taken yet (its draw callback has not returned), for at most
/// 0.1 s after the request (a hidden or stalled window must not stop the producer). Once the
/// window has taken the frame, the next one may start while the window draws and presents it:
/// every frame made is still presented. Admitted frames and presents are counted for the
/// window's debug frame-rate line.
bool KezGraphicsLayer_admitFrame(bool previousFrameRunning, double previousFrameStarted);
/// The held-back limits above, in seconds.
extern const double KezGraphicsLayer_runningFrameMaximumHold;
extern const double KezGraphicsLayer_unpresentedFrameMaximumHold;
/// Whether an open window has a redraw request that it has not taken a frame for yet and that
/// is at most `maximumAge` seconds old.
bool KezGraphicsLayer_isPresentPending(double maximumAge);
}

class KezGraphicsLayer : public std::enable_shared_from_this<KezGraphicsLayer> {
 public:
  /// Main thread. Calls the init callback.
  KezGraphicsLayer(KezGraphicsWindow *window, KezGraphicsWindowInitCallback initCallback,
                   KezGraphicsWindowUpdateBackingCallback updateBackingCallback, float backingScaleFactor,
                   KezGraphicsWindowResizeCallback resizeCallback, KezGraphicsWindowDrawCallback drawCallback,
                   void *userData);
  ~KezGraphicsLayer();

  /// Starts and stops the display-refresh driver with the window's requestedFrame trigger.
  void enableTriggers();
  void disableTriggers();
  /// A redraw request, any thread.
  void draw();
  /// Main thread: posts a draw to the draw queue unless one is pending.
  void setNeedsDisplay();
  /// Main thread: stops drawing, waits for a frame under way, gives back the surface held and
  /// frees the GL objects and the window context. No callback is called afterwards.
  void close();
  bool isClosed() const { return closed_; }
  /// The backing scale factor changed (main thread or draw queue).
  void viewDidChangeBackingProperties();

  /// The surface shown by the last frame (draw queue, or inside `performOnDrawQueue`).
  void *ioSurface() const { return ioSurface_; }
  /// Runs the block on the draw queue and waits (not from the draw queue).
  void performOnDrawQueue(const std::function<void()> &block);
  /// Frames presented since the layer was made.
  uint64_t framesPresented() const { return framesPresented_; }
  /// Redraw requests made, and those that a frame step has handled (taken the frame for, with its
  /// draw callback, or found nothing to draw for).
  uint64_t redrawRequests() const { return redrawRequests_; }
  uint64_t redrawRequestsHandled() const { return redrawRequestsHandled_; }
  /// Whether the display-refresh driver behind the requestedFrame trigger is ticking.
  bool isDisplayRefreshRunning() const { return displayRefresh_ && KezDisplayRefresh_isRunning(displayRefresh_); }
  /// Whether a redraw request at most `maximumAge` seconds old waits for its frame to be taken.
  bool isPresentPending(double now, double maximumAge) const;

 private:
  void drawInContext();
  void frameStep();
  bool setUpContext();
  /// Draw queue: the requests the frame step under way saw are handled.
  void markRequestsHandled();
  void tearDownContext();

  KezGraphicsWindow *window_;
  void *ioSurface_ = nullptr;
  bool surfaceReadsDone_ = false;  // the last blit from ioSurface_ is known to have completed
  KezGraphicsWindowInitCallback initCallback_;
  KezGraphicsWindowUpdateBackingCallback updateBackingCallback_;
  KezGraphicsWindowResizeCallback resizeCallback_;
  KezGraphicsWindowDrawCallback drawCallback_;
  void *userData_;
  KezDispatchQueue drawQueue_ = nullptr;
  std::atomic<double> renderScheduled_;
  KezDisplayRefresh displayRefresh_ = nullptr;
  GLint receiveTextureUniform_ = -1;
  GLint receiveTextureOffsetUniform_ = -1;
  bool firstFrame_ = true;
  std::atomic<bool> closed_{false};
  uint64_t framesRenderedSinceProfileLogged_ = 0;
  double lastProfileLoggedTime_ = 0;

  std::atomic<bool> drawPending_{false};
  std::atomic<uint64_t> framesPresented_{0};
  // Pacing: requests counted by `draw`; the count a frame step saw before its draw callback is
  // handled once the callback has returned (or the step ends without one); `unhandledSince_` is
  // when the oldest unhandled request was made.
  std::atomic<uint64_t> redrawRequests_{0};
  std::atomic<uint64_t> redrawRequestsHandled_{0};
  std::atomic<double> unhandledSince_{0};
  uint64_t stepSeen_ = 0;      // draw queue: the requests the step under way serves
  bool stepHandled_ = false;  // draw queue: whether the step under way has marked them
  uint64_t presentsSinceProfileLogged_ = 0, renderedAtProfileLogged_ = 0, heldAtProfileLogged_ = 0, passedAtProfileLogged_ = 0;
  KezGlWindowContext context_ = nullptr;
  unsigned long x11Window_ = 0;
  double surfaceWidth_ = 0, surfaceHeight_ = 0;
  bool contextFailed_ = false;
  GLuint vertexArray_ = 0, buffer_ = 0, program_ = 0, vertexShader_ = 0, fragmentShader_ = 0;
  GLuint program2D_ = 0, vertexShader2D_ = 0, fragmentShader2D_ = 0, sampler2D_ = 0;
  GLint texture2DUniform_ = -1, texture2DOffsetUniform_ = -1;
};
#endif

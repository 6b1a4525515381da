/*
 * Converts positions and movements from the window system into the Kez coordinates of an output
 * window, and reports the active screen's size in pixels. Window and full-screen points are first
 * snapped to whole points and tested for being inside, then go through the view conversion. That
 * one reads the viewport, scale and frames on the main thread and leaves the arithmetic to
 * functions over plain numbers. The conversions keep no state between calls, and each checks that
 * the window is live before using it.
 */
#include "KezMouse.h"

#include <math.h>

#include "KezApp.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezScreenCommon.h"

// Values beyond the 32-bit range are held at its ends, so 3e9 gives 2147483647, but infinity gives
// 0. The range is tested before the cast because converting an out-of-range double to an integer
// is undefined.
int32_t KezMouse_roundToInt32(double value) {
  if (!isfinite(value)) return 0;
  double r = round(value);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return (int32_t)r;
}

bool KezMouse_isInRect(double x, double y, const KezPlatformRect &rect) {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// For (10.5, 10.5), x rounds to 11 while y becomes round(9.5) = 10.
void KezMouse_snapWindowPoint(double x, double y, double *snappedX, double *snappedY) {
  *snappedX = (double)KezMouse_roundToInt32(x);
  *snappedY = (double)KezMouse_roundToInt32(y - 1);
}

KezPlatformRect KezMouse_viewportInPoints(const KezPlatformRect &viewportPixels, double backingScale,
                                          bool isFullScreen, const KezPlatformRect &windowFrame,
                                          const KezPlatformRect &screenFrame) {
  double scale = backingScale > 0 ? backingScale : 1;
  KezPlatformRect viewport{viewportPixels.x / scale, viewportPixels.y / scale, viewportPixels.width / scale,
                           viewportPixels.height / scale};
  if (isFullScreen) {
    // In full screen the window has no border, so its frame is its content rect.
    viewport.x += windowFrame.x - screenFrame.x;
    viewport.y += windowFrame.y - screenFrame.y;
  }
  return viewport;
}

KezPoint2d KezMouse_viewPointToKez(double x, double y, const KezPlatformRect &viewport) {
  double vx = viewport.x, vy = viewport.y, vw = viewport.width, vh = viewport.height;
  // w1 is a divisor below, and this keeps it at 1 or more. The negated comparisons also turn NaN
  // sizes away.
  if (!(vw >= 2) || !(vh > 0)) return KezPoint2d_make(0, 0);
  double w1 = vw - 1, h1 = vh - 1;
  // With a viewport 101 points wide at x = 0, w1 is 100: x = 0 gives -1 and x = 100 gives +1.
  float kezX = (float)(((x - vx) - w1 * 0.5) * 2 / w1);
  // Both axes are scaled by the width; the correction makes the top row come out at +vh / vw.
  float y0 = (float)(((y - vy) - h1 * 0.5) * 2 / w1);
  // For a 101 × 51 viewport the top row y = 50 gives y0 = 0.5, and dividing by 1.01 * (50 / 51)
  // gives about 0.505, which is 51 / 101.
  float kezY = (float)((double)y0 / ((vw / w1) * (h1 / vh)));
  return KezPoint2d_make(kezX, kezY);
}

void KezMouse_scaleFullScreenPoint(double x, double y, const KezPlatformRect &screenFrame, double *scaledX,
                                   double *scaledY) {
  // The scaling keeps a point on the far edge inside the screen: with w = 1920, x = 1920 gives
  // 1919. Without a screen both results are 0.
  double w = screenFrame.width, h = screenFrame.height;
  *scaledX = (double)KezMouse_roundToInt32(w * x / (w + 1));
  *scaledY = (double)KezMouse_roundToInt32(h * y / (h + 1));
}

KezPoint2d KezMouse_deltaToKez(double dx, double dy, double viewWidth) {
  if (!(viewWidth > 0)) return KezPoint2d_make(0, 0);
  // dy is negated because movements count downwards and Kez y grows upwards: (400, 400) in a view
  // 800 points wide gives (1, -1).
  return KezPoint2d_make((float)(2 * dx / viewWidth), (float)(-2 * dy / viewWidth));
}

namespace {

KezGraphicsWindow *liveWindow(void *window) {
  return KezGraphicsWindow::isLive(window) ? static_cast<KezGraphicsWindow *>(window) : nullptr;
}

// The window's screen frame (main thread): the screen under the window, zero without one.
KezPlatformRect screenFrameOf(KezGraphicsWindow *window) {
  return window->platform() ? window->platform()->screenFrame() : KezPlatformRect{};
}

}  // namespace

extern "C" {

KezPoint2d KezMouse_convertViewToKezCoordinates(double x, double y, void *windowPointer) {
  KezGraphicsWindow *window = liveWindow(windowPointer);
  if (!window) return KezPoint2d_make(0, 0);
  KezPlatformRect viewportPixels, windowFrame, screenFrame;
  bool hasView = false, isFullScreen = false;
  double scale = 1;
  // The lambda can fill these locals by reference because the call waits until it has run.
  KezApp_executeOnMainThread([&] {
    KezGraphicsView *view = window->view();
    if (!view) return;
    hasView = true;
    viewportPixels = view->viewport();
    scale = window->backingScaleFactor();
    // The window's frame and screen are read here too: the window system answers on the main
    // thread only.
    isFullScreen = window->isFullScreen();
    if (isFullScreen) {
      windowFrame = window->contentRect();
      screenFrame = screenFrameOf(window);
    }
  });
  if (!hasView) return KezPoint2d_make(0, 0);
  return KezMouse_viewPointToKez(
      x, y, KezMouse_viewportInPoints(viewportPixels, scale, isFullScreen, windowFrame, screenFrame));
}

KezPoint2d KezMouse_convertWindowToKezCoordinates(double x, double y, void *windowPointer, bool *isInside) {
  // Set first, so that the early return below reports the point as outside.
  if (isInside) *isInside = false;
  KezGraphicsWindow *window = liveWindow(windowPointer);
  if (!window) return KezPoint2d_make(0, 0);
  double viewX = 0, viewY = 0;
  KezMouse_snapWindowPoint(x, y, &viewX, &viewY);
  // The content view fills the content area, so window base coordinates are view coordinates.
  KezPlatformRect viewFrame;
  KezApp_executeOnMainThread([&] {
    if (!window->view()) return;  // no view: an empty frame, nothing is inside
    KezPlatformRect content = window->contentRect();
    viewFrame = KezPlatformRect{0, 0, content.width, content.height};
  });
  if (isInside) *isInside = KezMouse_isInRect(viewX, viewY, viewFrame);
  return KezMouse_convertViewToKezCoordinates(viewX, viewY, window);
}

KezPoint2d KezMouse_convertFullScreenToKezCoordinates(double x, double y, void *windowPointer, bool *isInside) {
  if (isInside) *isInside = false;
  KezGraphicsWindow *window = liveWindow(windowPointer);
  if (!window) return KezPoint2d_make(0, 0);
  KezPlatformRect screen;
  KezApp_executeOnMainThread([&] { screen = screenFrameOf(window); });
  double sx = 0, sy = 0;
  KezMouse_scaleFullScreenPoint(x, y, screen, &sx, &sy);
  if (isInside) *isInside = KezMouse_isInRect(sx, sy, screen);
  // In full screen the view conversion shifts the viewport by the window's offset from its screen,
  // so the point has to be relative to the screen's origin as well.
  return KezMouse_convertViewToKezCoordinates(sx - screen.x, sy - screen.y, window);
}

KezPoint2d KezMouse_convertDeltaToKezCoordinates(double dx, double dy, void *windowPointer) {
  KezGraphicsWindow *window = liveWindow(windowPointer);
  // Reads the cached rectangle without going through the main thread; a width of 0 makes the
  // result (0, 0).
  double width = window && window->view() ? window->contentRectCached().width : 0;
  return KezMouse_deltaToKez(dx, dy, width);
}

bool KezMouse_isResizing(void) { return false; }

void KezMouse_GetScreenDimensions(int64_t *width, int64_t *height) {
  int64_t w = 0, h = 0;
  KezApp_executeOnMainThread([&] {
    KezScreen screen = KezScreen_getActive();
    KezScreen_retain(screen);
    if (screen.isRealized) {
      double scale = KezPlatformWindow::backingScaleFactor();
      // The cast drops any fraction: 1366 points at a scale of 1.25 are 1707.5, reported as 1707.
      w = (int64_t)(int32_t)(screen.width * scale);
      h = (int64_t)(int32_t)(screen.height * scale);
    }
    KezScreen_release(screen);
  });
  if (width) *width = w;
  if (height) *height = h;
}

}  // extern "C"

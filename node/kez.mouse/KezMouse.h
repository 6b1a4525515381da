#pragma once
/**
 * KezMouse: positions that the window system reports for an output window, in Kez coordinates.
 *
 * Kez coordinates of a window are measured against its viewport (the part of the content view
 * where frames are drawn, letterboxed in full screen when the aspect ratio is fixed), in
 * points: x runs from -1 at the viewport's left edge to +1 at one point less than its right edge;
 * y uses the same scale, grows upwards and runs from -h/w at the bottom edge to +h/w at one point
 * less than the top edge; the origin is midway. Points outside the viewport get coordinates
 * beyond those ranges.
 *
 * Windows are KezGraphicsWindow objects (KezWindowReference values); each has one content view,
 * so a window stands for its view too. A pointer that is no live window counts as no window:
 * the conversions then give (0, 0) and report the point as outside. Positions are points in the
 * window system's y-up coordinates (see KezPlatformWindow.h).
 *
 * The conversions may be called from any thread; the steps that read the window system's state
 * run on the main thread (KezApp_executeOnMainThread) and wait for it.
 */
#include <stdbool.h>
#include <stdint.h>

#include "KezPoint2d.h"

#ifdef __cplusplus
#include "KezPlatformWindow.h"
extern "C" {
#endif

/// A point in the window's base coordinates (origin at the content area's lower left, y up):
/// snapped to whole points (x rounded, y lowered by one point and rounded, halves away from
/// zero), tested against the content view's frame (left and bottom edges inside, right and top
/// outside), then converted as a view point. `isInside` may be NULL.
KezPoint2d KezMouse_convertWindowToKezCoordinates(double x, double y, void *window, bool *isInside);
/// A point in the content view's coordinates (points, origin at its lower left).
KezPoint2d KezMouse_convertViewToKezCoordinates(double x, double y, void *window);
/// A point in global screen coordinates (points, y up), scaled by W / (W + 1) and H / (H + 1)
/// of the window's screen, tested against that screen's frame and converted relative to it.
KezPoint2d KezMouse_convertFullScreenToKezCoordinates(double x, double y, void *window, bool *isInside);
/// A movement (points, y down) as (2 dx / W, -2 dy / W) with W the content view's width.
KezPoint2d KezMouse_convertDeltaToKezCoordinates(double dx, double dy, void *window);
/// Whether the system shows a cursor of its own over the application's (a window being resized).
/// The X server gives no way to tell, so this answers false.
bool KezMouse_isResizing(void);
/// The active screen's size in pixels (0 and 0 without one). Waits for the main thread.
void KezMouse_GetScreenDimensions(int64_t *width, int64_t *height);

#ifdef __cplusplus
}

// ---- The arithmetic, over plain numbers.

/// Rounded half away from zero and truncated to 32 bits (non-finite values give 0).
int32_t KezMouse_roundToInt32(double value);
/// Whether the point lies in the rectangle: left and bottom edges inside, right and top outside.
bool KezMouse_isInRect(double x, double y, const KezPlatformRect &rect);
/// The window point snapped to whole points: (round(x), round(y - 1)).
void KezMouse_snapWindowPoint(double x, double y, double *snappedX, double *snappedY);
/// The viewport in points: the stored pixel rectangle divided by the backing scale, and in full
/// screen moved by the window frame's offset from its screen's frame.
KezPlatformRect KezMouse_viewportInPoints(const KezPlatformRect &viewportPixels, double backingScale,
                                          bool isFullScreen, const KezPlatformRect &windowFrame,
                                          const KezPlatformRect &screenFrame);
/// A view point in Kez coordinates of a viewport in points; (0, 0) for a viewport narrower than
/// two points.
KezPoint2d KezMouse_viewPointToKez(double x, double y, const KezPlatformRect &viewport);
/// A global point scaled to the screen as the full-screen conversion does: (round(W x / (W + 1)),
/// round(H y / (H + 1))).
void KezMouse_scaleFullScreenPoint(double x, double y, const KezPlatformRect &screenFrame, double *scaledX,
                                   double *scaledY);
/// A delta in Kez units of a view `viewWidth` points wide; (0, 0) for a width of 0 or less.
KezPoint2d KezMouse_deltaToKez(double dx, double dy, double viewWidth);
#endif

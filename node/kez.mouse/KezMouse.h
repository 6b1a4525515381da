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

#include "KezBoolean.h"
#include "KezModifierKey.h"
#include "KezMouseButton.h"
#include "KezPoint2d.h"
#include "KezReal.h"

#ifdef __cplusplus
#include <functional>

#include "KezPlatformWindow.h"
extern "C" {
#endif

extern const char *KezMouse__moduleDetails;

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

// ---- Listeners.
//
// A node makes one listener with KezMouse_make, starts one kind of input on it, and ends with
// KezMouse_stopListening. Each start can be limited to one output window (a KezWindowReference;
// NULL for all), one button and one modifier key. With a window, positions are in its Kez
// coordinates and only its events count; without, positions are points from the top left of the
// primary screen, y down. Unless a start says otherwise, a position is reported only while the
// pointer is inside the window's content (without a window: inside one of the output windows).
// The functions are called on the main thread (clicks: on the listener's click queue; the first
// position of a moves listener: on the thread that starts it). Starting again on a listener first
// removes what the earlier start installed.

typedef struct _KezMouse *KezMouse;
typedef void *KezList_KezPoint2d;
typedef void (*KezMousePositionTrigger)(KezPoint2d position);
typedef void (*KezMouseRealTrigger)(KezReal value);
typedef void (*KezMouseTouchesTrigger)(KezList_KezPoint2d touches);
typedef void (*KezMouseSwipedTrigger)(void);

/// A new listener record, registered with the heap (count 0).
KezMouse KezMouse_make(void);
/// Scroll deltas (-horizontal, vertical) as the window system gives them.
void KezMouse_startListeningForScrolls(KezMouse mouse, KezMousePositionTrigger scrolled, void *window,
                                       KezModifierKey modifierKey);
/// Positions wherever the pointer is, and the current one once at start (with a window and the
/// modifier key none or any).
void KezMouse_startListeningForMoves(KezMouse mouse, KezMousePositionTrigger moved, void *window,
                                     KezModifierKey modifierKey);
/// Movements: in points (y down) without a window, in Kez units of the window's width with one.
void KezMouse_startListeningForDeltas(KezMouse mouse, KezMousePositionTrigger movedBy, void *window,
                                      KezModifierKey modifierKey);
/// Positions while the button is held down, wherever the pointer is.
void KezMouse_startListeningForDrags(KezMouse mouse, KezMousePositionTrigger dragged, KezMouseButton button,
                                     void *window, KezModifierKey modifierKey);
/// Press positions; force clicks (pressure stage 1 to 2) through `forcePressed` (may be NULL).
void KezMouse_startListeningForPresses(KezMouse mouse, KezMousePositionTrigger pressed,
                                       KezMousePositionTrigger forcePressed, KezMouseButton button, void *window,
                                       KezModifierKey modifierKey);
/// Pressure plus max(0, stage - 1) while the button is held.
void KezMouse_startListeningForPressureChanges(KezMouse mouse, KezMouseRealTrigger pressure, KezMouseButton button,
                                               KezModifierKey modifierKey);
void KezMouse_startListeningForReleases(KezMouse mouse, KezMousePositionTrigger released, KezMouseButton button,
                                        void *window, KezModifierKey modifierKey, bool fireRegardlessOfPosition);
/// Single, double and triple clicks (any of the three may be NULL), each reported once, one
/// double-click interval after its last release.
void KezMouse_startListeningForClicks(KezMouse mouse, KezMousePositionTrigger singleClicked,
                                      KezMousePositionTrigger doubleClicked, KezMousePositionTrigger tripleClicked,
                                      KezMouseButton button, void *window, KezModifierKey modifierKey);
/// Trackpad touches, magnification and swipes, as the window's content view reports them.
void KezMouse_startListeningForTouches(KezMouse mouse, KezMouseTouchesTrigger touchesMoved, KezMouseRealTrigger zoomed,
                                       KezMouseSwipedTrigger swipedLeft, KezMouseSwipedTrigger swipedRight,
                                       void *window);
/// Removes the monitors, waits for the click checks still scheduled and unregisters the touch
/// functions. Waits for the main thread.
void KezMouse_stopListening(KezMouse mouse);

// ---- Status: where the pointer is and which buttons are down, kept while someone holds it.

/// Holds the status; the first holder starts following the pointer.
void KezMouseStatus_use(void);
/// Releases it; the last holder stops following. A release without a hold is refused.
void KezMouseStatus_disuse(void);
/// The pointer's position (in the window's Kez coordinates, or points from the top left of the
/// primary screen without a window) and whether `button` is down with `modifierKey`. With a window
/// and the pointer outside it (or the window not focused), only the position is written unless
/// `isPressed` is true on entry, so that a press that began inside is followed until the button
/// goes up. False, with nothing written, when `onlyWhenActive` is set and no window of the
/// application is focused, for a window that is closed, or for NULL outputs.
bool KezMouse_getStatus(KezPoint2d *position, KezBoolean *isPressed, KezMouseButton button, void *window,
                        KezModifierKey modifierKey, bool onlyWhenActive);

#ifdef __cplusplus
}

// ---- Listeners with blocks in place of trigger functions.
typedef std::function<void(KezPoint2d)> KezMousePositionBlock;
void KezMouse_startListeningForScrollsWithCallback(KezMouse mouse, KezMousePositionBlock scrolled, void *window,
                                                   KezModifierKey modifierKey);
void KezMouse_startListeningForMovesWithCallback(KezMouse mouse, KezMousePositionBlock moved, void *window,
                                                 KezModifierKey modifierKey);
void KezMouse_startListeningForDragsWithCallback(KezMouse mouse, KezMousePositionBlock dragged, KezMouseButton button,
                                                 void *window, KezModifierKey modifierKey,
                                                 bool fireRegardlessOfPosition);
void KezMouse_startListeningForPressesWithCallback(KezMouse mouse, KezMousePositionBlock pressed,
                                                   KezMousePositionBlock forcePressed, KezMouseButton button,
                                                   void *window, KezModifierKey modifierKey);
void KezMouse_startListeningForReleasesWithCallback(KezMouse mouse, KezMousePositionBlock released,
                                                    KezMouseButton button, void *window, KezModifierKey modifierKey,
                                                    bool fireRegardlessOfPosition);

/// The event types a listener watches for a button (1 << type for each), as the main monitor and
/// as the second monitor of the right button that takes control-left as right.
enum KezMouseInput { KezMouseInput_Drags, KezMouseInput_Presses, KezMouseInput_Releases };
uint64_t KezMouse_eventMask(KezMouseInput input, KezMouseButton button, bool controlClickMonitor);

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

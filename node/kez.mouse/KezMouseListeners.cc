// The mouse listeners: local event monitors that report pointer input of the output windows.
#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <memory>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezMouse.h"
#include "KezInteraction.h"

extern "C" {
// Turns local pointer events into calls of the caller's triggers. Each monitor-based start
// function builds a handler that captures the trigger, window and modifier key, and install puts
// it into the listener record in place of earlier monitors, so one record carries one such
// listener at a time. When an event arrives, the handler checks the modifier flags, works out a
// position or delta, and fires. Clicks take a detour through a delayed check on a serial queue,
// and touches are registered with the window's view instead of a monitor. Handlers may hold the
// raw record pointer, so stop listening before the record is released.
const char *KezMouse__moduleDetails =
    "{ \"title\" : \"KezMouse\", \"dependencies\" : [ \"KezBoolean\", \"KezGraphicsView\", \"KezGraphicsWindow\", "
    "\"KezModifierKey\", \"KezMouseButton\", \"KezPoint2d\", \"KezWindow\", \"KezWindowReference\", "
    "\"AppKit.framework\" ] }";
}

/// The listener record: zero-filled, freed with free().
struct _KezMouse {
  // Zero means that no monitor is installed; both ids are reset before a new start and when
  // listening stops.
  uint64_t monitor;
  // Used for the right button alone: it watches left-button events so that a control-click can
  // count as a right click.
  uint64_t controlClickMonitor;
  // Created by the first click listener and kept across restarts until listening stops.
  KezDispatchQueue clickQueue;
  // Tracks click checks that are scheduled but not finished, so stopping can wait for them while
  // the record is still valid.
  KezDispatchGroup clickGroup;
  // Click count of the latest release. A delayed check reports only while this still equals the
  // count it was scheduled with.
  int32_t pendingClickCount;  // accessed with __atomic builtins
  // Stage of the previous pressure event, kept by the press listener to notice the step from 1 to
  // 2.
  int32_t priorPressureStage;
  // Non-null while touch triggers are registered. The window may close in the meantime, so its
  // liveness is tested again before use.
  void *touchWindow;
  // This and the next three triggers are kept so that stopping can hand the view the same set it
  // was given.
  KezMouseTouchesTrigger touchesMovedTrigger;
  KezMouseRealTrigger zoomedTrigger;
  KezMouseSwipedTrigger swipedLeftTrigger;
  KezMouseSwipedTrigger swipedRightTrigger;
};

namespace {

using Event = KezPlatformMouseEvent;

// The event type is a shift count, so type 3 gives 8. The unsigned 64-bit one keeps types above 31
// valid; a type must stay within 0 to 63.
constexpr uint64_t bit(int type) { return 1ull << type; }

// While a button is held the platform sends dragged events instead of moved ones, so a listener
// for moves needs all four types to follow the pointer without gaps.
constexpr uint64_t kMovesMask = bit(KezPlatformEvent_MouseMoved) | bit(KezPlatformEvent_LeftMouseDragged) |
                                bit(KezPlatformEvent_RightMouseDragged) | bit(KezPlatformEvent_OtherMouseDragged);

bool flagsMatch(const Event &event, KezModifierKey key) {
  return KezModifierKey_doMacEventFlagsMatch(event.modifierFlags, key);
}

// The cast happens only after the liveness test, so a pointer that a handler kept beyond its
// window's life becomes null instead of being dereferenced.
KezGraphicsWindow *liveWindow(void *window) {
  return KezGraphicsWindow::isLive(window) ? static_cast<KezGraphicsWindow *>(window) : nullptr;
}

/// The platform's mouse location, read when a handler runs (global points, y up).
void mouseLocation(double *x, double *y) {
  // Callers read x and y as soon as this returns, which is why the reference capture of the
  // pointers is enough.
  KezApp_executeOnMainThread([&] { KezPlatformWindow::mouseLocation(x, y); });
}

/// Where the position report puts the event, and whether it counts.
struct Position {
  bool report = false;  // false: the event is not for this listener
  bool inside = false;
  KezPoint2d point{0, 0};
};

/// The event's location in global screen coordinates (main thread).
bool eventScreenLocation(const Event &event, double *x, double *y) {
  *x = event.x;
  *y = event.y;
  // An event with a window carries coordinates relative to that window's content, so the content
  // origin is added. With the origin at (100, 50), an event at (30, 40) lies at (130, 90) on the
  // screen. An event without a window is already in screen coordinates.
  if (event.window) {
    // Click checks run after a delay, so the event's window may have closed since the event was
    // copied.
    if (!KezPlatformWindow::isLive(event.window)) return false;
    KezPlatformRect content = event.window->contentRect();
    *x += content.x;
    *y += content.y;
  }
  // Tested after the sum, so a content origin that is not finite is refused as well.
  return isfinite(*x) && isfinite(*y);
}

// With a window, the position is in that window's coordinates; without one, it is in screen points
// measured from the top. A result with report false must be dropped even by listeners that fire
// regardless of position, while inside false only matters to the others.
Position positionOf(const Event &event, void *windowPointer, double mouseX, double mouseY) {
  Position result;
  if (!isfinite(event.x) || !isfinite(event.y)) return result;
  if (windowPointer) {
    KezGraphicsWindow *window = liveWindow(windowPointer);
    if (!window) return result;  // closed: nothing of it to report
    bool isKey = false, fullScreen = false, belongs = false, hasBase = false;
    double baseX = 0, baseY = 0;
    KezApp_executeOnMainThread([&] {
      // The window can close between the test above and this block. All flags then stay false, and
      // the function ends in the branch that reports nothing.
      if (!KezGraphicsWindow::isLive(window) || !window->platform()) return;
      isKey = window->isFocused();
      fullScreen = window->isFullScreen();
      belongs = event.window && event.window == window->platform();
      // An event that names no window is credited to the key window. Its screen coordinates are
      // made relative to the content: (130, 90) with the origin at (100, 50) becomes (30, 40).
      if (!fullScreen && !belongs && !event.window && isKey) {
        KezPlatformRect content = window->platform()->contentRect();
        baseX = event.x - content.x;
        baseY = event.y - content.y;
        hasBase = true;
      }
    });
    // Full screen is decided first and uses the pointer location read by the handler, not the
    // event's own coordinates.
    if (fullScreen) {
      if (!isfinite(mouseX) || !isfinite(mouseY)) return result;
      result.point = KezMouse_convertFullScreenToKezCoordinates(mouseX, mouseY, window, &result.inside);
    } else if (belongs) {
      result.point = KezMouse_convertWindowToKezCoordinates(event.x, event.y, window, &result.inside);
    } else if (hasBase) {
      result.point = KezMouse_convertWindowToKezCoordinates(baseX, baseY, window, &result.inside);
    } else {
      return result;  // another window's event
    }
    // While a window is being resized the pointer counts as outside, so presses on the resize
    // border do not fire, though listeners that ignore position still do.
    result.inside = result.inside && !KezMouse_isResizing();
    result.report = true;
    return result;
  }
  double x = 0, y = 0, screenHeight = 0;
  bool known = false;
  KezApp_executeOnMainThread([&] {
    known = eventScreenLocation(event, &x, &y);
    if (!known) return;
    screenHeight = KezPlatformWindow::primaryScreenFrame().height;
    // Asking for the topmost window keeps a covered output window from counting. The content test
    // then leaves out the title bar, so the pointer is inside only over the visible content of an
    // output window.
    KezPlatformWindow *top = KezPlatformWindow::windowAtPoint(x, y);
    result.inside = top && KezGraphicsWindow::isLive(top->userObject()) &&
                    KezMouse_isInRect(x, y, top->contentRect());
  });
  if (!known) return result;
  // The platform's y grows upward and the reported y grows downward. With a primary screen 900
  // points high, y = 200 becomes 700.
  result.point = KezPoint2d_make((float)x, (float)(screenHeight - y));
  result.report = true;
  return result;
}

/// The position report: `fired` with the position when the modifier keys match and the pointer
/// is inside (or `regardless`).
void firePositionIfNeeded(const Event &event, void *window, KezModifierKey key, bool regardless,
                          const KezMousePositionBlock &fired, double mouseX, double mouseY) {
  // The cheap tests come first, so an event with the wrong modifiers never costs a trip to the
  // main thread for its position.
  if (!fired || !flagsMatch(event, key)) return;
  Position position = positionOf(event, window, mouseX, mouseY);
  if (position.report && (position.inside || regardless)) fired(position.point);
}

// Reports scroll deltas without any coordinate conversion. With a window given, an event without a
// window is dropped, whereas the position report would credit it to the key window.
void fireScrollDeltaIfNeeded(const Event &event, void *windowPointer, KezModifierKey key,
                             const KezMousePositionBlock &scrolled) {
  if (!scrolled || !flagsMatch(event, key)) return;
  float dx = (float)event.deltaX, dy = (float)event.deltaY;
  // Tested after narrowing to float, so a delta that became infinite in the conversion is dropped
  // too.
  if (!isfinite(dx) || !isfinite(dy)) return;
  // Both axes must be tiny for the event to be ignored; a purely vertical scroll has dx = 0 and
  // still counts.
  if (fabsf(dx) < 0.00001f && fabsf(dy) < 0.00001f) return;
  if (windowPointer) {
    KezGraphicsWindow *window = liveWindow(windowPointer);
    if (!window) return;
    bool belongs = false;
    KezApp_executeOnMainThread(
        [&] { belongs = KezGraphicsWindow::isLive(window) && event.window && event.window == window->platform(); });
    if (!belongs) return;
  }
  // The horizontal sign is flipped and the vertical one kept: a delta of (3, -2) is reported as
  // (-3, -2).
  scrolled(KezPoint2d_make(-dx, dy));
}

// Reports how far the pointer moved. Without a window the platform's deltas are passed on
// unchanged; with one they are converted to that window's coordinates, provided the event belongs
// to it.
void fireDeltaIfNeeded(const Event &event, void *windowPointer, KezModifierKey key,
                       const KezMousePositionBlock &movedBy) {
  if (!movedBy || !flagsMatch(event, key)) return;
  double dx = event.deltaX, dy = event.deltaY;
  if (!isfinite(dx) || !isfinite(dy)) return;
  if (fabs(dx) < 0.0001 && fabs(dy) < 0.0001) return;
  if (!windowPointer) {
    movedBy(KezPoint2d_make((float)dx, (float)dy));
    return;
  }
  KezGraphicsWindow *window = liveWindow(windowPointer);
  if (!window) return;
  bool fullScreen = false, counts = false;
  KezApp_executeOnMainThread([&] {
    if (!KezGraphicsWindow::isLive(window) || !window->platform()) return;
    fullScreen = window->isFullScreen();
    // An event without a window counts for the key window, as in the position report.
    counts = event.window ? event.window == window->platform() : window->isFocused();
  });
  // In full screen the event's window is not consulted; what decides is whether the pointer now
  // lies inside the window's area.
  if (fullScreen) {
    double mx = 0, my = 0;
    mouseLocation(&mx, &my);
    bool inside = false;
    KezMouse_convertFullScreenToKezCoordinates(mx, my, window, &inside);
    if (!inside) return;
  } else if (!counts) {
    return;
  }
  movedBy(KezMouse_convertDeltaToKezCoordinates(dx, dy, window));
}

/// Removes the monitors that an earlier start installed.
void removeMonitors(KezMouse mouse) {
  // The ids are copied and cleared before the main-thread call, so the record no longer refers to
  // monitors that are about to go.
  uint64_t monitor = mouse->monitor, controlClick = mouse->controlClickMonitor;
  mouse->monitor = mouse->controlClickMonitor = 0;
  // Past this point one id may still be zero, as a listener without a control-click monitor leaves
  // the second one unset.
  if (!monitor && !controlClick) return;
  KezApp_executeOnMainThread([&] {
    KezPlatformWindow::removeLocalMonitor(monitor);
    KezPlatformWindow::removeLocalMonitor(controlClick);
  });
}

/// Installs the main monitor (and, when given, the second one), replacing earlier ones.
void install(KezMouse mouse, uint64_t mask, KezPlatformEventHandler handler, uint64_t controlMask = 0,
             KezPlatformEventHandler controlHandler = nullptr) {
  // Earlier monitors go first; otherwise their ids would be overwritten and nothing could remove
  // them any more.
  removeMonitors(mouse);
  KezApp_executeOnMainThread([&] {
    mouse->monitor = KezPlatformWindow::addLocalMonitor(mask, std::move(handler));
    // A control mask of 0, which the event mask function returns for buttons other than right,
    // means that no second monitor is wanted.
    if (controlMask && controlHandler)
      mouse->controlClickMonitor = KezPlatformWindow::addLocalMonitor(controlMask, std::move(controlHandler));
  });
}

bool valid(KezMouse mouse) {
  if (mouse) return true;
  KEZ_LOG("Error: no mouse listener was given.");
  return false;
}

// A null trigger becomes an empty block, which the fire functions test for. Wrapping it in a
// lambda would give a block that looks set and then calls null.
KezMousePositionBlock blockFor(KezMousePositionTrigger trigger) {
  if (!trigger) return nullptr;
  return [trigger](KezPoint2d p) { trigger(p); };
}

/// The listeners that report a position for each event of their mask.
void startPositionListener(KezMouse mouse, KezMouseInput input, KezMousePositionBlock fired, KezMouseButton button,
                           void *window, KezModifierKey key, bool regardless) {
  if (!valid(mouse)) return;
  // Builds the same handler for a given modifier key: the main monitor gets the caller's key, the
  // second one gets Control.
  auto handler = [fired, window, key, regardless](KezModifierKey modifier) {
    return [fired, window, modifier, regardless](const Event &event) {
      double mx = 0, my = 0;
      mouseLocation(&mx, &my);
      firePositionIfNeeded(event, window, modifier, regardless, fired, mx, my);
    };
  };
  install(mouse, KezMouse_eventMask(input, button, false), handler(key), KezMouse_eventMask(input, button, true),
          handler(KezModifierKey_Control));
}

}  // namespace

// Chooses the event types that a monitor listens to. The control-click mask is non-zero for the
// right button alone and holds the left-button type of the same input; any other button gives 0.
uint64_t KezMouse_eventMask(KezMouseInput input, KezMouseButton button, bool controlClickMonitor) {
  if (controlClickMonitor) {
    if (button != KezMouseButton_Right) return 0;
    switch (input) {
      case KezMouseInput_Drags: return bit(KezPlatformEvent_LeftMouseDragged);
      case KezMouseInput_Presses: return bit(KezPlatformEvent_LeftMouseDown);
      case KezMouseInput_Releases: return bit(KezPlatformEvent_LeftMouseUp);
    }
    return 0;
  }
  // Press listeners also receive pressure events, whichever button is asked for, because a force
  // press is recognised from the change of stage.
  const uint64_t pressure = input == KezMouseInput_Presses ? bit(KezPlatformEvent_Pressure) : 0;
  int left = 0, middle = 0, right = 0;
  switch (input) {
    case KezMouseInput_Drags:
      left = KezPlatformEvent_LeftMouseDragged, middle = KezPlatformEvent_OtherMouseDragged,
      right = KezPlatformEvent_RightMouseDragged;
      break;
    case KezMouseInput_Presses:
      left = KezPlatformEvent_LeftMouseDown, middle = KezPlatformEvent_OtherMouseDown,
      right = KezPlatformEvent_RightMouseDown;
      break;
    case KezMouseInput_Releases:
      left = KezPlatformEvent_LeftMouseUp, middle = KezPlatformEvent_OtherMouseUp, right = KezPlatformEvent_RightMouseUp;
      break;
  }
  // An unknown button value matches no case and falls through to the pressure bit alone, or to 0
  // for drags and releases.
  switch (button) {
    case KezMouseButton_Left: return bit(left) | pressure;
    case KezMouseButton_Middle: return bit(middle) | pressure;
    case KezMouseButton_Right: return bit(right) | pressure;
    case KezMouseButton_Any: return bit(left) | bit(middle) | bit(right) | pressure;
  }
  return pressure;
}

// ---- Starting ----------------------------------------------------------------------------------

void KezMouse_startListeningForScrollsWithCallback(KezMouse mouse, KezMousePositionBlock scrolled, void *window,
                                                   KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  install(mouse, bit(KezPlatformEvent_ScrollWheel), [scrolled, window, modifierKey](const Event &event) {
    fireScrollDeltaIfNeeded(event, window, modifierKey, scrolled);
  });
}

void KezMouse_startListeningForMovesWithCallback(KezMouse mouse, KezMousePositionBlock moved, void *window,
                                                 KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  // Passing true for regardless means that moves are reported outside the window as well.
  install(mouse, kMovesMask, [moved, window, modifierKey](const Event &event) {
    double mx = 0, my = 0;
    mouseLocation(&mx, &my);
    firePositionIfNeeded(event, window, modifierKey, true, moved, mx, my);
  });
  // The initial report: the window's listeners learn where the pointer is before it moves.
  if (moved && window && (modifierKey == KezModifierKey_None || modifierKey == KezModifierKey_Any)) {
    // The status is held around the query so that the position is seeded if nobody else holds it.
    // Each use needs its disuse, also when the query fails.
    KezMouseStatus_use();
    KezPoint2d position = KezPoint2d_make(0, 0);
    KezBoolean isPressed = false;
    // The pressed flag starts out false and its result is not used; here only the position
    // matters.
    if (KezMouse_getStatus(&position, &isPressed, KezMouseButton_Any, window, KezModifierKey_Any, false))
      moved(position);
    KezMouseStatus_disuse();
  }
}

void KezMouse_startListeningForDragsWithCallback(KezMouse mouse, KezMousePositionBlock dragged, KezMouseButton button,
                                                 void *window, KezModifierKey modifierKey,
                                                 bool fireRegardlessOfPosition) {
  startPositionListener(mouse, KezMouseInput_Drags, std::move(dragged), button, window, modifierKey,
                        fireRegardlessOfPosition);
}

void KezMouse_startListeningForPressesWithCallback(KezMouse mouse, KezMousePositionBlock pressed,
                                                   KezMousePositionBlock forcePressed, KezMouseButton button,
                                                   void *window, KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  // Reset so that a stage left by an earlier listener cannot make the first event look like a
  // force press.
  mouse->priorPressureStage = 0;
  auto main = [mouse, pressed, forcePressed, window, modifierKey](const Event &event) {
    double mx = 0, my = 0;
    mouseLocation(&mx, &my);
    if (event.type == KezPlatformEvent_Pressure) {
      // Fires on the step from stage 1 to 2. For stages 1, 2, 2 the block is called once, at the
      // second event, because the third finds 2 as the prior stage.
      if (mouse->priorPressureStage == 1 && event.stage == 2 && forcePressed)
        firePositionIfNeeded(event, window, modifierKey, false, forcePressed, mx, my);
      // Stored even if nothing fired, for instance because the modifiers did not match; otherwise
      // later events would be compared with an outdated stage.
      mouse->priorPressureStage = event.stage;
      return;
    }
    firePositionIfNeeded(event, window, modifierKey, false, pressed, mx, my);
  };
  // The second monitor reports control-left as a right press, through the pressed function only.
  auto controlClick = [pressed, window](const Event &event) {
    double mx = 0, my = 0;
    mouseLocation(&mx, &my);
    firePositionIfNeeded(event, window, KezModifierKey_Control, false, pressed, mx, my);
  };
  install(mouse, KezMouse_eventMask(KezMouseInput_Presses, button, false), main,
          KezMouse_eventMask(KezMouseInput_Presses, button, true), controlClick);
}

void KezMouse_startListeningForReleasesWithCallback(KezMouse mouse, KezMousePositionBlock released,
                                                    KezMouseButton button, void *window, KezModifierKey modifierKey,
                                                    bool fireRegardlessOfPosition) {
  startPositionListener(mouse, KezMouseInput_Releases, std::move(released), button, window, modifierKey,
                        fireRegardlessOfPosition);
}

extern "C" {

// Zero-filling is what makes the record valid: zero ids, null queue and group, and no touch window
// all mean not listening. Returns null if the allocation fails.
KezMouse KezMouse_make(void) {
  KezApp_init(true);
  KezMouse mouse = static_cast<KezMouse>(calloc(1, sizeof(struct _KezMouse)));
  if (!mouse) return nullptr;
  KezRegister(mouse, free);
  return mouse;
}

void KezMouse_startListeningForScrolls(KezMouse mouse, KezMousePositionTrigger scrolled, void *window,
                                       KezModifierKey modifierKey) {
  KezMouse_startListeningForScrollsWithCallback(mouse, blockFor(scrolled), window, modifierKey);
}

void KezMouse_startListeningForMoves(KezMouse mouse, KezMousePositionTrigger moved, void *window,
                                     KezModifierKey modifierKey) {
  KezMouse_startListeningForMovesWithCallback(mouse, blockFor(moved), window, modifierKey);
}

// Shares the mask of the moves listener but gives no initial report, since there is no delta
// before the pointer moves.
void KezMouse_startListeningForDeltas(KezMouse mouse, KezMousePositionTrigger movedBy, void *window,
                                      KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  KezMousePositionBlock block = blockFor(movedBy);
  install(mouse, kMovesMask,
          [block, window, modifierKey](const Event &event) { fireDeltaIfNeeded(event, window, modifierKey, block); });
}

// Drags report regardless of position, so a drag that leaves the window keeps being followed.
void KezMouse_startListeningForDrags(KezMouse mouse, KezMousePositionTrigger dragged, KezMouseButton button,
                                     void *window, KezModifierKey modifierKey) {
  KezMouse_startListeningForDragsWithCallback(mouse, blockFor(dragged), button, window, modifierKey, true);
}

void KezMouse_startListeningForPresses(KezMouse mouse, KezMousePositionTrigger pressed,
                                       KezMousePositionTrigger forcePressed, KezMouseButton button, void *window,
                                       KezModifierKey modifierKey) {
  KezMouse_startListeningForPressesWithCallback(mouse, blockFor(pressed), blockFor(forcePressed), button, window,
                                                modifierKey);
}

void KezMouse_startListeningForPressureChanges(KezMouse mouse, KezMouseRealTrigger pressure, KezMouseButton button,
                                               KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  install(mouse, bit(KezPlatformEvent_Pressure), [pressure, button, modifierKey](const Event &event) {
    if (!pressure || !flagsMatch(event, modifierKey)) return;
    // Pressure events do not select a button through the mask, so the button state is read when
    // the handler runs: bit 0 is left, bit 1 right and bit 2 middle.
    unsigned buttons = KezPlatformWindow::pressedMouseButtons();
    bool down = button == KezMouseButton_Any                              ? true
                : button == KezMouseButton_Left                           ? (buttons & 1) != 0
                : button == KezMouseButton_Right                          ? (buttons & 2) != 0
                : button == KezMouseButton_Middle                         ? (buttons & 4) != 0
                                                                          : false;
    if (!down) return;
    // Adds one for each stage beyond the first, so the value keeps rising across stages: pressure
    // 0.25 gives 0.25 in stage 1 and 1.25 in stage 2.
    float value = (float)(event.pressure + (event.stage > 1 ? event.stage - 1 : 0));
    if (isfinite(value)) pressure((KezReal)value);
  });
}

void KezMouse_startListeningForReleases(KezMouse mouse, KezMousePositionTrigger released, KezMouseButton button,
                                        void *window, KezModifierKey modifierKey, bool fireRegardlessOfPosition) {
  KezMouse_startListeningForReleasesWithCallback(mouse, blockFor(released), button, window, modifierKey,
                                                 fireRegardlessOfPosition);
}

// Tells single, double and triple clicks apart by waiting one double-click interval after each
// release. With 0.5 s and releases at 0 s and 0.2 s, the check at 0.5 s expects 1 but finds 2 and
// stays silent; the check at 0.7 s finds 2 and reports a double click.
void KezMouse_startListeningForClicks(KezMouse mouse, KezMousePositionTrigger singleClicked,
                                      KezMousePositionTrigger doubleClicked, KezMousePositionTrigger tripleClicked,
                                      KezMouseButton button, void *window, KezModifierKey modifierKey) {
  if (!valid(mouse)) return;
  // Queue and group must exist before the monitors are installed, because the handlers use them
  // without a test.
  if (!mouse->clickQueue) mouse->clickQueue = KezDispatchQueue_create("kez.mouse.click", KezDispatchQueueSerial);
  if (!mouse->clickGroup) mouse->clickGroup = KezDispatchGroup_create();
  // Zero matches no scheduled check, so those left from an earlier start are not reported unless a
  // new release sets their count again.
  __atomic_store_n(&mouse->pendingClickCount, 0, __ATOMIC_SEQ_CST);
  auto handler = [mouse, singleClicked, doubleClicked, tripleClicked, window](KezModifierKey key) {
    return [mouse, singleClicked, doubleClicked, tripleClicked, window, key](const Event &event) {
      if (!flagsMatch(event, key)) return;
      int32_t n = event.clickCount;
      double mx = 0, my = 0;
      // The location is taken at the release and carried into the delayed check, as the pointer
      // may be elsewhere by then.
      mouseLocation(&mx, &my);
      double interval = KezMouseUtility_getDoubleClickInterval();
      KezDispatchTime deadline = KezDispatch_time(KEZ_DISPATCH_TIME_NOW, (int64_t)(interval * 1e9));
      // Stored before a trigger is chosen, so a double click cancels the pending single click even
      // when no double-click trigger was given.
      __atomic_store_n(&mouse->pendingClickCount, n, __ATOMIC_SEQ_CST);
      KezMousePositionTrigger chosen = n == 1 ? singleClicked : n == 2 ? doubleClicked : n > 2 ? tripleClicked : nullptr;
      if (!chosen) return;
      KezDispatchGroup group = mouse->clickGroup;
      // Entered before scheduling, so a stop that follows cannot miss the check; the block leaves
      // the group whether or not it reports.
      KezDispatchGroup_enter(group);
      KezDispatch_after(deadline, mouse->clickQueue, [mouse, event, window, chosen, n, mx, my, group] {
        int32_t expected = n;
        if (__atomic_load_n(&mouse->pendingClickCount, __ATOMIC_SEQ_CST) == expected) {
          // The modifiers were already tested at the release, hence Any here.
          firePositionIfNeeded(event, window, KezModifierKey_Any, false, blockFor(chosen), mx, my);
          // Cleared only if no newer release came in while the report was made.
          __atomic_compare_exchange_n(&mouse->pendingClickCount, &expected, 0, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST);
        }
        KezDispatchGroup_leave(group);
      });
    };
  };
  install(mouse, KezMouse_eventMask(KezMouseInput_Releases, button, false), handler(modifierKey),
          KezMouse_eventMask(KezMouseInput_Releases, button, true), handler(KezModifierKey_Control));
}

void KezMouse_startListeningForTouches(KezMouse mouse, KezMouseTouchesTrigger touchesMoved, KezMouseRealTrigger zoomed,
                                       KezMouseSwipedTrigger swipedLeft, KezMouseSwipedTrigger swipedRight,
                                       void *windowPointer) {
  if (!valid(mouse)) return;
  // Unlike the other listeners this one needs a live window with a view; otherwise it logs and
  // leaves the record as it was.
  KezGraphicsWindow *window = liveWindow(windowPointer);
  if (!window || !window->view()) {
    KEZ_LOG("Error: touches can only be listened for on an open output window.");
    return;
  }
  mouse->touchWindow = window;
  mouse->touchesMovedTrigger = touchesMoved;
  mouse->zoomedTrigger = zoomed;
  mouse->swipedLeftTrigger = swipedLeft;
  mouse->swipedRightTrigger = swipedRight;
  window->view()->addTouchesMovedTrigger(touchesMoved, zoomed, swipedLeft, swipedRight);
}

// Ends all kinds of listening and leaves the record ready for another start. The order matters:
// monitors go first so that no new click check is scheduled, then the pending checks finish, and
// only then are the queue and group they use released.
void KezMouse_stopListening(KezMouse mouse) {
  if (!valid(mouse)) return;
  removeMonitors(mouse);
  if (mouse->clickGroup) {
    // The click checks may wait for the main thread: on it, keep its queue turning meanwhile.
    if (KezDispatch_isMainThread()) {
      // Waits in slices of 10 ms and runs main-queue work between them. A plain endless wait here
      // could block a click check that needs the main thread, and the two would wait for each
      // other.
      while (!KezDispatchGroup_wait(mouse->clickGroup, KezDispatch_time(KEZ_DISPATCH_TIME_NOW, 10000000)))
        KezDispatch_drainMainQueue(0);
    } else {
      KezDispatchGroup_wait(mouse->clickGroup, KEZ_DISPATCH_TIME_FOREVER);
    }
    KezDispatchQueue_release(mouse->clickQueue);
    KezDispatchGroup_release(mouse->clickGroup);
    // Cleared so that the next click listener creates new ones and a second stop skips this part.
    mouse->clickQueue = nullptr;
    mouse->clickGroup = nullptr;
  }
  if (mouse->touchWindow) {
    KezGraphicsWindow *window = liveWindow(mouse->touchWindow);
    // If the window has closed there is no view to deregister from, and clearing the fields is
    // enough.
    if (window && window->view())
      window->view()->removeTouchesMovedTrigger(mouse->touchesMovedTrigger, mouse->zoomedTrigger,
                                                mouse->swipedLeftTrigger, mouse->swipedRightTrigger);
    mouse->touchWindow = nullptr;
    mouse->touchesMovedTrigger = nullptr;
    mouse->zoomedTrigger = nullptr;
    mouse->swipedLeftTrigger = nullptr;
    mouse->swipedRightTrigger = nullptr;
  }
}

}  // extern "C"

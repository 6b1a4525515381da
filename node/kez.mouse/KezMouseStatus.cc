// The mouse status: one process-wide record of the pointer's position and buttons, kept up to
// date by a shared local event monitor while someone holds it.
#include <math.h>

#include <atomic>
#include <mutex>

#include "KezApp.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezMouse.h"

namespace {

// Records the pointer's last position and the state of three buttons for the whole process. The
// first holder seeds the position, clears the buttons and installs one shared monitor; the last
// one to let go removes it. In between, handleEvent updates the record and KezMouse_getStatus
// reads it, adding the current modifier flags. Queries made while nobody holds the status see the
// values recorded last.
std::atomic<int32_t> KezMouseStatus_useCount{0};
// Guards x and y together, so a reader cannot combine the x of one event with the y of another.
std::mutex KezMouseStatus_positionMutex;
double KezMouseStatus_positionX = 0, KezMouseStatus_positionY = 0;  // global points, y up
std::atomic<bool> KezMouseStatus_leftButton{false};
std::atomic<bool> KezMouseStatus_middleButton{false};
std::atomic<bool> KezMouseStatus_rightButton{false};
// Zero while no monitor is installed.
std::atomic<uint64_t> KezMouseStatus_monitor{0};

/// Event types 1 to 7 and 25 to 27.
constexpr uint64_t kStatusMask = 0xE0000FE;

void setPosition(double x, double y) {
  if (!isfinite(x) || !isfinite(y)) return;  // keep the last known position
  std::lock_guard<std::mutex> lock(KezMouseStatus_positionMutex);
  KezMouseStatus_positionX = x;
  KezMouseStatus_positionY = y;
}

void getPosition(double *x, double *y) {
  std::lock_guard<std::mutex> lock(KezMouseStatus_positionMutex);
  *x = KezMouseStatus_positionX;
  *y = KezMouseStatus_positionY;
}

void handleEvent(const KezPlatformMouseEvent &event) {
  double x = event.x, y = event.y;
  bool known = true;
  if (event.window) {
    // A closed window has no content origin to add, so the old position stays; the button change
    // below is still recorded.
    known = KezPlatformWindow::isLive(event.window);
    if (known) {
      KezPlatformRect content = event.window->contentRect();
      x += content.x;
      y += content.y;
    }
  }
  if (known) setPosition(x, y);
  switch (event.type) {
    case KezPlatformEvent_LeftMouseDown:
      // A press that starts a window resize is not recorded, while releases clear the flag in any
      // case, so no button stays stuck.
      if (!KezMouse_isResizing()) KezMouseStatus_leftButton = true;
      break;
    case KezPlatformEvent_LeftMouseUp: KezMouseStatus_leftButton = false; break;
    case KezPlatformEvent_RightMouseDown:
      if (!KezMouse_isResizing()) KezMouseStatus_rightButton = true;
      break;
    case KezPlatformEvent_RightMouseUp: KezMouseStatus_rightButton = false; break;
    case KezPlatformEvent_OtherMouseDown:
      if (!KezMouse_isResizing()) KezMouseStatus_middleButton = true;
      break;
    case KezPlatformEvent_OtherMouseUp: KezMouseStatus_middleButton = false; break;
    default: break;
  }
}

}  // namespace

extern "C" {

void KezMouseStatus_use(void) {
  // fetch_add returns the count before the call, so only the change from 0 to 1 goes on to install
  // the monitor.
  if (KezMouseStatus_useCount.fetch_add(1) != 0) return;
  KezApp_init(true);
  KezApp_executeOnMainThread([] {
    double x = 0, y = 0;
    // Without this, the position would be outdated until the first event arrives.
    if (KezPlatformWindow::mouseLocation(&x, &y)) setPosition(x, y);
    KezMouseStatus_leftButton = false;
    KezMouseStatus_middleButton = false;
    KezMouseStatus_rightButton = false;
    KezMouseStatus_monitor = KezPlatformWindow::addLocalMonitor(kStatusMask, handleEvent);
  });
}

void KezMouseStatus_disuse(void) {
  int32_t count = KezMouseStatus_useCount.load();
  do {
    // Testing inside the exchange loop keeps the count from going below zero; a failed exchange
    // reloads the count and the test runs again.
    if (count <= 0) {
      KEZ_LOG("Error: the mouse status was released more often than it was held.");
      return;
    }
  } while (!KezMouseStatus_useCount.compare_exchange_weak(count, count - 1));
  // Still the value before the decrement, so 1 means that the last holder has let go.
  if (count != 1) return;
  uint64_t monitor = KezMouseStatus_monitor.exchange(0);
  if (monitor) KezApp_executeOnMainThread([monitor] { KezPlatformWindow::removeLocalMonitor(monitor); });
}

// The pressed flag is both input and output: callers must set it before the call, usually to the
// previous result. False means there is no status to give, and the flag is then left alone.
bool KezMouse_getStatus(KezPoint2d *position, KezBoolean *isPressed, KezMouseButton button, void *windowPointer,
                        KezModifierKey modifierKey, bool onlyWhenActive) {
  if (!position || !isPressed) {
    KEZ_LOG("Error: the mouse status needs a position and a pressed flag to write.");
    return false;
  }
  if (onlyWhenActive) {
    bool active = false;
    KezApp_executeOnMainThread([&] { active = KezPlatformWindow::isApplicationActive(); });
    if (!active) return false;
  }
  double px = 0, py = 0;
  getPosition(&px, &py);
  if (windowPointer) {
    if (!KezGraphicsWindow::isLive(windowPointer)) return false;
    auto *window = static_cast<KezGraphicsWindow *>(windowPointer);
    bool inside = false;
    KezPoint2d point = KezPoint2d_make(0, 0);
    if (window->isFullScreen()) {
      point = KezMouse_convertFullScreenToKezCoordinates(px, py, window, &inside);
    } else {
      bool isKey = false, open = false;
      double baseX = 0, baseY = 0;
      KezApp_executeOnMainThread([&] {
        if (!KezGraphicsWindow::isLive(window) || !window->platform()) return;
        open = true;
        KezPlatformRect content = window->platform()->contentRect();
        baseX = px - content.x;
        baseY = py - content.y;
        isKey = window->isFocused();
      });
      if (!open) return false;
      point = KezMouse_convertWindowToKezCoordinates(baseX, baseY, window, &inside);
      // A window that is not key counts as not under the pointer.
      inside = inside && isKey;
    }
    *position = point;
    // Outside the window with nothing pressed before, only the position is updated. If the flag
    // was true the buttons are still read, so a release outside the window is noticed.
    if (!inside && !*isPressed) return true;
  } else {
    double height = 0;
    KezApp_executeOnMainThread([&] { height = KezPlatformWindow::primaryScreenFrame().height; });
    *position = KezPoint2d_make((float)px, (float)(height - py));
  }
  bool left = KezMouseStatus_leftButton, middle = KezMouseStatus_middleButton, right = KezMouseStatus_rightButton;
  bool down = false;
  switch (button) {
    case KezMouseButton_Left: down = left; break;
    case KezMouseButton_Middle: down = middle; break;
    case KezMouseButton_Right: down = right; break;
    case KezMouseButton_Any: down = left || middle || right; break;
    default: down = false; break;
  }
  // The modifiers are read at the time of the query and are not part of the record.
  uint64_t flags = 0;
  KezApp_executeOnMainThread([&] { flags = KezPlatformWindow::currentModifierFlags(); });
  // Control with the left button stands for the right button.
  if (button == KezMouseButton_Right && left && KezModifierKey_doMacEventFlagsMatch(flags, KezModifierKey_Control)) {
    *isPressed = true;
    return true;
  }
  *isPressed = down && KezModifierKey_doMacEventFlagsMatch(flags, modifierKey);
  return true;
}

}  // extern "C"

// The output window: creation, triggers and notifications, properties, full screen, the aspect-ratio
// lock, deferred resizes and what the platform reports (the delegate's part).
#include "KezGraphicsWindow.h"

#include <math.h>
#include <stdlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <set>

#include "KezApp.h"
#include "KezGraphicsView.h"
#include "KezHeap.h"
#include "KezList_KezWindowProperty.h"
#include "KezRenderedLayers.h"
#include "KezScreenCommon.h"
#include "KezWindowMenus.h"
#include "KezWindowRecorder.h"
#include "KezWindowProperty.h"
#include "KezWindowReference.h"

extern "C" {
// Joins a platform window, a rendering layer and a content view into one output window, and keeps
// a cached geometry that other threads can read under a mutex. A change made here is first noted
// as expected, then cached, then passed to the platform window. The platform's later reports are
// matched against those notes, and a report without a match is taken for the user's doing. Both
// paths end in the updated and showed triggers. Closing runs in a fixed order: recorder, layer,
// menus, platform window.
const int KezGraphicsWindowMinSize = 5;
}

namespace {

// Allocated once and never freed, so a window destroyed while the program's static objects go away
// can still lock it.
std::mutex &liveMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}
// Holds bare addresses and owns nothing; callers hold liveMutex while they touch it.
std::set<const void *> &liveWindows() {
  static std::set<const void *> *windows = new std::set<const void *>;
  return *windows;
}

/// How long a change the window made itself waits for the server's report of it.
constexpr double kExpectationSeconds = 2.0;
/// The largest content side, in pixels, that an X window takes.
constexpr double kMaximumPixels = 32767;

}  // namespace

KezGraphicsWindow::KezGraphicsWindow() {
  std::lock_guard<std::mutex> lock(liveMutex());
  liveWindows().insert(this);
}

// close() locks liveMutex itself, so it has to run before the lock is taken here. Erasing an
// address that close() has already removed does nothing.
KezGraphicsWindow::~KezGraphicsWindow() {
  if (!isClosed_) close();
  std::lock_guard<std::mutex> lock(liveMutex());
  liveWindows().erase(this);
}

// Looks up the address without dereferencing it, so a pointer to a window that is already gone may
// be passed. A new window at the same address would count as live.
bool KezGraphicsWindow::isLive(const void *window) {
  if (!window) return false;
  std::lock_guard<std::mutex> lock(liveMutex());
  return liveWindows().count(window) != 0;
}

// Returns null, with nothing registered, when the platform window can't be made. The event
// handlers are connected last, after the layer and view they lead to exist.
KezGraphicsWindow *KezGraphicsWindow::create(KezGraphicsWindowInitCallback initCallback,
                                             KezGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                             KezGraphicsWindowResizeCallback resizeCallback,
                                             KezGraphicsWindowDrawCallback drawCallback, void *userData) {
  // 1-2. The default content rect at the main screen's origin; a hidden platform window.
  KezPlatformRect screen = KezPlatformWindow::primaryScreenFrame();
  KezPlatformRect rect{screen.x, screen.y, (double)KezGraphicsWindowDefaultWidth, 768};
  KezPlatformWindow *platform = KezPlatformWindow::create(rect, "");
  if (!platform) return nullptr;

  auto *window = new KezGraphicsWindow;
  window->platform_ = platform;
  platform->setUserObject(window);  // the pointer's events name their output window through it
  {
    std::lock_guard<std::mutex> lock(window->mutex_);
    window->contentRectWhenWindowed_ = rect;
    window->contentRectCached_ = rect;
  }
  // Noted so that the first report of this size and position isn't taken for a resize or move by
  // the user.
  window->expect(rect, true, true);
  window->styleMaskWhenWindowed_ =
      KezGraphicsWindowStyleTitled | KezGraphicsWindowStyleMiniaturizable | KezGraphicsWindowStyleResizable;
  window->cursor_ = 1;
  platform->setMinimumContentSize(KezGraphicsWindowMinSize, KezGraphicsWindowMinSize);
  // File drag and drop: the trigger sets before the window takes drops.
  window->initDrag();
  window->userResizedWindow_ = false;
  window->programmaticallyResizingWindow_ = false;
  window->constrainToScreen_ = true;
  char *name = KezApp_getName();
  window->setTitle(name);
  free(name);
  // Read before the layer is made, since the layer's constructor is given the cached scale.
  window->backingScaleFactor_ = KezPlatformWindow::backingScaleFactor();
  window->backingScaleFactorCached_ = window->backingScaleFactor_.load();

  // 14-16. Layer and view.
  window->layer_ = std::make_shared<KezGraphicsLayer>(window, initCallback, updateBackingCallback,
                                                      window->backingScaleFactorCached_, resizeCallback, drawCallback,
                                                      userData);
  window->view_ = std::make_unique<KezGraphicsView>(window);
  window->view_->viewDidMoveToWindow(KezPlatformRect{0, 0, rect.width, rect.height});
  window->view_->resetCursorRects();

  // 17. What the platform reports: the delegate's and the left-button monitor's part.
  KezPlatformWindowEvents events;
  events.resized = [window] { window->platformResized(); };
  events.moved = [window] { window->platformMoved(); };
  events.leftMouseButton = [window](bool pressed) { window->platformLeftMouseButton(pressed); };
  events.needsDisplay = [window] {
    if (window->layer_) window->layer_->setNeedsDisplay();
  };
  events.focusChanged = [window](bool focused) {
    window->focused_ = focused;
    if (focused)
      window->becomeMainWindow();
    else
      window->resignMainWindow();
  };
  events.keyPressed = [window](int key, int mods) { window->keyPressed(key, mods); };
  events.acceptsDrags = [window] { return window->acceptsDrags(); };
  events.dragged = [window](KezPlatformDragPhase phase, bool hasFileNames, const std::vector<std::string> &paths,
                            double x, double y) { return window->platformDragged(phase, hasFileNames, paths, x, y); };
  platform->setEvents(std::move(events));
  return window;
}

// --- Triggers and notifications ----------------------------------------------------------------

void KezGraphicsWindow::enableUpdatedWindowTrigger(KezGraphicsWindowUpdatedTrigger updatedWindow) {
  // Stored before the notification is sent, so the new trigger hears of the window's present state
  // at once.
  updatedWindow_ = updatedWindow;
  sendUpdatedNotification();
  if (layer_) layer_->enableTriggers();
}

void KezGraphicsWindow::enableShowedWindowTrigger(KezGraphicsWindowShowedTrigger showedWindow,
                                                  KezGraphicsWindowRequestedFrameTrigger requestedFrame) {
  // The trigger is called directly with this window, before requestedFrame_ is set and the
  // display-refresh driver is started.
  showedWindow_ = showedWindow;
  if (showedWindow) showedWindow(KezWindowReference_make(this));
  requestedFrame_ = requestedFrame;
  if (layer_) layer_->enableTriggers();
}

void KezGraphicsWindow::disableTriggers() {
  // The refresh driver is stopped before the trigger it serves is cleared.
  if (layer_) layer_->disableTriggers();
  updatedWindow_ = nullptr;
  showedWindow_ = nullptr;
  requestedFrame_ = nullptr;
}

void KezGraphicsWindow::draw() {
  if (layer_) layer_->draw();
}

void KezGraphicsWindow::sendUpdatedNotification() {
  // The local copy keeps the test and the call on the same pointer, even if triggers are disabled
  // in between.
  KezGraphicsWindowUpdatedTrigger trigger = updatedWindow_;
  if (!trigger) return;
  KezRenderedLayers renderedLayers = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_setWindow(renderedLayers, KezWindowReference_make(this));
  // Held across the call: the trigger keeps its own reference if it wants one.
  KezRenderedLayers_retain(renderedLayers);
  trigger(renderedLayers);
  KezRenderedLayers_release(renderedLayers);
}

void KezGraphicsWindow::sendShowedNotification() {
  KezGraphicsWindowShowedTrigger trigger = showedWindow_;
  if (trigger) trigger(KezWindowReference_make(this));
}

// --- State read from any thread ----------------------------------------------------------------

KezPlatformRect KezGraphicsWindow::contentRectCached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contentRectCached_;
}

void KezGraphicsWindow::setContentRectCached(const KezPlatformRect &rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  contentRectCached_ = rect;
}

KezPlatformRect KezGraphicsWindow::contentRectWhenWindowed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contentRectWhenWindowed_;
}

void KezGraphicsWindow::contentAspectRatio(unsigned *width, unsigned *height) const {
  // Width and height share one 64-bit value, width in the upper half, so a single read gives a
  // matching pair. 16 by 9 is stored as 16 * 2^32 + 9, and 0 means that no ratio is locked.
  uint64_t pair = contentAspectRatio_;
  *width = (unsigned)(pair >> 32);
  *height = (unsigned)(pair & 0xffffffffu);
}

std::string KezGraphicsWindow::title() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titleBackup_;
}

KezPlatformRect KezGraphicsWindow::contentRect() const { return contentRectCached(); }

KezPlatformRect KezGraphicsWindow::firstScreenFrame() const { return KezPlatformWindow::primaryScreenFrame(); }

bool KezGraphicsWindow::isFocused() const { return focused_; }

// --- Main thread ---------------------------------------------------------------------------------

void KezGraphicsWindow::setRecorder(KezWindowRecorder *recorder) {
  // The recorder is swapped first, then an empty block is run on the serial draw queue. When that
  // returns, the frame that may still have seen the old recorder is finished, so the caller can
  // delete it. This must not be called from the draw queue, which would wait for itself. A closed
  // layer draws no more frames and needs no wait.
  KezWindowRecorder *old = recorder_.exchange(recorder);
  if (old && old != recorder && layer_ && !layer_->isClosed()) layer_->performOnDrawQueue([] {});
}

void KezGraphicsWindow::setTitle(const char *title) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A std::string can't be built from a null pointer, so a null title is kept as an empty one.
    titleBackup_ = title ? title : "";
  }
  if (platform_) platform_->setTitle(title);
}

void KezGraphicsWindow::show() {
  if (!platform_) return;
  platform_->show();
  platform_->focus();
}

void KezGraphicsWindow::setAlpha(float alpha) {
  if (platform_) platform_->setOpacity(alpha);
}

// Sizes and origins have separate queues because the platform reports them through separate
// events. Call this before the platform call that causes the report, and without holding mutex_,
// which is locked here.
void KezGraphicsWindow::expect(const KezPlatformRect &rect, bool size, bool origin) {
  double deadline = KezLogGetTime() + kExpectationSeconds;
  std::lock_guard<std::mutex> lock(mutex_);
  if (size) expectedSizes_.push_back({rect.width, rect.height, deadline});
  // Origins as X11 has them: the top-left corner.
  if (origin) expectedOrigins_.push_back({rect.x, rect.y + rect.height, deadline});
}

// The caller holds mutex_. Each entry gets the same waiting time, so deadlines rise along the
// queue and expired ones sit at the front. A match may be off by less than half a point on both
// values: 800.4 matches 800, 801 doesn't. With widths 800, 900 and 1000 waiting, a report of 900
// removes the first two and leaves 1000.
bool KezGraphicsWindow::consume(std::deque<Expected> &queue, double a, double b) {
  double now = KezLogGetTime();
  while (!queue.empty() && queue.front().deadline < now) queue.pop_front();
  for (auto it = queue.begin(); it != queue.end(); ++it)
    if (fabs(it->a - a) < 0.5 && fabs(it->b - b) < 0.5) {
      // Reports come in order: what was asked before this one has been overtaken.
      queue.erase(queue.begin(), it + 1);
      return true;
    }
  return false;
}

void KezGraphicsWindow::setFrameProgrammatically(const KezPlatformRect &rect) {
  KezPlatformRect old = contentRectCached();
  bool sizeChanges = old.width != rect.width || old.height != rect.height;
  // A move is a move of the top-left corner; a resize keeping the top edge is none.
  bool originChanges = old.x != rect.x || old.y + old.height != rect.y + rect.height;
  // Only what really changes is expected. An unchanged size brings no report of its own, and its
  // leftover entry could then swallow a later resize by the user.
  expect(rect, sizeChanges, originChanges);
  // The window takes its new geometry at once; the server's report of it confirms it later.
  setContentRectCached(rect);
  if (platform_) platform_->setContentRect(rect);
  // What the delegate hears of the change at once; the server's report of it is matched later.
  if (sizeChanges) windowDidResize();
  if (originChanges) windowDidMove();
}

// Lower-left coordinates mean that y has to move when the height changes. With y 100 and height
// 600 the top edge is at 700; a new height of 500 gives y 200 and the same top, so
// setFrameProgrammatically sees a resize and no move.
void KezGraphicsWindow::setContentSize(double width, double height) {
  KezPlatformRect rect = contentRect();
  rect.y += rect.height - height;  // the top edge stays
  rect.width = width;
  rect.height = height;
  setFrameProgrammatically(rect);
}

// Properties take effect one after another in list order, and the list counts from 1. A rejected
// property leaves just its own case; the ones after it are still applied.
void KezGraphicsWindow::setProperties(KezList_KezWindowProperty properties) {
  uint64_t count = KezListGetCount_KezWindowProperty(properties);
  for (uint64_t i = 1; i <= count; ++i) {
    KezWindowProperty property = KezListGetValue_KezWindowProperty(properties, i);
    if (KezIsDebugEnabled()) {
      char *summary = KezWindowProperty_getSummary(property);
      KEZ_LOG("%s", summary);
      free(summary);
    }
    const double scale = backingScaleFactor_;
    switch (property.type) {
      case KezWindowProperty_Title:
        setTitle(property.title ? property.title : "");
        sendUpdatedNotification();
        break;
      case KezWindowProperty_FullScreen: {
        bool wanted = property.fullScreen;
        GLFWmonitor *monitor = KezScreen_getNSScreen(property.screen);
        // Entering full screen needs a screen to enter on. Leaving doesn't, so a request to leave
        // goes on without one.
        if (wanted && !monitor) break;
        GLFWmonitor *current = platform_ ? platform_->monitor() : nullptr;
        // The else branch is left for one case: already in full screen, and wanted on a different
        // screen. Here the state is switched if it differs. If the window is and stays windowed,
        // it is centred on the given screen, and full screen on the same screen changes nothing.
        if (monitor == current || !(isFullScreen() && wanted)) {
          if (isFullScreen() != wanted) {
            setFullScreen(wanted, monitor);
          } else if (!wanted && monitor) {
            KezPlatformRect visible = KezPlatformWindow::monitorVisibleFrame(monitor);
            KezPlatformRect rect = contentRect();
            // Centres within the visible frame: 1024 wide in a frame of x 0 and width 1920 gives
            // 960 - 512 = 448.
            rect.x = visible.x + visible.width * 0.5 - rect.width * 0.5;
            rect.y = visible.y + visible.height * 0.5 - rect.height * 0.5;
            setFrameProgrammatically(rect);
          }
        } else {
          // In full screen on another screen: leave, then enter on this one (X11 has no
          // separate spaces to wait for).
          setFullScreen(false);
          // setFullScreen returns at once when the window is already in the wanted state, hence
          // the step out first. Leaving puts the windowed rectangle back into the cache, and
          // entering saves it from there again, so it survives the change of screen.
          setFullScreen(true, monitor);
        }
        break;
      }
      case KezWindowProperty_Position: {
        double left = (double)property.left, top = (double)property.top;
        if (property.unit == KezCoordinateUnit_Pixels) {
          left /= scale;
          top /= scale;
        }
        // The position is given from the top left, while rectangles count from the bottom left. On
        // a primary screen 1080 high, a window 600 high with top 100 gets y = 1080 - 600 - 100 =
        // 380.
        double screenHeight = firstScreenFrame().height;
        if (isFullScreen()) {
          // In full screen just the saved windowed rectangle changes; it is applied when full
          // screen is left.
          std::lock_guard<std::mutex> lock(mutex_);
          contentRectWhenWindowed_.x = left;
          contentRectWhenWindowed_.y = screenHeight - contentRectWhenWindowed_.height - top;
        } else {
          KezPlatformRect rect = contentRect();
          rect.x = left;
          rect.y = screenHeight - rect.height - top;
          setFrameProgrammatically(rect);
        }
        break;
      }
      case KezWindowProperty_Size: {
        double width = (double)property.width, height = (double)property.height;
        bool pixels = property.unit == KezCoordinateUnit_Pixels;
        double pixelWidth = pixels ? width : width * scale, pixelHeight = pixels ? height : height * scale;
        // The limits hold for pixels whichever unit was given: 20000 points at scale 2 are 40000
        // pixels and are refused.
        if (!(pixelWidth >= 1 && pixelHeight >= 1 && pixelWidth <= kMaximumPixels && pixelHeight <= kMaximumPixels)) {
          KEZ_LOG("Error: Couldn't change window size to %lldx%lld: %s", (long long)property.width,
                  (long long)property.height, "the size is out of range");
          break;
        }
        if (pixels) {
          width /= scale;
          height /= scale;
        }
        // The minimum is in points and is applied after the conversion, so a request for 1 by 1 is
        // accepted and becomes 5 by 5.
        width = std::max(width, (double)KezGraphicsWindowMinSize);
        height = std::max(height, (double)KezGraphicsWindowMinSize);
        maintainsPixelSizeWhenBackingChanges_ = pixels;
        if (isFullScreen()) {
          // The visible window stays as it is; setFullScreen uses this size when it restores the
          // windowed frame.
          std::lock_guard<std::mutex> lock(mutex_);
          contentRectWhenWindowed_.width = width;
          contentRectWhenWindowed_.height = height;
        } else {
          constrainToScreen_ = false;
          setContentSize(width, height);
          constrainToScreen_ = true;
        }
        break;
      }
      case KezWindowProperty_AspectRatio: {
        double ratio = property.aspectRatio;
        if (!KezWindowProperty_isAspectRatioRealistic(ratio)) {
          KEZ_LOG("Error: Couldn't change window aspect ratio to %g since it's unrealistically narrow.", ratio);
          break;
        }
        // The present width is kept and the height follows: width 1024 and ratio 2 give 1024 by
        // 512. Both are capped at the largest 32-bit value, because converting a larger double to
        // unsigned is undefined.
        double width = contentRect().width;
        double height = std::min(width / ratio, 4294967295.0);
        setAspectRatio((unsigned)std::min(width, 4294967295.0), (unsigned)height);
        break;
      }
      case KezWindowProperty_AspectRatioReset:
        unlockAspectRatio();
        break;
      case KezWindowProperty_Resizable:
        if (isFullScreen()) {
          // The live mask is 0 in full screen and is overwritten on leaving, so the change goes
          // into the saved mask. The platform window gets it from setFullScreen at that point.
          uint64_t mask = styleMaskWhenWindowed_;
          styleMaskWhenWindowed_ = property.resizable ? (mask | KezGraphicsWindowStyleResizable)
                                                      : (mask & ~(uint64_t)KezGraphicsWindowStyleResizable);
        } else {
          uint64_t mask = styleMask_;
          styleMask_ = property.resizable ? (mask | KezGraphicsWindowStyleResizable)
                                          : (mask & ~(uint64_t)KezGraphicsWindowStyleResizable);
          if (platform_) platform_->setResizable(property.resizable);
        }
        break;
      case KezWindowProperty_Cursor:
        cursor_ = (int)property.cursor;
        if (view_) view_->resetCursorRects();
        break;
      case KezWindowProperty_Level:
        // Levels other than 0, 1 and 2 are ignored.
        if (property.level >= 0 && property.level <= 2 && platform_) platform_->setLevel(property.level);
        break;
      default:
        break;
    }
  }
}

// Does nothing when the window is already in the wanted state. Without a monitor, the platform
// window's own monitor is used.
void KezGraphicsWindow::setFullScreen(bool wanted, GLFWmonitor *monitor) {
  if (isFullScreen() == wanted) return;
  // Stays set until finishFullScreenTransition, so a resize handled in between isn't counted as
  // the user's.
  programmaticallyResizingWindow_ = true;
  unsigned ratioWidth = 0, ratioHeight = 0;
  contentAspectRatio(&ratioWidth, &ratioHeight);
  if (wanted) {
    // Borderless full screen (each X screen is one space): style mask 0, the screen's frame.
    {
      // The windowed frame has to be saved before the cache is overwritten with the screen's frame
      // below; leaving full screen restores this copy.
      std::lock_guard<std::mutex> lock(mutex_);
      contentRectWhenWindowed_ = contentRectCached_;
    }
    // Saved before the mask is cleared, since leaving full screen takes the window's style from
    // here.
    styleMaskWhenWindowed_ = styleMask_.load();
    styleMask_ = 0;
    if (platform_ && monitor && monitor != platform_->monitor()) {
      // Centred on the other screen first, so that full screen happens there.
      KezPlatformRect screen = KezPlatformWindow::monitorFrame(monitor);
      KezPlatformRect rect = contentRectWhenWindowed();
      rect.x = screen.x + screen.width * 0.5 - rect.width * 0.5;
      rect.y = screen.y + screen.height * 0.5 - rect.height * 0.5;
      platform_->setContentOrigin(rect.x, rect.y);
    }
    KezPlatformRect frame =
        platform_ ? KezPlatformWindow::monitorFrame(monitor ? monitor : platform_->monitor()) : KezPlatformRect{};
    setContentRectCached(frame);
    // Expected before the platform call, so that the reports it causes find their entries.
    expect(frame, true, true);
    if (platform_) platform_->enterFullScreen(monitor);
  } else {
    styleMask_ = styleMaskWhenWindowed_.load();
    // title() returns a copy that lives until the end of this statement, so its characters stay
    // valid while setTitle replaces the stored title.
    setTitle(title().c_str());
    KezPlatformRect windowed = contentRectWhenWindowed();
    setContentRectCached(windowed);
    expect(windowed, true, true);
    if (platform_) {
      platform_->leaveFullScreen(windowed);
      // Resizability and the ratio lock are applied again here, which also brings in changes made
      // during full screen, when the Resizable property was merely saved.
      platform_->setResizable(styleMask_ & KezGraphicsWindowStyleResizable);
      if (ratioWidth || ratioHeight) platform_->setContentAspectRatio(ratioWidth, ratioHeight);
    }
  }
  finishFullScreenTransition();
  updateFullScreenMenu();
}

// Because the flag is lowered first, windowDidResize sends both notifications and sets
// userResizedWindow_. A ratio set after that keeps the window's present width instead of taking
// the ratio's numbers as the size.
void KezGraphicsWindow::finishFullScreenTransition() {
  programmaticallyResizingWindow_ = false;
  // Not resizing itself any more, the delegate takes this for the user's resize.
  windowDidResize();
}

void KezGraphicsWindow::setAspectRatio(unsigned width, unsigned height) {
  // Raising both numbers to the minimum size keeps the division below away from zero, and the
  // numbers may also serve as the content size.
  width = std::max(width, (unsigned)KezGraphicsWindowMinSize);
  height = std::max(height, (unsigned)KezGraphicsWindowMinSize);
  uint64_t pair = ((uint64_t)width << 32) | height;
  // Setting the same pair again changes nothing and sends no notifications.
  if (contentAspectRatio_ == pair) return;
  contentAspectRatio_ = pair;
  if (platform_) platform_->setContentAspectRatio(width, height);
  // The full-screen frame keeps its size, as the layer letterboxes the picture; listeners are just
  // told of the new ratio.
  if (isFullScreen()) {
    sendUpdatedNotification();
    sendShowedNotification();
    return;
  }
  KezPlatformRect live = contentRect();
  double r = (double)width / (double)height;
  double newWidth = width, newHeight = height;
  // Until the window has been resized by the user, the ratio's own numbers are the new size. After
  // that the width is kept: 1000 wide at ratio 2 becomes 1000 by 500.
  if (userResizedWindow_) {
    newWidth = live.width;
    newHeight = live.width / r;
  }
  if (platform_) {
    KezPlatformRect visible = platform_->visibleScreenFrame();
    double left = 0, right = 0, top = 0, bottom = 0;
    platform_->frameExtents(&left, &right, &top, &bottom);
    // The borders and title bar are taken off, so that the window fits the visible screen together
    // with its decorations.
    double visibleWidth = visible.width - left - right, visibleHeight = visible.height - top - bottom;
    if (visibleWidth > 0 && visibleHeight > 0 && (newWidth > visibleWidth || newHeight > visibleHeight)) {
      // Compares the shapes to find the side that limits. In 1600 by 1000 (1.6), a size of 2000 by
      // 1000 (ratio 2) is limited by the width and becomes 1600 by 800; 1200 by 1200 (ratio 1) is
      // limited by the height and becomes 1000 by 1000.
      if (r >= visibleWidth / visibleHeight) {
        newWidth = visibleWidth;
        newHeight = visibleWidth / r;
      } else {
        newWidth = r * visibleHeight;
        newHeight = visibleHeight;
      }
    }
  }
  // Keeps the top edge where it was, whatever the new height.
  KezPlatformRect rect{live.x, live.y + live.height - newHeight, newWidth, newHeight};
  // With the flag set, the resize is neither announced nor counted as the user's, and a move sends
  // no showed notification. Both notifications follow once the change is complete.
  programmaticallyResizingWindow_ = true;
  setFrameProgrammatically(rect);
  programmaticallyResizingWindow_ = false;
  sendUpdatedNotification();
  sendShowedNotification();
}

// 0 stands for no lock. The window keeps its present size, and no notification is sent.
void KezGraphicsWindow::unlockAspectRatio() {
  contentAspectRatio_ = 0;
  if (platform_) platform_->setContentAspectRatio(0, 0);
}

// Resizing under the user's drag is put off until the button is released. A further request during
// the drag replaces the earlier one, so the last size wins.
void KezGraphicsWindow::scheduleResize(double width, double height) {
  bool debug = KezIsDebugEnabled();
  if (debug) KEZ_LOG("Requested to resize to %gx%g points.", width, height);
  if (leftMouseDown_) {
    if (debug) KEZ_LOG("    The window is being dragged; deferring the resize.");
    pendingResizeWidth_ = width;
    pendingResizeHeight_ = height;
  } else {
    if (debug) KEZ_LOG("    The window is not being dragged; resizing now.");
    setContentSize(width, height);
  }
}

void KezGraphicsWindow::platformLeftMouseButton(bool pressed) {
  leftMouseDown_ = pressed;
  // A pending size of 0 by 0 means that nothing was deferred, which is why the pair is reset to
  // zero after use.
  if (pressed || (pendingResizeWidth_ == 0 && pendingResizeHeight_ == 0)) return;
  if (KezIsDebugEnabled()) KEZ_LOG("The window drag has concluded; performing the deferred resize.");
  setContentSize(pendingResizeWidth_, pendingResizeHeight_);
  pendingResizeWidth_ = pendingResizeHeight_ = 0;
}

void KezGraphicsWindow::platformResized() {
  if (!platform_) return;
  KezPlatformRect reported = platform_->contentRect();
  // Read before the cache is overwritten, so that the size announced earlier can be compared with
  // the one reported.
  KezPlatformRect cached = contentRectCached();
  bool ours;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ours = consume(expectedSizes_, reported.width, reported.height);
    // The size report carries the origin as well.
    if (ours) consume(expectedOrigins_, reported.x, reported.y + reported.height);
  }
  // The reported geometry replaces the cached one whether or not it was expected, so the cache
  // ends up with what the platform really did.
  setContentRectCached(reported);
  if (ours) {
    // Announced when the window made the change; told again only if the server's size differs.
    if (cached.width != reported.width || cached.height != reported.height) sendUpdatedNotification();
    return;
  }
  windowDidResize();
}

// Reached for a resize just made here as well as for an unexpected report. While the window is
// resizing itself, it neither notifies nor marks the size as the user's choice.
void KezGraphicsWindow::windowDidResize() {
  if (!programmaticallyResizingWindow_) {
    userResizedWindow_ = true;
    sendUpdatedNotification();
    sendShowedNotification();
  }
}

void KezGraphicsWindow::platformMoved() {
  if (!platform_) return;
  KezPlatformRect reported = platform_->contentRect();
  bool ours;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ours = consume(expectedOrigins_, reported.x, reported.y + reported.height);
  }
  KezPlatformRect cached = contentRectCached();
  // The top-left corner moved; the size comes with its own report.
  cached.x = reported.x;
  // The y is worked out from the top edge and the cached height. A report of y 50 and height 650
  // puts the top at 700; with a cached height of 600, y becomes 100.
  cached.y = reported.y + reported.height - cached.height;
  setContentRectCached(cached);
  if (!ours) windowDidMove();
}

// The updated notification goes out for each move, the showed one just when the window isn't
// resizing itself.
void KezGraphicsWindow::windowDidMove() {
  sendUpdatedNotification();
  if (!programmaticallyResizingWindow_) sendShowedNotification();
}

// May be called again; later calls return at once. The destructor calls it if nobody has.
void KezGraphicsWindow::close() {
  if (isClosed_) return;
  // A recording under way is finished first, while the layer still hands it frames safely, and
  // the movie is offered for saving as when the user stops it.
  if (recorder_) {
    KezWindowRecorder *recorder = recorder_;
    recorder->finish();
    // Has to come before the layer is closed: setRecorder waits for the frame under way only while
    // the layer is open, and the recorder is deleted right after.
    setRecorder(nullptr);
    delete recorder;
    promptToSaveMovie();
  }
  // The layer first: no frame is drawn into a closed window.
  if (layer_) layer_->close();
  if (menusInstalled_) {
    KezApp_setMenu(oldMenu_);
    oldMenu_ = nullptr;
    menusInstalled_ = false;
  }
  recordMenuItem_ = nullptr;
  if (platform_) {
    // The handlers hold a bare pointer to this window, so they are dropped before the platform
    // window is destroyed.
    platform_->setEvents({});
    delete platform_;
    platform_ = nullptr;
  }
  isClosed_ = true;
  // From here on isLive answers false for this address, and window cycling no longer finds it.
  std::lock_guard<std::mutex> lock(liveMutex());
  liveWindows().erase(this);
}

// --- Menus, keys and recording ---------------------------------------------------------------------

void KezGraphicsWindow::becomeMainWindow() {
  // Full-screen presentation (hiding the Dock and the menu bar) has no counterpart on X11.
  KezWindowMenus menus = KezWindowMenus_build();
  // The record item belongs to the menus just built, so it is replaced on each focus; updateUI
  // then sets its title for the present recording state.
  recordMenuItem_ = menus.recordItem;
  KezAppMenuRef old = KezApp_setMenuItems(menus.topLevelItems);
  // Focused again without having lost the focus: the menu bar from before stays the one to restore.
  if (!menusInstalled_) oldMenu_ = old;
  menusInstalled_ = true;
  updateFullScreenMenu();
  updateUI();
}

// Without installed menus there is nothing to restore, so losing the focus twice doesn't put back
// a null menu.
void KezGraphicsWindow::resignMainWindow() {
  if (!menusInstalled_) return;
  KezApp_setMenu(oldMenu_);
  oldMenu_ = nullptr;
  menusInstalled_ = false;
}

void KezGraphicsWindow::updateFullScreenMenu() { KezWindowMenus_updateFullScreenMenu(isFullScreen()); }

void KezGraphicsWindow::updateUI() {
  if (recordMenuItem_) recordMenuItem_->title = KezWindowMenus_recordingTitle(recorder_ != nullptr);
}

// Menu shortcuts come before plain keys. A recognised action uses up the key even when it had no
// effect, such as miniaturizing in full screen.
void KezGraphicsWindow::keyPressed(int glfwKey, int glfwMods) {
  std::string action = KezWindowMenus_actionForGlfwKey(glfwKey, glfwMods);
  if (!action.empty() && performAction(action)) return;
  keyDown(glfwKey);
}

void KezGraphicsWindow::keyDown(int glfwKey) {
  // Every other key goes nowhere (and makes no sound).
  if (glfwKey == GLFW_KEY_ESCAPE && isFullScreen()) cancelOperation();
}

// Returns whether the action is known, not whether it did something; keyPressed relies on this.
bool KezGraphicsWindow::performAction(const std::string &action) {
  if (action == KezWindowMenus_toggleRecordingAction) {
    toggleRecording();
  } else if (action == KezWindowMenus_toggleFullScreenAction) {
    toggleFullScreen();
  } else if (action == KezWindowMenus_miniaturizeAction) {
    if (platform_ && !isFullScreen()) platform_->miniaturize();
  } else if (action == KezWindowMenus_zoomAction) {
    if (platform_ && !isFullScreen()) platform_->zoom();
  } else if (action == KezWindowMenus_cycleWindowsAction) {
    // The next output window (in a fixed order) that is open takes the focus.
    std::vector<KezGraphicsWindow *> windows;
    {
      // The set is copied so that the lock isn't held while another window is given the focus. It
      // is ordered by address, which gives the cycle its fixed order.
      std::lock_guard<std::mutex> lock(liveMutex());
      for (const void *live : liveWindows()) windows.push_back(const_cast<KezGraphicsWindow *>(
                                                     static_cast<const KezGraphicsWindow *>(live)));
    }
    auto self = std::find(windows.begin(), windows.end(), this);
    if (self == windows.end()) return true;
    for (size_t step = 1; step < windows.size(); ++step) {
      // Wraps round past the end: with three windows and this one at index 2, steps 1 and 2 try
      // indexes 0 and 1. The loop ends before it would return to this window.
      KezGraphicsWindow *next = windows[(size_t)(self - windows.begin() + step) % windows.size()];
      if (next->platform_ && !next->isClosed_) {
        next->platform_->focus();
        break;
      }
    }
  } else {
    return false;
  }
  return true;
}

void KezGraphicsWindow::toggleRecording() {
  if (recorder_) {
    stopRecording();
    return;
  }
  // Kept in the member because the path is needed again when the movie is offered for saving.
  temporaryMovieUrl_ = KezWindowRecorder_makeTemporaryMovieUrl();
  KezWindowRecorder *recorder = KezWindowRecorder::initWithWindow(this, temporaryMovieUrl_.c_str());
  if (recorder)
    setRecorder(recorder);
  else
    temporaryMovieUrl_.clear();  // the recorder made no file, or removed it
  updateUI();
}

// The recorder is finished, then detached, then deleted. Deleting it before setRecorder has
// returned could leave a frame on the draw queue using a freed object.
void KezGraphicsWindow::stopRecording() {
  KezWindowRecorder *recorder = recorder_;
  if (!recorder) return;
  recorder->finish();
  // Returns once no frame under way still hands the recorder a surface.
  setRecorder(nullptr);
  delete recorder;
  updateUI();
  // Full screen is left before the save prompt comes up; for a window that isn't in full screen
  // this does nothing.
  setFullScreen(false);
  promptToSaveMovie();
}

// Clearing the path makes a second call do nothing, so a movie is offered once.
void KezGraphicsWindow::promptToSaveMovie() {
  if (!temporaryMovieUrl_.empty()) KezWindowRecorder_promptToSaveMovie(temporaryMovieUrl_);
  temporaryMovieUrl_.clear();
}

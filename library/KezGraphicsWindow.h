#pragma once
/**
 * KezGraphicsWindow: the output window. Its content view (KezGraphicsView) is backed by a
 * KezGraphicsLayer, which presents the frames that the window node renders.
 *
 * Geometry is in points in global coordinates, origin at the bottom-left of the primary screen,
 * y up (see KezPlatformWindow.h). Everything runs on the main thread unless a method says
 * otherwise; the properties that other threads read are atomic or guarded.
 *
 * The window tells the composition about changes through two notifications, each sent only
 * while its trigger is set: updated (a new empty KezRenderedLayers holding only this window) and
 * showed (a KezWindowReference of this window).
 *
 * X11 reports the geometry of a change asynchronously. Every size or position the window sets
 * itself is recorded and matched against the change the server reports later (within 2 s), so
 * that the window's own changes are never taken for the user's.
 *
 * Not built here (they come with other modules; each call site names the seam): the window's
 * menus and keys, starting and stopping movie recording (the layer hands frames to the recorder
 * set with `setRecorder`), file drag and drop, pointer input and screens.
 */
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "KezGraphicsLayer.h"
#include "KezPlatformWindow.h"
#include "KezReal.h"

typedef struct _KezRenderedLayers *KezRenderedLayers;
typedef void *KezList_KezWindowProperty;
class KezGraphicsView;
class KezWindowRecorder;
struct GLFWmonitor;

/// The smallest content width and height, in points, that a resize may reach.
extern "C" const int KezGraphicsWindowMinSize;

typedef void (*KezGraphicsWindowUpdatedTrigger)(KezRenderedLayers);
typedef void (*KezGraphicsWindowShowedTrigger)(void *windowReference);
typedef void (*KezGraphicsWindowRequestedFrameTrigger)(KezReal);

/// Style mask bits kept for the windowed state.
enum : uint64_t {
  KezGraphicsWindowStyleTitled = 1,
  KezGraphicsWindowStyleMiniaturizable = 4,
  KezGraphicsWindowStyleResizable = 8,
};

class KezGraphicsWindow {
 public:
  /// Main thread. The layer's init callback runs inside. NULL when no window can be made.
  static KezGraphicsWindow *create(KezGraphicsWindowInitCallback initCallback,
                                   KezGraphicsWindowUpdateBackingCallback updateBackingCallback,
                                   KezGraphicsWindowResizeCallback resizeCallback,
                                   KezGraphicsWindowDrawCallback drawCallback, void *userData);
  /// A window without a platform window, layer or view, for code that reads window state
  /// (tests of the window reference and the nodes).
  KezGraphicsWindow();
  ~KezGraphicsWindow();

  /// Whether the pointer is a live window of this process.
  static bool isLive(const void *window);

  // Triggers (any thread).
  void enableUpdatedWindowTrigger(KezGraphicsWindowUpdatedTrigger updatedWindow);
  void enableShowedWindowTrigger(KezGraphicsWindowShowedTrigger showedWindow,
                                 KezGraphicsWindowRequestedFrameTrigger requestedFrame);
  void disableTriggers();
  void draw();

  // Notifications (the thread of the change).
  void sendUpdatedNotification();
  void sendShowedNotification();

  // Main thread.
  void setTitle(const char *title);
  void setProperties(KezList_KezWindowProperty properties);
  /// Enters full screen on `monitor` (NULL: the window's own) or leaves it.
  void setFullScreen(bool wanted, GLFWmonitor *monitor = nullptr);
  void toggleFullScreen() { setFullScreen(!isFullScreen()); }
  void cancelOperation() { setFullScreen(false); }
  void finishFullScreenTransition();
  void setAspectRatio(unsigned width, unsigned height);
  void unlockAspectRatio();
  void scheduleResize(double width, double height);
  void setContentSize(double width, double height);
  void show();
  void setAlpha(float alpha);
  void close();

  /// Any thread.
  bool isFullScreen() const { return styleMask_ == 0; }
  KezPlatformRect contentRectCached() const;
  void setContentRectCached(const KezPlatformRect &rect);
  float backingScaleFactor() const { return backingScaleFactor_; }
  void setBackingScaleFactor(float scale) { backingScaleFactor_ = scale; }
  float backingScaleFactorCached() const { return backingScaleFactorCached_; }
  void setBackingScaleFactorCached(float scale) { backingScaleFactorCached_ = scale; }
  void contentAspectRatio(unsigned *width, unsigned *height) const;
  uint64_t styleMaskWhenWindowed() const { return styleMaskWhenWindowed_; }
  KezPlatformRect contentRectWhenWindowed() const;
  bool maintainsPixelSizeWhenBackingChanges() const { return maintainsPixelSizeWhenBackingChanges_; }
  KezGraphicsWindowRequestedFrameTrigger requestedFrame() const { return requestedFrame_; }
  std::string title() const;
  bool isClosed() const { return isClosed_; }
  bool userResizedWindow() const { return userResizedWindow_; }
  int cursor() const { return cursor_; }
  std::shared_ptr<KezGraphicsLayer> layer() const { return layer_; }
  /// The recorder that the layer hands every presented frame to, or NULL (any thread).
  KezWindowRecorder *recorder() const { return recorder_; }
  /// Main thread. Replacing or clearing the recorder returns once no frame under way uses the
  /// old one, so the caller may then finish and delete it.
  void setRecorder(KezWindowRecorder *recorder);
  KezGraphicsView *view() const { return view_.get(); }
  KezPlatformWindow *platform() const { return platform_; }

  /// The content rect for the window's current frame (main thread): the platform's when there
  /// is one, else the cached one.
  KezPlatformRect contentRect() const;
  /// The primary screen's frame (main thread); zero without screens.
  KezPlatformRect firstScreenFrame() const;
  bool isFocused() const;

  uint64_t compositionUid = 0;

  // What the platform reports (main thread); public so that tests can drive them.
  void platformResized();
  void platformMoved();
  void platformLeftMouseButton(bool pressed);

 private:
  struct Expected {
    double a, b;  // a size or an origin
    double deadline;
  };
  void expect(const KezPlatformRect &rect, bool size, bool origin);
  static bool consume(std::deque<Expected> &queue, double a, double b);
  void setFrameProgrammatically(const KezPlatformRect &contentRect);
  void windowDidResize();
  void windowDidMove();

  KezPlatformWindow *platform_ = nullptr;
  std::shared_ptr<KezGraphicsLayer> layer_;
  std::unique_ptr<KezGraphicsView> view_;

  mutable std::mutex mutex_;  // guards the rects and the title
  KezPlatformRect contentRectCached_;
  KezPlatformRect contentRectWhenWindowed_;
  std::string titleBackup_;
  std::deque<Expected> expectedSizes_, expectedOrigins_;

  std::atomic<float> backingScaleFactorCached_{1};
  std::atomic<float> backingScaleFactor_{1};
  std::atomic<bool> isClosed_{false};
  std::atomic<bool> programmaticallyResizingWindow_{false};
  std::atomic<bool> userResizedWindow_{false};
  std::atomic<int> cursor_{1};
  std::atomic<bool> maintainsPixelSizeWhenBackingChanges_{false};
  std::atomic<uint64_t> styleMask_{KezGraphicsWindowStyleTitled | KezGraphicsWindowStyleMiniaturizable |
                                   KezGraphicsWindowStyleResizable};
  std::atomic<uint64_t> styleMaskWhenWindowed_{KezGraphicsWindowStyleTitled | KezGraphicsWindowStyleMiniaturizable |
                                               KezGraphicsWindowStyleResizable};
  std::atomic<uint64_t> contentAspectRatio_{0};  // width << 32 | height
  std::atomic<KezGraphicsWindowUpdatedTrigger> updatedWindow_{nullptr};
  std::atomic<KezGraphicsWindowShowedTrigger> showedWindow_{nullptr};
  std::atomic<KezGraphicsWindowRequestedFrameTrigger> requestedFrame_{nullptr};
  std::atomic<bool> focused_{false};
  std::atomic<KezWindowRecorder *> recorder_{nullptr};
  bool constrainToScreen_ = true;
  bool leftMouseDown_ = false;
  double pendingResizeWidth_ = 0, pendingResizeHeight_ = 0;
};

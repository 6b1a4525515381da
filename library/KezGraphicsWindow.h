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
 * Menus and keys (KezWindowMenus): while the window is focused (the main window) its File, View
 * and Window menus are the application's menu bar; key presses are matched against the menus' key
 * equivalents first, and otherwise only Escape in full screen does something (it leaves full
 * screen). The recording item starts a KezWindowRecorder on a temporary file and, when recording
 * stops, asks where to save the movie.
 *
 * File drag and drop (KezGraphicsWindowDrag.cc): four trigger sets of KezDragEvent for a drag
 * that entered the window, moved over it, was dropped on it or left it. The platform window's
 * XDND destination reports each step of a drag (KezPlatformDragDestination.h) and the window
 * answers it with the matching drag-destination call, on the main thread. Dropped paths are data
 * only: nothing is opened or run.
 */
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezDragEvent.h"
#include "KezGraphicsLayer.h"
#include "KezPlatformWindow.h"
#include "KezReal.h"

typedef struct _KezRenderedLayers *KezRenderedLayers;
typedef void *KezList_KezWindowProperty;
class KezGraphicsView;
class KezWindowRecorder;
struct GLFWmonitor;
struct KezGraphicsWindowDragSets;

/// What a drag source tells the window about a drag: whether it offers file names, the file
/// names in its order, and the pointer in the window's coordinates (points, origin at the
/// content's bottom-left, y up).
struct KezGraphicsWindowDragInfo {
  bool hasFileNames = false;
  std::vector<std::string> fileNames;
  double x = 0, y = 0;
};
typedef void (*KezGraphicsWindowDragTrigger)(KezDragEvent);
/// What draggingEntered / draggingUpdated answer.
enum { KezGraphicsWindowDragOperationNone = 0, KezGraphicsWindowDragOperationGeneric = 4 };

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

  // Menus, keys and recording (main thread).
  /// The window became or stopped being the main window: installs its menus, or puts back the
  /// menu bar that was there before.
  void becomeMainWindow();
  void resignMainWindow();
  void updateFullScreenMenu();
  void updateUI();
  /// A key press: the menus' key equivalents first, then `keyDown`.
  void keyPressed(int glfwKey, int glfwMods);
  /// Only Escape in full screen does anything: it leaves full screen.
  void keyDown(int glfwKey);
  /// Performs a menu item's action; false for an action the window doesn't know.
  bool performAction(const std::string &action);
  void toggleRecording();
  void stopRecording();
  void promptToSaveMovie();
  /// The recording item while the window's menus are installed, else NULL.
  KezAppMenuItemRef recordMenuItem() const { return recordMenuItem_; }
  bool hasInstalledMenus() const { return menusInstalled_; }
  std::string temporaryMovieUrl() const { return temporaryMovieUrl_; }

  // File drag and drop.
  /// Makes the four trigger sets (once; `create` calls it).
  void initDrag();
  /// Adds / removes each function to / from its set, in the order entered, moved, completed,
  /// exited (any thread).
  void addDragCallbacks(KezGraphicsWindowDragTrigger entered, KezGraphicsWindowDragTrigger movedTo,
                        KezGraphicsWindowDragTrigger completed, KezGraphicsWindowDragTrigger exited);
  void removeDragCallbacks(KezGraphicsWindowDragTrigger entered, KezGraphicsWindowDragTrigger movedTo,
                           KezGraphicsWindowDragTrigger completed, KezGraphicsWindowDragTrigger exited);
  /// Fills `event` for the drag; false when no drag function is added or the drag offers no file.
  bool makeDragEvent(KezDragEvent *event, const KezGraphicsWindowDragInfo &info);
  /// The drag-destination calls (main thread): each fires its set when an event was made.
  int draggingEntered(const KezGraphicsWindowDragInfo &info);
  int draggingUpdated(const KezGraphicsWindowDragInfo &info);
  bool performDragOperation(const KezGraphicsWindowDragInfo &info);
  void draggingExited(const KezGraphicsWindowDragInfo &info);
  /// Whether any drag function is added (any thread): the platform reads no drag's data before.
  bool acceptsDrags();
  /// A step of a drag over the platform window: the drag-destination call for it, with the
  /// drag's local file paths and the pointer in the window's coordinates; whether it was taken.
  bool platformDragged(KezPlatformDragPhase phase, bool hasFileNames, const std::vector<std::string> &paths, double x,
                       double y);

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
  /// Fires the set with a new event for the drag; false when none was made.
  bool fireDrag(KezGraphicsWindowDragSets *sets, int which, const KezGraphicsWindowDragInfo &info);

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
  // Menus (main thread).
  KezAppMenuRef oldMenu_;
  bool menusInstalled_ = false;
  KezAppMenuItemRef recordMenuItem_;
  std::string temporaryMovieUrl_;
  std::shared_ptr<KezGraphicsWindowDragSets> drag_;
  bool leftMouseDown_ = false;
  double pendingResizeWidth_ = 0, pendingResizeHeight_ = 0;
};

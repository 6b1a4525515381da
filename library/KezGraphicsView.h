#pragma once
/**
 * KezGraphicsView: the content view of an output window. It draws nothing itself: its layer
 * (KezGraphicsLayer) presents the frames.
 *
 * - `viewport`: the pixel rectangle in which the layer draws. It holds the view's frame (in
 *   points) until the layer has drawn, then whatever the layer stores for each frame.
 * - the cursor: the window's `cursor` (a KezCursor) is installed over the content.
 * - trigger sets for touches, magnification and swipes: functions are added and removed
 *   asynchronously on the main queue, each at most once, a NULL function kept and skipped when
 *   firing; firing happens on the main queue. (X11 gives no trackpad touches, so `fireTouches`
 *   has no event source here; magnify and swipe are fed by whoever has gestures.)
 */
#include <mutex>
#include <set>

#include "KezPlatformWindow.h"
#include "KezPoint2d.h"
#include "KezReal.h"

extern "C" const char *KezGraphicsView__moduleDetails;

class KezGraphicsWindow;

typedef void (*KezGraphicsViewTouchesTrigger)(KezList_KezPoint2d touches);
typedef void (*KezGraphicsViewZoomedTrigger)(KezReal magnification);
typedef void (*KezGraphicsViewSwipedTrigger)(void);

struct KezGraphicsViewTouch {
  double normalizedX, normalizedY;  ///< 0 to 1 from the lower left of the trackpad
  double deviceWidth, deviceHeight;
};

class KezGraphicsView {
 public:
  explicit KezGraphicsView(KezGraphicsWindow *window);

  KezPlatformRect viewport() const;
  void setViewport(const KezPlatformRect &viewport);
  /// The view joined its window: the viewport becomes the view's frame.
  void viewDidMoveToWindow(const KezPlatformRect &frame);
  /// Installs the window's cursor (main thread).
  void resetCursorRects();

  void addTouchesMovedTrigger(KezGraphicsViewTouchesTrigger touches, KezGraphicsViewZoomedTrigger zoomed,
                              KezGraphicsViewSwipedTrigger swipedLeft, KezGraphicsViewSwipedTrigger swipedRight);
  void removeTouchesMovedTrigger(KezGraphicsViewTouchesTrigger touches, KezGraphicsViewZoomedTrigger zoomed,
                                 KezGraphicsViewSwipedTrigger swipedLeft, KezGraphicsViewSwipedTrigger swipedRight);
  /// Touches sorted by x into Kez-scaled positions, fired to the touch triggers (main queue).
  void fireTouches(const KezGraphicsViewTouch *touches, size_t count);
  void magnify(double magnification);
  void swipe(double deltaX);
  size_t triggerCount() const;

 private:
  KezGraphicsWindow *window_;
  mutable std::mutex mutex_;
  KezPlatformRect viewport_;
  std::set<KezGraphicsViewTouchesTrigger> touchTriggers_;
  std::set<KezGraphicsViewZoomedTrigger> zoomedTriggers_;
  std::set<KezGraphicsViewSwipedTrigger> swipedLeftTriggers_;
  std::set<KezGraphicsViewSwipedTrigger> swipedRightTriggers_;
};

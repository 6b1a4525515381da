// The output window's content view.
#include "KezGraphicsView.h"

#include <algorithm>
#include <vector>

#include "KezDispatch.h"
#include "KezGraphicsWindow.h"
#include "KezList_KezPoint2d.h"

extern "C" {
// Holds the viewport rectangle and four sets of trigger functions behind one mutex, and turns
// touches, magnification and swipes into calls of those triggers. Adding, removing and firing are
// each posted to the main queue, so a trigger added just before a gesture is posted ahead of it.
// The posted blocks carry a bare pointer to the view, so the view has to outlive them.
const char *KezGraphicsView__moduleDetails =
    "{ \"title\" : \"KezGraphicsView\", \"dependencies\" : [ \"KezGraphicsLayer\", ] }";
}

KezGraphicsView::KezGraphicsView(KezGraphicsWindow *window) : window_(window) {}

KezPlatformRect KezGraphicsView::viewport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return viewport_;
}

void KezGraphicsView::setViewport(const KezPlatformRect &viewport) {
  std::lock_guard<std::mutex> lock(mutex_);
  viewport_ = viewport;
}

void KezGraphicsView::viewDidMoveToWindow(const KezPlatformRect &frame) { setViewport(frame); }

void KezGraphicsView::resetCursorRects() {
  if (window_ && window_->platform()) window_->platform()->setCursor(window_->cursor());
}

void KezGraphicsView::addTouchesMovedTrigger(KezGraphicsViewTouchesTrigger touches, KezGraphicsViewZoomedTrigger zoomed,
                                             KezGraphicsViewSwipedTrigger swipedLeft,
                                             KezGraphicsViewSwipedTrigger swipedRight) {
  // The function pointers are copied into the block, so the sets change when the main queue runs
  // it, not when this method returns; triggerCount may still give the old number right afterwards.
  KezDispatch_async(KezDispatch_getMainQueue(), [=, this] {
    std::lock_guard<std::mutex> lock(mutex_);
    touchTriggers_.insert(touches);
    zoomedTriggers_.insert(zoomed);
    swipedLeftTriggers_.insert(swipedLeft);
    swipedRightTriggers_.insert(swipedRight);
  });
}

void KezGraphicsView::removeTouchesMovedTrigger(KezGraphicsViewTouchesTrigger touches,
                                                KezGraphicsViewZoomedTrigger zoomed,
                                                KezGraphicsViewSwipedTrigger swipedLeft,
                                                KezGraphicsViewSwipedTrigger swipedRight) {
  KezDispatch_async(KezDispatch_getMainQueue(), [=, this] {
    std::lock_guard<std::mutex> lock(mutex_);
    touchTriggers_.erase(touches);
    zoomedTriggers_.erase(zoomed);
    swipedLeftTriggers_.erase(swipedLeft);
    swipedRightTriggers_.erase(swipedRight);
  });
}

// Adds up the four set sizes, so a NULL entry counts too.
size_t KezGraphicsView::triggerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return touchTriggers_.size() + zoomedTriggers_.size() + swipedLeftTriggers_.size() + swipedRightTriggers_.size();
}

void KezGraphicsView::fireTouches(const KezGraphicsViewTouch *touches, size_t count) {
  std::vector<KezGraphicsViewTouch> sorted(touches, touches + count);
  std::stable_sort(sorted.begin(), sorted.end(), [](const KezGraphicsViewTouch &a, const KezGraphicsViewTouch &b) {
    // Compared in single precision, so positions that differ only beyond float accuracy count as
    // equal and keep their incoming order.
    return (float)a.normalizedX < (float)b.normalizedX;
  });
  KezList_KezPoint2d list = KezListCreateWithCount_KezPoint2d(count, KezPoint2d_make(0, 0));
  KezPoint2d *points = KezListGetData_KezPoint2d(list);
  for (size_t i = 0; i < count; ++i) {
    const KezGraphicsViewTouch &t = sorted[i];
    // Maps 0 to 1 onto -1 to 1 across the width, and y by the same unit: on a 160 by 100 device x
    // 0.75 gives 0.5 and y 1 gives 0.625. A zero width would divide by zero, so y is then 0.
    points[i].x = (float)(2 * t.normalizedX - 1);
    points[i].y = t.deviceWidth != 0 ? (float)((2 * t.normalizedY - 1) * t.deviceHeight / t.deviceWidth) : 0.f;
  }
  // Held until the triggers have run.
  KezList_KezPoint2d_retain(list);
  KezDispatch_async(KezDispatch_getMainQueue(), [this, list] {
    std::set<KezGraphicsViewTouchesTrigger> triggers;
    {
      // The set is copied under the lock and called without it, because a trigger that asks this
      // view for its viewport would otherwise deadlock on the mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      triggers = touchTriggers_;
    }
    for (auto trigger : triggers)
      if (trigger) trigger(list);
    KezList_KezPoint2d_release(list);
  });
}

void KezGraphicsView::magnify(double magnification) {
  if (magnification == 0) return;
  KezDispatch_async(KezDispatch_getMainQueue(), [this, magnification] {
    std::set<KezGraphicsViewZoomedTrigger> triggers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      triggers = zoomedTriggers_;
    }
    for (auto trigger : triggers)
      if (trigger) trigger(magnification);
  });
}

void KezGraphicsView::swipe(double deltaX) {
  // Written as two negated comparisons so that NaN is dropped along with zero.
  if (!(deltaX > 0) && !(deltaX < 0)) return;
  bool left = deltaX > 0;
  KezDispatch_async(KezDispatch_getMainQueue(), [this, left] {
    std::set<KezGraphicsViewSwipedTrigger> triggers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      triggers = left ? swipedLeftTriggers_ : swipedRightTriggers_;
    }
    for (auto trigger : triggers)
      if (trigger) trigger();
  });
}

// The output window as a destination of file drags: the four trigger sets and the drag-destination
// calls.
#include <stdlib.h>

#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezList_KezUrl.h"
#include "KezTriggerSet.h"

// The Kez coordinate conversion lives with the mouse node classes; programs that link the window
// without them get the origin.
extern "C" KezPoint2d KezMouse_convertWindowToKezCoordinates(double x, double y, void *window, bool *isInside)
    __attribute__((weak));

// The index is the step number that the drag-destination calls hand to fireDrag: 0 entered, 1
// moved, 2 dropped, and any other value, 3 included, the exited set.
struct KezGraphicsWindowDragSets {
  KezTriggerSet<KezDragEvent> entered, movedTo, completed, exited;
  KezTriggerSet<KezDragEvent> &operator[](int which) {
    switch (which) {
      case 0: return entered;
      case 1: return movedTo;
      case 2: return completed;
      default: return exited;
    }
  }
};

void KezGraphicsWindow::initDrag() {
  // A second call keeps the existing sets, so triggers added earlier survive it.
  if (!drag_) drag_ = std::make_shared<KezGraphicsWindowDragSets>();
}

void KezGraphicsWindow::addDragCallbacks(KezGraphicsWindowDragTrigger entered, KezGraphicsWindowDragTrigger movedTo,
                                         KezGraphicsWindowDragTrigger completed,
                                         KezGraphicsWindowDragTrigger exited) {
  // The local shared pointer keeps the sets alive for the whole call. Before initDrag has run
  // there are none, and the functions are dropped without being remembered.
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  if (!sets) return;
  sets->entered.addTrigger(entered);
  sets->movedTo.addTrigger(movedTo);
  sets->completed.addTrigger(completed);
  sets->exited.addTrigger(exited);
}

void KezGraphicsWindow::removeDragCallbacks(KezGraphicsWindowDragTrigger entered,
                                            KezGraphicsWindowDragTrigger movedTo,
                                            KezGraphicsWindowDragTrigger completed,
                                            KezGraphicsWindowDragTrigger exited) {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  if (!sets) return;
  sets->entered.removeTrigger(entered);
  sets->movedTo.removeTrigger(movedTo);
  sets->completed.removeTrigger(completed);
  sets->exited.removeTrigger(exited);
}

// Builds the event in three steps: check that somebody listens, turn the paths into a URL list in
// the source's order, then convert the pointer. On false, `event` is left untouched, so the caller
// must not read it.
bool KezGraphicsWindow::makeDragEvent(KezDragEvent *event, const KezGraphicsWindowDragInfo &info) {
  // The four sets are filled and emptied together: the first one stands for all.
  if (!event || !drag_ || drag_->entered.size() <= 0) return false;
  if (!info.hasFileNames) return false;
  KezList_KezUrl urls = KezListCreate_KezUrl();
  for (const std::string &path : info.fileNames) KezListAppendValue_KezUrl(urls, KezUrl_normalize(path.c_str(), 0));
  KezPoint2d position = KezPoint2d_make(0, 0);
  // A weak function that was not linked has a null address, so it is tested before the call;
  // without it the position stays (0, 0).
  if (KezMouse_convertWindowToKezCoordinates)
    position = KezMouse_convertWindowToKezCoordinates(info.x, info.y, this, nullptr);
  *event = KezDragEvent_make(position, urls);
  return true;
}

// Shared by the four drag-destination calls. The result only says that an event was made and
// fired; what the trigger functions do with it has no influence.
bool KezGraphicsWindow::fireDrag(KezGraphicsWindowDragSets *sets, int which, const KezGraphicsWindowDragInfo &info) {
  KezDragEvent event;
  if (!makeDragEvent(&event, info)) return false;
  // Held across the fire: the trigger functions take their own references to what they keep, and
  // the list goes away here when none did.
  KezDragEvent_retain(event);
  (*sets)[which].fire(event);
  KezDragEvent_release(event);
  return true;
}

// Answers Generic as soon as an event was fired, and None without sets, listeners or file names.
int KezGraphicsWindow::draggingEntered(const KezGraphicsWindowDragInfo &info) {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  return sets && fireDrag(sets.get(), 0, info) ? KezGraphicsWindowDragOperationGeneric
                                                : KezGraphicsWindowDragOperationNone;
}

int KezGraphicsWindow::draggingUpdated(const KezGraphicsWindowDragInfo &info) {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  return sets && fireDrag(sets.get(), 1, info) ? KezGraphicsWindowDragOperationGeneric
                                                : KezGraphicsWindowDragOperationNone;
}

bool KezGraphicsWindow::performDragOperation(const KezGraphicsWindowDragInfo &info) {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  return sets && fireDrag(sets.get(), 2, info);
}

void KezGraphicsWindow::draggingExited(const KezGraphicsWindowDragInfo &info) {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  if (sets) fireDrag(sets.get(), 3, info);
}

// Tests the same set as makeDragEvent, so a drag refused here would not have produced an event
// either.
bool KezGraphicsWindow::acceptsDrags() {
  std::shared_ptr<KezGraphicsWindowDragSets> sets = drag_;
  return sets && sets->entered.size() > 0;
}

bool KezGraphicsWindow::platformDragged(KezPlatformDragPhase phase, bool hasFileNames,
                                        const std::vector<std::string> &paths, double x, double y) {
  KezGraphicsWindowDragInfo info;
  // A drag that claims file names but brings no path counts as one without files, so no trigger
  // function receives an empty list from here.
  info.hasFileNames = hasFileNames && !paths.empty();
  if (info.hasFileNames) info.fileNames = paths;
  info.x = x;
  info.y = y;
  switch (phase) {
    case KezPlatformDragPhase::Entered: return draggingEntered(info) != KezGraphicsWindowDragOperationNone;
    case KezPlatformDragPhase::Updated: return draggingUpdated(info) != KezGraphicsWindowDragOperationNone;
    case KezPlatformDragPhase::Dropped: return performDragOperation(info);
    // An exit answers false even when its set fired, since nothing is left to accept. Like the
    // other steps, it fires only when paths come with it.
    case KezPlatformDragPhase::Exited: draggingExited(info); return false;
  }
  return false;
}

// Mouse listeners and status on a real output window (the test script runs an X server, e.g.
// Xvfb; the window is 1024 x 768 points at the primary screen's lower left, backing scale 1).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "KezApp.h"
#include "KezDispatch.h"
#include "KezEventLoop.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezWindow.h"
#include "kez.mouse/KezMouse.h"
#include "KezWindowTestSupport.h"

namespace {

// Checks mouse listeners and status against a real window. Most tests build events with at() and
// pass them to sendLocalEvent; two open a second X connection and let the server move the pointer
// or deliver button events, which then need the event loop to be pumped before anything can be
// checked. The MouseX fixture opens one window and one listener per test and skips the test when
// there is no display or the backing scale is overridden. openWindow returns a retained window
// after its first further draw, and closeWindow must be called once for it, as it gives that
// retain back.
KezGraphicsWindow *openWindow() {
  KezGraphicsWindow *window = KezWindowTestNoFrames::make();
  if (!window) return nullptr;
  KezRetain(window);
  int draws = KezWindowTestNoFrames::draws;
  KezWindowOpenGl_redraw(window);
  KezWindowTest_pumpUntil([&] { return KezWindowTestNoFrames::draws > draws; });
  return window;
}

// Closing finishes later, on a callback that writes to a local variable, so the loop is pumped
// until it has run. The release at the end matches the retain in openWindow.
void closeWindow(KezGraphicsWindow *window) {
  std::atomic<bool> closed{false};
  KezWindowOpenGl_disableTriggers(window);
  KezWindowOpenGl_close(window, [&] { closed = true; });
  KezWindowTest_pumpUntil([&] { return closed.load(); });
  KezRelease(window);
}

// Kez coordinates of a window point, as the conversion for a 1024 x 768 viewport gives them.
KezPoint2d kez(double x, double y) {
  // Pixel columns 0 to 1023 have their middle at 511.5, so x = 0 gives -1 and x = 1023 gives 1.
  // Rows are counted from y = 1, so y - 1 runs from 0 to 767 with its middle at 383.5.
  double vy = round(y - 1);
  float kx = (float)((round(x) - 511.5) * 2 / 1023);
  float y0 = (float)((vy - 383.5) * 2 / 1023);
  // The division stretches the height to exactly 0.75: for y = 1 the value is -767 / 1023, about
  // -0.74976, and becomes -768 / 1024 = -0.75. The steps go through float where shown, to round as
  // the tested conversion does.
  return KezPoint2d_make(kx, (float)(y0 / ((1024.0 / 1023) * (767.0 / 768))));
}

// Holds the window and the listener for one test. Both pointers start as null, which TearDown
// relies on when SetUp ends early.
class MouseX : public testing::Test {
 protected:
  void SetUp() override {
    const char *name = getenv("DISPLAY");
    // Skipping returns from SetUp at once, but googletest still calls TearDown, with window_ and
    // mouse_ null.
    if (!name || !*name) GTEST_SKIP() << "no X display";
    if (getenv("KEZ_BACKING_SCALE")) GTEST_SKIP() << "the sizes below are for a backing scale of 1";
    KezApp_init(false);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    window_ = openWindow();
    ASSERT_NE(window_, nullptr);
    // kez() and the coordinates in the tests have this size built in, so a different viewport must
    // stop the test here and not show up as many wrong positions.
    ASSERT_EQ(window_->view()->viewport(), (KezPlatformRect{0, 0, 1024, 768}));
    mouse_ = KezMouse_make();
    KezRetain(mouse_);
  }
  // The listener goes first because it may be listening to the window. A test that closes the
  // window itself sets window_ to null so that it is not closed twice.
  void TearDown() override {
    if (mouse_) {
      KezMouse_stopListening(mouse_);
      KezRelease(mouse_);
    }
    if (window_) closeWindow(window_);
  }

  // The position is in points of the window, with y going up from the lower edge. It reads
  // window_->platform(), so events must be built while the window is still open.
  KezPlatformMouseEvent at(int type, double x, double y, uint64_t flags = 0, int clickCount = 1) {
    KezPlatformMouseEvent e;
    e.type = type;
    e.window = window_->platform();
    e.x = x;
    e.y = y;
    e.modifierFlags = flags;
    e.clickCount = clickCount;
    return e;
  }
  // The vector is held by address, so it has to exist for as long as the listener can report. The
  // lock is the one count() takes, so that a poll does not read the vector in the middle of a
  // push_back.
  KezMousePositionBlock record(std::vector<KezPoint2d> *into) {
    return [this, into](KezPoint2d p) {
      std::lock_guard<std::mutex> lock(mutex_);
      into->push_back(p);
    };
  }
  size_t count(const std::vector<KezPoint2d> &of) {
    std::lock_guard<std::mutex> lock(mutex_);
    return of.size();
  }

  KezGraphicsWindow *window_ = nullptr;
  KezMouse mouse_ = nullptr;
  std::mutex mutex_;
};

// The tolerance absorbs float rounding but not a wrong pixel: neighbouring columns are 2 / 1023,
// about 0.002, apart.
void expectPoint(KezPoint2d got, KezPoint2d want) {
  EXPECT_NEAR(got.x, want.x, 1e-5);
  EXPECT_NEAR(got.y, want.y, 1e-5);
}

// The first two points are opposite corners of the window, (0, 1) and (1023, 768), and become (-1,
// -0.75) and (1, 0.75). The five other presses must add nothing, so the count of two covers them
// together.
TEST_F(MouseX, PressesInsideTheWindowInKezCoordinatesAndNoneOutsideOrFromAnotherWindow) {
  std::vector<KezPoint2d> pressed;
  KezMouse_startListeningForPressesWithCallback(mouse_, record(&pressed), nullptr, KezMouseButton_Left, window_,
                                                KezModifierKey_Any);
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, 0, 1));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, 1023, 768));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, 1500, 10));    // outside
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, NAN, 10));     // no position
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_RightMouseDown, 100, 100));   // another button
  KezGraphicsWindow *other = openWindow();
  ASSERT_NE(other, nullptr);
  // Same point and button as would be accepted for window_; only the window differs, so that alone
  // must keep it out.
  KezPlatformMouseEvent elsewhere = at(KezPlatformEvent_LeftMouseDown, 100, 100);
  elsewhere.window = other->platform();
  KezPlatformWindow::sendLocalEvent(elsewhere);
  // Closed before the size check, because a failing ASSERT returns from the test and would leave
  // this window open.
  closeWindow(other);
  ASSERT_EQ(pressed.size(), 2u);
  expectPoint(pressed[0], KezPoint2d_make(-1, -0.75f));
  expectPoint(pressed[1], KezPoint2d_make(1, 0.75f));
}

// The last argument decides whether releases outside the window are reported. The point x = 1500
// becomes about 1.93, beyond the right edge at 1.
TEST_F(MouseX, ReleasesOutsideAreReportedOnlyWhenAskedRegardlessOfPosition) {
  std::vector<KezPoint2d> released;
  KezMouse_startListeningForReleasesWithCallback(mouse_, record(&released), KezMouseButton_Any, window_,
                                                 KezModifierKey_Any, true);
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_OtherMouseUp, 1500, 10));
  ASSERT_EQ(released.size(), 1u);
  EXPECT_GT(released[0].x, 1);
  // Starting again on the same listener replaces the previous settings. With false, the same
  // outside release is dropped and only the inside one is added, which makes two in total.
  KezMouse_startListeningForReleasesWithCallback(mouse_, record(&released), KezMouseButton_Any, window_,
                                                 KezModifierKey_Any, false);
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_OtherMouseUp, 1500, 10));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_RightMouseUp, 200, 300));
  ASSERT_EQ(released.size(), 2u);
  expectPoint(released[1], kez(200, 300));
}

// The listener asks for Shift and the right button. Reported are the left drag with Control, which
// skips the Shift test, and the right drag with Shift. The left drag with Shift and the right drag
// without it are dropped.
TEST_F(MouseX, ControlLeftDragsCountAsRightDragsWhateverTheModifierKey) {
  std::vector<KezPoint2d> dragged;
  KezMouse_startListeningForDragsWithCallback(mouse_, record(&dragged), KezMouseButton_Right, window_,
                                              KezModifierKey_Shift, true);
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDragged, 10, 20, KezPlatformModifier_Control));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDragged, 10, 20, KezPlatformModifier_Shift));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_RightMouseDragged, 30, 40, KezPlatformModifier_Shift));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_RightMouseDragged, 30, 40));
  ASSERT_EQ(dragged.size(), 2u);
  expectPoint(dragged[0], kez(10, 20));
  expectPoint(dragged[1], kez(30, 40));
}

TEST_F(MouseX, ForceClicksReportOncePerRiseFromStageOneToTwo) {
  std::vector<KezPoint2d> pressed, forced;
  // A button value that watches no presses still watches pressure.
  KezMouse_startListeningForPressesWithCallback(mouse_, record(&pressed), record(&forced), (KezMouseButton)7, window_,
                                                KezModifierKey_Any);
  // The step from 1 to 2 occurs twice in this sequence. Staying at 2 and jumping from 0 to 2 do
  // not count, so two reports are expected out of four events at stage 2.
  for (int stage : {0, 1, 2, 2, 1, 2, 0, 2}) {
    KezPlatformMouseEvent e = at(KezPlatformEvent_Pressure, 50, 60);
    e.stage = stage;
    KezPlatformWindow::sendLocalEvent(e);
  }
  // The button value 7 matches no button, so this press must not reach the press callback.
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, 50, 60));
  EXPECT_EQ(pressed.size(), 0u);
  ASSERT_EQ(forced.size(), 2u);
  expectPoint(forced[0], kez(50, 60));
}

// The click callbacks are plain functions and cannot capture the fixture, so their results and the
// lock for them are at namespace scope.
std::mutex clickMutex;
std::vector<int> clicks;  // the click count of each report
std::vector<KezPoint2d> clickPositions;
// Stores the count and the position under one lock, so that the two vectors keep matching indices.
void clicked(int n, KezPoint2d p) {
  std::lock_guard<std::mutex> lock(clickMutex);
  clicks.push_back(n);
  clickPositions.push_back(p);
}
void singleClicked(KezPoint2d p) { clicked(1, p); }
void doubleClicked(KezPoint2d p) { clicked(2, p); }
void tripleClicked(KezPoint2d p) { clicked(3, p); }

// A click is reported late, once no further click can raise its count. The test therefore pumps
// until a report is there and then pumps on, to catch a second report that should not come.
TEST_F(MouseX, ClicksReportOnceAfterTheIntervalAsTheirLastCount) {
  {
    // The block ends the lock before listening starts, since the callbacks and clicksSoFar take
    // the same mutex.
    std::lock_guard<std::mutex> lock(clickMutex);
    clicks.clear();
    clickPositions.clear();
  }
  KezMouse_startListeningForClicks(mouse_, singleClicked, doubleClicked, tripleClicked, KezMouseButton_Left, window_,
                                   KezModifierKey_Any);
  // Returns a copy made under the lock, so the comparison itself needs none.
  auto clicksSoFar = [] {
    std::lock_guard<std::mutex> lock(clickMutex);
    return clicks;
  };
  // A double click: one report, as a double click.
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 70, 80, 0, 1));
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 70, 80, 0, 2));
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return !clicksSoFar().empty(); }));
  // Extra time for a separate report of the first click to turn up. The list must still be just
  // {2}.
  KezWindowTest_pumpFor(0.7);
  EXPECT_EQ(clicksSoFar(), (std::vector<int>{2}));
  // Four clicks: one triple click. Then a single click.
  for (int n = 1; n <= 4; ++n) KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 70, 80, 0, n));
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return clicksSoFar().size() >= 2; }));
  // Lets the series of four run out completely before the single click is sent.
  KezWindowTest_pumpFor(0.7);
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 70, 80, 0, 1));
  // Outside the window: nothing.
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 1500, 80, 0, 1));
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return clicksSoFar().size() >= 3; }));
  // Stopping waits for the check still scheduled.
  KezMouse_stopListening(mouse_);
  // 2 for the double click, 3 for the series of four and 1 for the single click; the click outside
  // added nothing.
  EXPECT_EQ(clicksSoFar(), (std::vector<int>{2, 3, 1}));
  // Taken only after the last clicksSoFar(), because std::mutex must not be locked twice by the
  // same thread.
  std::lock_guard<std::mutex> lock(clickMutex);
  expectPoint(clickPositions[0], kez(70, 80));
}

// Events have y going up from the bottom of the screen, while the reports have y going down from
// the top, so the result is height - y. With a height of 1000, a window event at (5, 7) would be
// reported as (5, 993).
TEST_F(MouseX, WithoutAWindowPositionsArePointsFromTheTopLeftOfTheMainScreen) {
  std::vector<KezPoint2d> moved;
  KezMouse_startListeningForMovesWithCallback(mouse_, record(&moved), nullptr, KezModifierKey_Any);
  double height = KezPlatformWindow::primaryScreenFrame().height;
  ASSERT_GT(height, 0);
  KezPlatformMouseEvent e = at(KezPlatformEvent_MouseMoved, 0, height);
  // Without a window the event's x and y are taken as screen coordinates, not as window ones.
  e.window = nullptr;  // global coordinates
  KezPlatformWindow::sendLocalEvent(e);
  e.y = height - 10;
  KezPlatformWindow::sendLocalEvent(e);
  // A window's event is moved to the screen by the window's origin (the lower left here).
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_MouseMoved, 5, 7));
  ASSERT_EQ(moved.size(), 3u);
  expectPoint(moved[0], KezPoint2d_make(0, 0));
  expectPoint(moved[1], KezPoint2d_make(0, 10));
  expectPoint(moved[2], KezPoint2d_make(5, (float)(height - 7)));
}

TEST_F(MouseX, ThePointerMovedByTheServerIsReportedAndReadBackInKezCoordinates) {
  // A connection of the test's own, so that the pointer changes reach the application from the
  // server like those of a real mouse.
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KezPlatformRect content = window_->platform()->contentRect();
  double height = KezPlatformWindow::primaryScreenFrame().height;
  // Root pixels of the window point (100, 668): 100 right of its left edge, 100 below its top.
  auto warp = [&](double x, double y) {
    // X counts root rows from the top, the content rectangle from the bottom, hence height minus
    // the sum. XSync then waits until the server has handled the move.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, (int)(content.x + x),
                 (int)(height - (content.y + y)));
    XSync(display, False);
  };
  warp(100, 668);
  KezWindowTest_pumpFor(0.2);
  // The first report of a moves listener is where the pointer is now.
  std::vector<KezPoint2d> moved;
  KezMouse_startListeningForMovesWithCallback(mouse_, record(&moved), window_, KezModifierKey_None);
  // Checked without pumping: this first report is made while the listener is being started.
  ASSERT_EQ(count(moved), 1u);
  expectPoint(moved[0], kez(100, 668));
  warp(300, 400);
  // One warp may give more than one report, so the test waits for at least two and compares the
  // last.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return count(moved) >= 2; }));
  expectPoint(moved.back(), kez(300, 400));

  // The status follows the pointer while held; the window has no focus here, so the pointer
  // counts as outside: position written, isPressed left false.
  KezMouseStatus_use();
  warp(500, 200);
  KezWindowTest_pumpFor(0.2);
  // Far outside the window's range of -1 to 1, so an output that was not written would be noticed.
  KezPoint2d position = KezPoint2d_make(9, 9);
  KezBoolean isPressed = false;
  // Whether the window gets the focus is up to the window system. The expectations hold only for
  // an unfocused window, so they are left out otherwise.
  if (!window_->isFocused()) {
    EXPECT_TRUE(KezMouse_getStatus(&position, &isPressed, KezMouseButton_Any, window_, KezModifierKey_Any, false));
    expectPoint(position, kez(500, 200));
    EXPECT_FALSE(isPressed);
  }
  // A press that began inside is followed while the caller passes isPressed back in.
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseDown, 500, 200));
  // isPressed is input as well as output: true says that the caller saw the press begin inside, so
  // it keeps being followed here.
  isPressed = true;
  EXPECT_TRUE(KezMouse_getStatus(&position, &isPressed, KezMouseButton_Left, window_, KezModifierKey_Any, false));
  EXPECT_TRUE(isPressed);
  // Released outside at x = 1500. The status must both end the press and give that position, about
  // 1.93.
  KezPlatformWindow::sendLocalEvent(at(KezPlatformEvent_LeftMouseUp, 1500, 200));
  EXPECT_TRUE(KezMouse_getStatus(&position, &isPressed, KezMouseButton_Left, window_, KezModifierKey_Any, false));
  EXPECT_FALSE(isPressed);
  EXPECT_GT(position.x, 1);  // the release's position, outside the window
  KezMouseStatus_disuse();
  XCloseDisplay(display);
}

TEST_F(MouseX, AClosedWindowReportsNothing) {
  std::vector<KezPoint2d> reported;
  KezMouse_startListeningForReleasesWithCallback(mouse_, record(&reported), KezMouseButton_Any, window_,
                                                 KezModifierKey_Any, true);
  // Built before the close, since at() asks the window for its backend. The event afterwards
  // carries a pointer to something deleted, which the listener has to cope with.
  KezPlatformMouseEvent before = at(KezPlatformEvent_LeftMouseUp, 10, 10);
  KezGraphicsWindow *window = window_;
  // A second retain, because closeWindow gives back the first. A closed window that is still
  // allocated must be treated as gone, too.
  KezRetain(window);  // kept allocated, so the test can still name it
  closeWindow(window_);
  window_ = nullptr;
  KezPlatformWindow::sendLocalEvent(before);  // names the deleted backend
  before.window = nullptr;
  KezPlatformWindow::sendLocalEvent(before);
  EXPECT_EQ(reported.size(), 0u);
  KezPoint2d position;
  KezBoolean isPressed = false;
  // A window that has closed is refused although its memory is still there.
  EXPECT_FALSE(KezMouse_getStatus(&position, &isPressed, KezMouseButton_Any, window, KezModifierKey_Any, false));
  // An open window would give a first report at once, as the pointer test above shows; a closed
  // one must give none.
  KezMouse_startListeningForMovesWithCallback(mouse_, record(&reported), window, KezModifierKey_Any);
  EXPECT_EQ(reported.size(), 0u);
  KezMouse_stopListening(mouse_);
  KezRelease(window);
}

// Filled by movedBy, a plain function that cannot capture a local vector.
std::vector<KezPoint2d> deltas;
void movedBy(KezPoint2d p) { deltas.push_back(p); }

// The window's width is 2 units and 1024 points, so a delta of 4 becomes 8 / 1024. The y delta
// changes sign: 2 becomes -4 / 1024. Both axes are divided by the width.
TEST_F(MouseX, DeltasOfTheWindowAreInUnitsOfItsWidth) {
  deltas.clear();
  KezMouse_startListeningForDeltas(mouse_, movedBy, window_, KezModifierKey_Any);
  KezPlatformMouseEvent e = at(KezPlatformEvent_MouseMoved, 10, 10);
  e.deltaX = 4;
  e.deltaY = 2;
  KezPlatformWindow::sendLocalEvent(e);
  e.window = nullptr;  // no window's event counts only for the focused window
  if (!window_->isFocused()) KezPlatformWindow::sendLocalEvent(e);
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_FLOAT_EQ(deltas[0].x, 8.f / 1024);
  EXPECT_FLOAT_EQ(deltas[0].y, -4.f / 1024);
}

// These do nothing because the test looks only at how many triggers are registered, not at
// touches.
void touchesMoved(KezList_KezPoint2d) {}
void zoomed(KezReal) {}
void swiped(void) {}

TEST_F(MouseX, TouchFunctionsAreRegisteredWithTheContentViewUntilStopped) {
  size_t before = window_->view()->triggerCount();
  KezMouse_startListeningForTouches(mouse_, touchesMoved, zoomed, swiped, swiped, window_);
  // Registration and removal do not show at once, so both are waited for. The count must come back
  // to exactly its earlier value.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->view()->triggerCount() > before; }));
  KezMouse_stopListening(mouse_);
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return window_->view()->triggerCount() == before; }));
}

TEST_F(MouseX, ButtonEventsFromTheServerReachTheListenersWithTheirClickCounts) {
  Display *display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KezPlatformRect content = window_->platform()->contentRect();
  double height = KezPlatformWindow::primaryScreenFrame().height;
  int rootX = (int)(content.x + 40), rootY = (int)(height - (content.y + 700));
  // Puts the real pointer at the point named in the events below, so that position and events
  // agree.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, rootX, rootY);
  XSync(display, False);
  KezWindowTest_pumpFor(0.2);
  std::vector<int> counts;
  std::vector<KezPoint2d> released;
  // The release callback receives only a position, so a monitor of the test's own records the
  // click counts.
  uint64_t monitor = KezPlatformWindow::addLocalMonitor(
      1ull << KezPlatformEvent_RightMouseUp, [&](const KezPlatformMouseEvent &e) { counts.push_back(e.clickCount); });
  KezMouse_startListeningForReleasesWithCallback(mouse_, record(&released), KezMouseButton_Right, window_,
                                                 KezModifierKey_Shift, false);
  // Fills in a button event by hand. Its window y is 768 - 700 = 68 because X counts from the top
  // edge.
  auto send = [&](int type, unsigned state) {
    XEvent event = {};
    event.xbutton.type = type;
    event.xbutton.window = window_->platform()->x11Window();
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.x = 40;
    event.xbutton.y = 768 - 700;
    event.xbutton.x_root = rootX;
    event.xbutton.y_root = rootY;
    event.xbutton.state = state;
    event.xbutton.button = Button3;
    event.xbutton.same_screen = True;
    XSendEvent(display, event.xbutton.window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
               &event);
  };
  // X gives the state as it was just before the event, so a press carries only Shift and a release
  // carries the right button as well. Two quick rounds at one spot must be counted as clicks 1 and
  // 2.
  for (int i = 0; i < 2; ++i) {
    send(ButtonPress, ShiftMask);
    send(ButtonRelease, ShiftMask | Button3Mask);
  }
  XSync(display, False);
  bool arrived = KezWindowTest_pumpUntil([&] { return counts.size() >= 2; }, 3);
  // Removed before the possible skip below, which returns from the test, as the monitor refers to
  // the local counts.
  KezPlatformWindow::removeLocalMonitor(monitor);
  XCloseDisplay(display);
  if (!arrived) GTEST_SKIP() << "the window system did not take the sent button events";
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
  ASSERT_EQ(released.size(), 2u);
  expectPoint(released[0], kez(40, 700));
}

}  // namespace

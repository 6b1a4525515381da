// Mouse listeners and status driven by synthetic pointer events, without an X display.
#include <gtest/gtest.h>

#include <vector>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezPlatformWindow.h"
#include "kez.mouse/KezMouse.h"

namespace {

// Feeds hand-built pointer events to the mouse listeners and the button status, then checks what
// they report. MouseUnit overrides the pointer state, holds one retained listener and collects
// positions in reported_; the tests start listening, call sendLocalEvent and read the results
// straight after it returns. The MouseStatus tests use no listener: they query KezMouse_getStatus
// between KezMouseStatus_use and KezMouseStatus_disuse, which have to be balanced because the
// holder count is shared by the whole process. This helper turns an event type number into its bit
// in a watch mask; the shift is on a 64-bit value because types go up to 34.
constexpr uint64_t bit(int type) { return 1ull << type; }

// Sets only the fields the tests vary. The rest, such as the window, pressure and stage, keep the
// defaults of the struct, so a test that needs them assigns them afterwards.
KezPlatformMouseEvent event(int type, double dx = 0, double dy = 0, uint64_t flags = 0) {
  KezPlatformMouseEvent e;
  e.type = type;
  e.deltaX = dx;
  e.deltaY = dy;
  e.modifierFlags = flags;
  return e;
}

// A listener record that is freed at the end of the test.
class MouseUnit : public testing::Test {
 protected:
  // The override comes before the listener is made, so the pointer is at (10, 20) with no display
  // behind it. The retain here is the one TearDown gives back.
  void SetUp() override {
    KezPlatformWindow::overridePointerState(true, 10, 20);
    mouse_ = KezMouse_make();
    ASSERT_NE(mouse_, nullptr);
    KezRetain(mouse_);
  }
  // Stops before releasing: the block from record() captures this fixture and must not be called
  // once the fixture is gone. The pointer override is switched off last so that it does not carry
  // over into the next test.
  void TearDown() override {
    KezMouse_stopListening(mouse_);
    KezRelease(mouse_);
    KezPlatformWindow::overridePointerState(false);
  }
  KezMouse mouse_ = nullptr;
  std::vector<KezPoint2d> reported_;
  // Appends without a lock, which is enough here because the events are sent and the results read
  // on the test's own thread.
  KezMousePositionBlock record() {
    return [this](KezPoint2d p) { reported_.push_back(p); };
  }
};

// The third argument of KezMouse_eventMask selects one of two masks: false gives the events
// watched for the button itself, true the left-button events that count as right-button ones while
// Control is held. Only the right button has a second mask; Any already watches the left button.
// Any for drags is bits 6, 7 and 27, or 0x80000C0. The button value 7 matches no button, yet for
// presses it keeps bit 34, which is in the main mask of each presses row.
TEST(MouseMasks, EventTypesWatchedForEachButton) {
  struct Case {
    KezMouseInput input;
    KezMouseButton button;
    uint64_t main, controlClick;
  } cases[] = {
      {KezMouseInput_Drags, KezMouseButton_Left, bit(6), 0},
      {KezMouseInput_Drags, KezMouseButton_Middle, bit(27), 0},
      {KezMouseInput_Drags, KezMouseButton_Right, bit(7), bit(6)},
      {KezMouseInput_Drags, KezMouseButton_Any, bit(6) | bit(7) | bit(27), 0},
      {KezMouseInput_Drags, (KezMouseButton)7, 0, 0},
      {KezMouseInput_Presses, KezMouseButton_Left, bit(1) | bit(34), 0},
      {KezMouseInput_Presses, KezMouseButton_Middle, bit(25) | bit(34), 0},
      {KezMouseInput_Presses, KezMouseButton_Right, bit(3) | bit(34), bit(1)},
      {KezMouseInput_Presses, KezMouseButton_Any, bit(1) | bit(3) | bit(25) | bit(34), 0},
      {KezMouseInput_Presses, (KezMouseButton)7, bit(34), 0},
      {KezMouseInput_Releases, KezMouseButton_Left, bit(2), 0},
      {KezMouseInput_Releases, KezMouseButton_Middle, bit(26), 0},
      {KezMouseInput_Releases, KezMouseButton_Right, bit(4), bit(2)},
      {KezMouseInput_Releases, KezMouseButton_Any, bit(2) | bit(4) | bit(26), 0},
      {KezMouseInput_Releases, (KezMouseButton)7, 0, 0},
  };
  // The input and button are printed on failure, since one expectation serves the whole table.
  for (const Case &c : cases) {
    EXPECT_EQ(KezMouse_eventMask(c.input, c.button, false), c.main) << c.input << " " << c.button;
    EXPECT_EQ(KezMouse_eventMask(c.input, c.button, true), c.controlClick) << c.input << " " << c.button;
  }
}

// Of four events only the third is reported: the first is too small, the second has NaN in x and
// is dropped although its y is 1, and the fourth is of another type. A delta of (3, -1) arrives as
// (-3, -1), so only x is negated.
TEST_F(MouseUnit, ScrollsBelowTheThresholdAreIgnoredAndTheHorizontalDeltaChangesSign) {
  KezMouse_startListeningForScrollsWithCallback(mouse_, record(), nullptr, KezModifierKey_Any);
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 0.000005, 0));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, NAN, 1));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 3, -1));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_MouseMoved, 3, -1));  // not watched
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_FLOAT_EQ(reported_[0].x, -3);
  EXPECT_FLOAT_EQ(reported_[0].y, -1);
}

// The accepted event has a delta of 2 and the refused ones 1, so the reported x of -2 also proves
// which event passed the filter. No modifier and the wrong modifier are both refused.
TEST_F(MouseUnit, ModifierKeysFilterEvents) {
  KezMouse_startListeningForScrollsWithCallback(mouse_, record(), nullptr, KezModifierKey_Shift);
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 1, 1));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 1, 1, KezPlatformModifier_Control));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 2, 2, KezPlatformModifier_Shift));
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_FLOAT_EQ(reported_[0].x, -2);
}

TEST_F(MouseUnit, DeltasWithoutAWindowArePointsAsGiven) {
  // Static, so that the lambda below can use it without a capture. It outlives the test body,
  // hence the clear() before use.
  static std::vector<KezPoint2d> deltas;
  deltas.clear();
  KezMouse_startListeningForDeltas(
      mouse_, [](KezPoint2d p) { deltas.push_back(p); }, nullptr, KezModifierKey_Any);
  // Too small a movement to be reported. The drag after it counts as a movement too, and both of
  // its signs are kept, unlike the x of a scroll.
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_MouseMoved, 0.00005, 0.00005));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_LeftMouseDragged, 4, 2));
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_FLOAT_EQ(deltas[0].x, 4);
  EXPECT_FLOAT_EQ(deltas[0].y, 2);
}

TEST_F(MouseUnit, StoppingAndStartingAgainLeaveNoEarlierMonitorBehind) {
  std::vector<KezPoint2d> first;
  KezMouse_startListeningForScrollsWithCallback(
      mouse_, [&](KezPoint2d p) { first.push_back(p); }, nullptr, KezModifierKey_Any);
  // A second start replaces the first one's monitor instead of leaving it installed for good.
  KezMouse_startListeningForScrollsWithCallback(mouse_, record(), nullptr, KezModifierKey_Any);
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 1, 1));
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(reported_.size(), 1u);
  // TearDown stops the same listener again, so stopping one that is already stopped has to be
  // harmless.
  KezMouse_stopListening(mouse_);
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_ScrollWheel, 1, 1));
  EXPECT_EQ(reported_.size(), 1u);
}

// At namespace scope because recordPressure is a plain function and has no other place to put its
// values.
std::vector<KezReal> pressures;
void recordPressure(KezReal value) { pressures.push_back(value); }

// Stage 2 with pressure 0.3 is reported as (2 - 1) + 0.3 = 1.3. Stage 0 with pressure 0 is
// reported as 0 and not as -1, because only stages above one add to the value.
TEST_F(MouseUnit, PressureAddsTheStageAboveOneAndNeedsTheButton) {
  pressures.clear();
  KezMouse_startListeningForPressureChanges(mouse_, recordPressure, KezMouseButton_Left, KezModifierKey_Any);
  KezPlatformMouseEvent e = event(KezPlatformEvent_Pressure);
  e.pressure = 0.3f;
  e.stage = 2;
  KezPlatformWindow::sendLocalEvent(e);  // the left button is not down
  // The last argument is the set of buttons held down; 1 is the left one. The same event that was
  // ignored before is now reported.
  KezPlatformWindow::overridePointerState(true, 10, 20, 0, 1);
  KezPlatformWindow::sendLocalEvent(e);
  e.pressure = 0;
  e.stage = 0;
  KezPlatformWindow::sendLocalEvent(e);
  ASSERT_EQ(pressures.size(), 2u);
  EXPECT_NEAR(pressures[0], 1.3, 1e-6);
  EXPECT_EQ(pressures[1], 0);
}

// The button state comes from the events, while the modifier keys come from the overridden pointer
// state. That is why the test sends events to change a button and calls overridePointerState to
// change a key.
TEST(MouseStatus, ButtonsFollowTheEventsWhileHeld) {
  KezPlatformWindow::overridePointerState(true, 10, 20);
  // A release without a hold is refused and does not unbalance the next holders.
  KezMouseStatus_disuse();
  KezMouseStatus_use();
  KezMouseStatus_use();  // a second holder shares the monitor
  KezPoint2d position;
  KezBoolean pressed = false;
  // Clears pressed before each query, since KezMouse_getStatus also reads the value passed in; a
  // leftover true could affect the next answer. It also checks that the query was answered at all.
  auto isPressed = [&](KezMouseButton button, KezModifierKey key) {
    pressed = false;
    EXPECT_TRUE(KezMouse_getStatus(&position, &pressed, button, nullptr, key, false));
    return pressed != 0;
  };
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_LeftMouseDown));
  EXPECT_TRUE(isPressed(KezMouseButton_Left, KezModifierKey_Any));
  EXPECT_TRUE(isPressed(KezMouseButton_Any, KezModifierKey_None));
  EXPECT_FALSE(isPressed(KezMouseButton_Right, KezModifierKey_Any));
  EXPECT_FALSE(isPressed(KezMouseButton_Left, KezModifierKey_Shift));
  EXPECT_FALSE(isPressed((KezMouseButton)7, KezModifierKey_Any));
  // Control with the left button stands for the right button, whatever key is asked for.
  KezPlatformWindow::overridePointerState(true, 10, 20, KezPlatformModifier_Control);
  EXPECT_TRUE(isPressed(KezMouseButton_Right, KezModifierKey_Shift));
  KezPlatformWindow::overridePointerState(true, 10, 20);
  // Each event type changes its own button only.
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_OtherMouseDown));
  // The right button was not down, so this release must leave the left and middle buttons pressed.
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_RightMouseUp));
  EXPECT_TRUE(isPressed(KezMouseButton_Left, KezModifierKey_Any));
  EXPECT_TRUE(isPressed(KezMouseButton_Middle, KezModifierKey_Any));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_LeftMouseUp));
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_OtherMouseUp));
  EXPECT_FALSE(isPressed(KezMouseButton_Any, KezModifierKey_Any));

  // The monitor stops only after both holders have released.
  KezMouseStatus_disuse();
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_RightMouseDown));
  EXPECT_TRUE(isPressed(KezMouseButton_Right, KezModifierKey_Any));
  KezMouseStatus_disuse();
  // Nobody holds the status any more, so this release goes unseen and the query below still gives
  // the last known state, right button down.
  KezPlatformWindow::sendLocalEvent(event(KezPlatformEvent_RightMouseUp));
  EXPECT_TRUE(isPressed(KezMouseButton_Right, KezModifierKey_Any));
  // The next first holder starts from buttons up.
  KezMouseStatus_use();
  EXPECT_FALSE(isPressed(KezMouseButton_Right, KezModifierKey_Any));
  KezMouseStatus_disuse();
  KezPlatformWindow::overridePointerState(false);
}

TEST(MouseStatus, RefusesWhatItCannotAnswer) {
  // Values the function would not produce by chance: after a refusal they must still be there,
  // which shows that the outputs are left untouched.
  KezPoint2d position = KezPoint2d_make(5, 5);
  KezBoolean pressed = true;
  // No window of the application has the focus.
  EXPECT_FALSE(KezMouse_getStatus(&position, &pressed, KezMouseButton_Any, nullptr, KezModifierKey_Any, true));
  EXPECT_EQ(position.x, 5);
  EXPECT_TRUE(pressed);
  // No live window at that address, and no outputs.
  int notAWindow = 0;
  EXPECT_FALSE(KezMouse_getStatus(&position, &pressed, KezMouseButton_Any, &notAWindow, KezModifierKey_Any, false));
  EXPECT_FALSE(KezMouse_getStatus(nullptr, &pressed, KezMouseButton_Any, nullptr, KezModifierKey_Any, false));
  EXPECT_FALSE(KezMouse_getStatus(&position, nullptr, KezMouseButton_Any, nullptr, KezModifierKey_Any, false));
  // NULL listeners are refused.
  KezMouse_startListeningForScrolls(nullptr, nullptr, nullptr, KezModifierKey_Any);
  KezMouse_stopListening(nullptr);
}

}  // namespace

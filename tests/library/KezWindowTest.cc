// The window system's parts that need no X display: rendered layers, window references over
// windows without a platform window, the layer's viewport and redraw gate, the display-refresh
// driver, and the window node classes.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "KezDisplayRefresh.h"
#include "KezDispatch.h"
#include "KezGraphicsLayer.h"
#include "KezGraphicsView.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezList_KezInteraction.h"
#include "KezList_KezPoint2d.h"
#include "KezList_KezWindowProperty.h"
#include "KezRenderedLayers.h"
#include "KezWindow.h"
#include "KezWindowDescription.h"
#include "KezWindowReference.h"

extern "C" {
// These entry points have C linkage, so the linker matches them by name alone. A parameter list
// here that differs from the definition would still link and then pass wrong arguments; change
// both together.
void kez_window_size2__nodeEvent(KezWindowDescription windowDescription, KezInteger width, KezInteger height,
                                 KezCoordinateUnit unit, KezWindowDescription *changedWindowDescription);
void *kez_window_get_dimensions3__nodeInstanceInit(void);
// The instance state is passed by the address of its cell. Each output comes as a pair, the value
// and the flag that tells whether it was sent, so a test can tell an output left alone from one
// written with an equal value.
void kez_window_get_dimensions3__nodeInstanceEvent(void **cell, KezRenderedLayers window, bool windowEvent,
                                                   KezCoordinateUnit unit, bool unitEvent, KezPoint2d *topLeft,
                                                   bool *topLeftEvent, KezPoint2d *bottomRight, bool *bottomRightEvent,
                                                   KezReal *width, bool *widthEvent, KezReal *height, bool *heightEvent,
                                                   KezReal *aspectRatio, bool *aspectRatioEvent);
void kez_window_get_dimensions3__nodeInstanceFini(void **cell);
void *kez_image_render_window2__nodeInstanceInit(void);
void kez_image_render_window2__nodeInstanceFini(void **instance);
}

namespace {

// Takes ownership of a heap string: copies it, then frees it, so a getter's result can be compared
// inline without leaking. A null result turns into "(null)", which fails a comparison readably
// where building a std::string from null would be undefined; free accepts null.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

/// A window without a platform window, registered like the window interface registers one.
/// The content rect is in y-up points; without an X display the first screen is a zero rect.
KezGraphicsWindow *makeWindow(KezPlatformRect content, float scale, const char *title = "Output") {
  // The scale is set twice because the window holds a current and a cached value. The rendered
  // layers follow the cached rect and scale, so a test that changes just those already sees a new
  // size.
  auto *window = new KezGraphicsWindow;
  window->setContentRectCached(content);
  window->setBackingScaleFactor(scale);
  window->setBackingScaleFactorCached(scale);
  window->setTitle(title);
  // Registering with the destroy function lets KezRelease dispose of the window. The retain that
  // follows is the caller's reference, which the test has to give back with KezRelease.
  KezRegisterF(window, KezWindowOpenGl_destroy, __FILE__, __LINE__, __func__, "window");
  KezRetain(window);
  return window;
}

/// A content area whose top edge lies `top` points below the top of a zero-height first screen.
KezPlatformRect contentAt(double left, double top, double width, double height) {
  // With y growing upwards and the screen's top at 0, the bottom edge is at -top - height, so y +
  // height comes back to -top. For contentAt(30, 100, 800, 600) y is -700 and the top edge -100,
  // which is read back as a position 100 below the top.
  return KezPlatformRect{left, -top - height, width, height};
}

// --- Rendered layers -------------------------------------------------------------------------

TEST(KezRenderedLayers, EmptyRecord) {
  KezRenderedLayers rl = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(rl);
  // The 7s are markers: a getter that returns false must leave the caller's variables as they
  // were, and the width checked below still holds its 7.
  unsigned long w = 7, h = 7;
  float scale = 7;
  EXPECT_FALSE(KezRenderedLayers_getRenderingDimensions(rl, &w, &h, &scale));
  EXPECT_EQ(w, 7u);
  KezWindowReference window = nullptr;
  EXPECT_FALSE(KezRenderedLayers_getWindow(rl, &window));
  // Even without dimensions the scale has a usable default of 1, not 0.
  EXPECT_FLOAT_EQ(rl->backingScaleFactor, 1);
  EXPECT_EQ(take(KezRenderedLayers_getString(rl)), "{}");
  EXPECT_EQ(take(KezRenderedLayers_getSummary(rl)), "");
  KezRenderedLayers_release(rl);
}

// Parses each text, checks what the record reports, then writes it back. The written form is part
// of the check: it shows which fields survive and that a missing scale is filled in.
TEST(KezRenderedLayers, ReadsAndWritesJson) {
  struct Case {
    const char *text;
    bool hasDimensions;
    unsigned long w, h;
    float scale;
    bool hasWindow;
    // The expected text after a round trip, which differs from the input in spacing, in the added
    // scale and in a window written as null when its pointer is not accepted.
    const char *written;
  };
  // The rows cover one dimension without the other, which counts as no dimensions; a missing
  // scale, which becomes 1.0; a window object with no pointer or an unknown one, which counts as
  // present but null; and text that is no JSON object, which gives an empty record instead of a
  // failure.
  const Case cases[] = {
      {"{\"pixelsWide\": 640}", false, 0, 0, 1, false, "{}"},
      {"{\"pixelsWide\": 640, \"pixelsHigh\": 480}", true, 640, 480, 1, false,
       "{\"pixelsWide\":640,\"pixelsHigh\":480,\"backingScaleFactor\":1.0}"},
      {"{\"pixelsWide\": 640, \"pixelsHigh\": 480, \"backingScaleFactor\": 2}", true, 640, 480, 2, false,
       "{\"pixelsWide\":640,\"pixelsHigh\":480,\"backingScaleFactor\":2.0}"},
      {"{\"window\": {}}", false, 0, 0, 1, true, "{\"window\":null}"},
      {"{\"window\": {\"pointer\": 12345}}", false, 0, 0, 1, true, "{\"window\":null}"},
      {"not json", false, 0, 0, 1, false, "{}"},
      {"[1, 2]", false, 0, 0, 1, false, "{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    KezRenderedLayers rl = KezRenderedLayers_makeFromString(c.text);
    KezRenderedLayers_retain(rl);
    unsigned long w = 0, h = 0;
    float scale = 0;
    EXPECT_EQ(KezRenderedLayers_getRenderingDimensions(rl, &w, &h, &scale), c.hasDimensions);
    // Without dimensions the getter's outputs carry no meaning, so the table's zeros are not
    // compared.
    if (c.hasDimensions) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      EXPECT_FLOAT_EQ(scale, c.scale);
    }
    // Starts at a non-null value that is no real window, so the null expected below can come only
    // from the getter writing it.
    KezWindowReference window = (KezWindowReference)1;
    EXPECT_EQ(KezRenderedLayers_getWindow(rl, &window), c.hasWindow);
    if (c.hasWindow) {
      EXPECT_EQ(window, nullptr);
    }
    EXPECT_EQ(take(KezRenderedLayers_getString(rl)), c.written);
    KezRenderedLayers_release(rl);
  }
}

TEST(KezRenderedLayers, MakeWithZeroSizesStillHasDimensions) {
  // Zeros passed in count as known dimensions, unlike an empty record, where the same getter
  // returns false. Whether dimensions exist therefore can't be read from their being non-zero.
  KezRenderedLayers rl = KezRenderedLayers_make(nullptr, 0, 0, 1, nullptr);
  KezRenderedLayers_retain(rl);
  unsigned long w = 9, h = 9;
  // The scale pointer may be null when the caller doesn't need the scale.
  EXPECT_TRUE(KezRenderedLayers_getRenderingDimensions(rl, &w, &h, nullptr));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  KezRenderedLayers_release(rl);
}

TEST(KezRenderedLayers, SummaryWithWindowAndSize) {
  KezGraphicsWindow *window = makeWindow(contentAt(0, 0, 800, 600), 2, "Trails");
  KezRenderedLayers rl = KezRenderedLayers_makeWithWindow(KezSceneObject_makeEmpty(), 1600, 1200, 2, window, nullptr);
  KezRenderedLayers_retain(rl);
  // The escapes are UTF-8 for curly quotes and the multiplication sign. The literal is split
  // before 1200 because a hex escape takes in all hex digits that follow: joined, \x97 would
  // swallow the 1200.
  EXPECT_EQ(take(KezRenderedLayers_getSummary(rl)),
            "<p>Title: \xe2\x80\x9cTrails\xe2\x80\x9d</p><p>Size: 1600\xc3\x97"
            "1200 @ 2x</p>");
  KezRenderedLayers_release(rl);
  KezRelease(window);
}

// Follows one stored record through a series of updates, each step relying on the state left by
// the one before: first a window, then the same window again, then a record without one, then
// changes to the window itself.
TEST(KezRenderedLayers, UpdateTakesTheDimensionsFromTheWindow) {
  KezGraphicsWindow *window = makeWindow(contentAt(0, 0, 800, 600), 2);
  KezRenderedLayers stored = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(stored);
  KezRenderedLayers incoming = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(incoming);
  // The incoming record gets a window but no dimensions of its own, so the size found in the
  // stored record later must have been worked out from the window.
  KezRenderedLayers_setWindow(incoming, window);
  KezList_KezInteraction interactions = KezListCreate_KezInteraction();
  KezRenderedLayers_setInteractions(incoming, interactions);
  KezSceneObject root = KezSceneObject_makeEmpty();
  KezRenderedLayers_setRootSceneObject(incoming, root);

  // Asked before the update, while the stored record has no window; the same question after it
  // must give false.
  EXPECT_TRUE(KezRenderedLayers_windowChanged(stored, incoming));
  bool changed = false;
  KezRenderedLayers_update(stored, incoming, &changed);
  EXPECT_TRUE(changed);
  unsigned long w = 0, h = 0;
  float scale = 0;
  ASSERT_TRUE(KezRenderedLayers_getRenderingDimensions(stored, &w, &h, &scale));
  // 800 x 600 points at a scale of 2 make 1600 x 1200 pixels.
  EXPECT_EQ(w, 1600u);
  EXPECT_EQ(h, 1200u);
  EXPECT_FLOAT_EQ(scale, 2);
  // Compared by pointer: the stored record refers to the same list, not to an equal one.
  EXPECT_EQ(KezRenderedLayers_getInteractions(stored), interactions);
  EXPECT_FALSE(KezRenderedLayers_windowChanged(stored, incoming));

  // The same window, unchanged: no change.
  KezRenderedLayers_update(stored, incoming, &changed);
  EXPECT_FALSE(changed);

  // A newer record without a window: the window and the root stay, the interactions go.
  KezRenderedLayers bare = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(bare);
  KezRenderedLayers_update(stored, bare, &changed);
  EXPECT_FALSE(changed);
  KezWindowReference kept = nullptr;
  EXPECT_TRUE(KezRenderedLayers_getWindow(stored, &kept));
  // The window outlives an update that brings none, which is what lets the later calls with the
  // bare record still notice a resize.
  EXPECT_EQ(kept, window);
  EXPECT_EQ(KezRenderedLayers_getRootSceneObject(stored), root);
  EXPECT_EQ(KezRenderedLayers_getInteractions(stored), nullptr);

  // The window resized, then a scale that is not a number: each update reports a change.
  window->setContentRectCached(contentAt(0, 0, 400, 300));
  // The bare record says nothing about the size; the change is found by reading the kept window
  // again, now 400 x 300 points at scale 2, so 800 x 600 pixels.
  KezRenderedLayers_update(stored, bare, &changed);
  EXPECT_TRUE(changed);
  // NaN is unequal to itself, so a comparison with the last scale finds a difference even when
  // nothing moved. The update is run twice to show that the change is reported again, not just
  // once.
  window->setBackingScaleFactorCached(std::numeric_limits<float>::quiet_NaN());
  KezRenderedLayers_update(stored, bare, &changed);
  EXPECT_TRUE(changed);
  KezRenderedLayers_update(stored, bare, &changed);
  EXPECT_TRUE(changed);

  // The records that refer to the window are released before the window itself.
  KezRenderedLayers_release(bare);
  KezRenderedLayers_release(incoming);
  KezRenderedLayers_release(stored);
  KezRelease(window);
}

// --- Window reference ------------------------------------------------------------------------

TEST(KezWindowReference, JsonAcceptsOnlyLiveWindows) {
  // A zero pointer, a pointer of the wrong type, a missing key and a null text all give null, so a
  // caller has one result to test for.
  EXPECT_EQ(KezWindowReference_makeFromString("{\"pointer\": 0}"), nullptr);
  EXPECT_EQ(take(KezWindowReference_getString(nullptr)), "null");
  EXPECT_EQ(KezWindowReference_makeFromString("{\"pointer\": \"x\"}"), nullptr);
  EXPECT_EQ(KezWindowReference_makeFromString("{}"), nullptr);
  EXPECT_EQ(KezWindowReference_makeFromString(nullptr), nullptr);

  KezGraphicsWindow *window = makeWindow(contentAt(0, 0, 100, 100), 1);
  // The text is kept because it is parsed three times: while the window is open, after it closes,
  // and after it is released.
  std::string text = take(KezWindowReference_getString(window));
  EXPECT_EQ(text, take(KezWindowReference_getInterprocessString(window)));
  EXPECT_EQ(KezWindowReference_makeFromString(text.c_str()), window);
  window->close();
  // The test still holds its reference here, so the object exists; closing alone is enough for its
  // pointer to be refused.
  EXPECT_EQ(KezWindowReference_makeFromString(text.c_str()), nullptr);
  KezRelease(window);
  // The text now names the address of a window the test has given back, so it has to be turned
  // down without reading through that address.
  EXPECT_EQ(KezWindowReference_makeFromString(text.c_str()), nullptr);
}

TEST(KezWindowReference, SizeAspectPositionAndSummary) {
  EXPECT_EQ(take(KezWindowReference_getSummary(nullptr)), "No window");
  // The 1s show that a null window has zeros written to the outputs, unlike the rendered layers'
  // getter, which leaves them alone when it has no dimensions.
  KezInteger w = 1, h = 1;
  float scale = 1;
  KezWindowReference_getContentSize(nullptr, &w, &h, &scale);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(scale, 0);
  // With no window there is no ratio, and NaN can't be mistaken for a real one; callers need
  // isnan, since comparing with NaN is false.
  EXPECT_TRUE(isnan(KezWindowReference_getAspectRatio(nullptr)));

  KezGraphicsWindow *window = makeWindow(contentAt(30, 100, 800, 600), 2, "Trails");
  EXPECT_EQ(take(KezWindowReference_getSummary(window)), "Title: \xe2\x80\x9cTrails\xe2\x80\x9d");
  KezWindowReference_getContentSize(window, &w, &h, &scale);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 1200);
  EXPECT_EQ(scale, 2);
  EXPECT_DOUBLE_EQ(KezWindowReference_getAspectRatio(window), 4.0 / 3.0);
  // The position is in points with y counted down from the screen's top, so the scale of 2 that
  // doubles the content size leaves 30 and 100 as they are.
  KezPoint2d position = KezWindowReference_getPosition(window);
  EXPECT_FLOAT_EQ(position.x, 30);
  EXPECT_FLOAT_EQ(position.y, 100);

  // A height of 0 leaves the ratio without a finite value, so callers have to check it before use.
  // The top of -50 places the content above the screen's top edge, and the position keeps its
  // sign.
  window->setContentRectCached(contentAt(0, -50, 800, 0));
  EXPECT_FALSE(isfinite(KezWindowReference_getAspectRatio(window)));
  EXPECT_FLOAT_EQ(KezWindowReference_getPosition(window).y, -50);
  KezRelease(window);
}

// --- Window properties, aspect-ratio lock, full screen and deferred resizes ---------------------

std::atomic<int> gUpdatedCount{0}, gShowedCount{0};
// This trigger receives the record but no context pointer, so its count has to be a global that
// the fixture resets.
void countUpdated(KezRenderedLayers) { gUpdatedCount++; }
void countShowed(void *) { gShowedCount++; }

std::vector<std::string> *gLogLines = nullptr;
// Appends to the lines of the test now running. The pointer is null between tests, and a message
// arriving then is dropped.
void collectLog(const char *message, void *) {
  if (gLogLines) gLogLines->push_back(message);
}

// Gives each test a fresh window of 1024 x 768 points at scale 1, its top edge 100 below the
// screen's top, with both triggers counted and the log captured. The counters and the log pointer
// are globals shared by these tests, so SetUp has to reset them.
class KezWindowState : public testing::Test {
 protected:
  void SetUp() override {
    window_ = makeWindow(contentAt(0, 100, 1024, 768), 1);
    window_->enableUpdatedWindowTrigger(countUpdated);
    window_->enableShowedWindowTrigger(countShowed, nullptr);
    // Reset after the triggers are enabled, so that a call made while enabling them would not be
    // counted against the test.
    gUpdatedCount = 0;
    gShowedCount = 0;
    // Set before the observer is added, so the first message already has a place to go.
    gLogLines = &lines_;
    KezLog_addObserver(collectLog, nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the observer goes first, then the pointer to lines_, which dies with
    // the fixture. The triggers are turned off before the window is released.
    KezLog_removeObserver(collectLog, nullptr);
    gLogLines = nullptr;
    window_->disableTriggers();
    KezRelease(window_);
  }
  /// Applies one property.
  void apply(KezWindowProperty property) {
    // The list is retained for the length of the call and released after it, so a property reaches
    // the window the way a composition's list would, through setProperties.
    KezList_KezWindowProperty list = KezListCreate_KezWindowProperty();
    KezListAppendValue_KezWindowProperty(list, property);
    KezList_KezWindowProperty_retain(list);
    window_->setProperties(list);
    KezList_KezWindowProperty_release(list);
  }
  // Starts from the defaults that a null JSON gives and sets the type; a test then fills in the
  // fields that type needs.
  static KezWindowProperty property(KezWindowPropertyType type) {
    KezWindowProperty p = KezWindowProperty_makeFromJson(nullptr);
    p.type = type;
    return p;
  }
  bool logged(const std::string &text) const {
    for (const std::string &line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The locked ratio as a width and height pair. (0, 0) stands for no lock, which the tests use to
  // tell whether a ratio was applied.
  std::pair<unsigned, unsigned> ratio() const {
    unsigned w = 0, h = 0;
    window_->contentAspectRatio(&w, &h);
    return {w, h};
  }
  KezGraphicsWindow *window_ = nullptr;
  std::vector<std::string> lines_;
};

TEST_F(KezWindowState, EmptyAndInteractionOnlyListsChangeNothing) {
  KezPlatformRect before = window_->contentRectCached();
  KezList_KezWindowProperty empty = KezListCreate_KezWindowProperty();
  KezList_KezWindowProperty_retain(empty);
  window_->setProperties(empty);
  KezList_KezWindowProperty_release(empty);
  // An interaction and a None property carry nothing for the window's frame or title, so they must
  // cause no notification, just like the empty list.
  apply(property(KezWindowProperty_Interaction));
  apply(property(KezWindowProperty_None));
  EXPECT_EQ(window_->contentRectCached(), before);
  EXPECT_EQ(gUpdatedCount.load(), 0);
  EXPECT_FALSE(window_->userResizedWindow());
}

TEST_F(KezWindowState, AspectRatioBounds) {
  struct Case {
    double ratio;
    bool applied;
  };
  // Both bounds belong to the range: 0.0001 and 10000 are taken, while 0.0000999 and 10000.01 just
  // beyond them are refused. NaN, a negative and zero are refused with the same message.
  const Case cases[] = {{0.0001, true}, {10000, true}, {0.0000999, false}, {10000.01, false},
                        {std::numeric_limits<double>::quiet_NaN(), false}, {-1, false}, {0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ratio);
    // Clears the ratio an earlier case may have locked; otherwise a refused value would leave that
    // pair in place and look as if it had been applied.
    window_->unlockAspectRatio();
    lines_.clear();
    KezWindowProperty p = property(KezWindowProperty_AspectRatio);
    p.aspectRatio = c.ratio;
    apply(p);
    EXPECT_EQ(ratio() != std::make_pair(0u, 0u), c.applied);
    EXPECT_EQ(logged("Error: Couldn't change window aspect ratio to"), !c.applied);
    EXPECT_EQ(logged("since it's unrealistically narrow."), !c.applied);
  }
}

TEST_F(KezWindowState, ANullTitleGivesAnEmptyTitleAndTellsTheComposition) {
  KezWindowProperty p = property(KezWindowProperty_Title);
  // Null must not reach a std::string unchecked; it is taken as an empty title and still counts as
  // a change.
  p.title = nullptr;
  apply(p);
  EXPECT_EQ(window_->title(), "");
  EXPECT_EQ(gUpdatedCount.load(), 1);
}

TEST_F(KezWindowState, SizesInPixelsKeepTheTopEdge) {
  // At scale 2 the 800 x 600 pixels asked for become 400 x 300 points.
  window_->setBackingScaleFactor(2);
  window_->setBackingScaleFactorCached(2);
  KezPlatformRect before = window_->contentRectCached();
  KezWindowProperty p = property(KezWindowProperty_Size);
  p.unit = KezCoordinateUnit_Pixels;
  p.width = 800;
  p.height = 600;
  apply(p);
  KezPlatformRect after = window_->contentRectCached();
  EXPECT_EQ(after.width, 400);
  EXPECT_EQ(after.height, 300);
  // In y-up coordinates a kept top edge means that y moves when the height does: from y -868 with
  // height 768 to y -400 with height 300, both ending at -100.
  EXPECT_EQ(after.y + after.height, before.y + before.height);
  // A size given in pixels is remembered as such, so the window is marked to keep its pixels when
  // the scale changes.
  EXPECT_TRUE(window_->maintainsPixelSizeWhenBackingChanges());
  // A size property counts as the user's resize: both notifications.
  EXPECT_TRUE(window_->userResizedWindow());
  EXPECT_EQ(gUpdatedCount.load(), 1);
  EXPECT_EQ(gShowedCount.load(), 1);
}

TEST_F(KezWindowState, SizesOutOfRangeAreRefused) {
  // Zero, a negative side, and a single side that is far too large while the other is fine: one
  // bad side is enough to refuse the whole size.
  const KezInteger sizes[][2] = {{0, 0}, {-10, 100}, {100, 1000000}};
  for (const auto &size : sizes) {
    lines_.clear();
    KezPlatformRect before = window_->contentRectCached();
    KezWindowProperty p = property(KezWindowProperty_Size);
    p.width = size[0];
    p.height = size[1];
    apply(p);
    // A refused size leaves the frame exactly as it was and is not cut down to the nearest allowed
    // one, unlike the small positive sizes below.
    EXPECT_EQ(window_->contentRectCached(), before);
    EXPECT_TRUE(logged("Error: Couldn't change window size to " + std::to_string(size[0]) + "x" +
                       std::to_string(size[1]) + ": "));
  }
  // Small but positive sizes stop at the minimum.
  KezWindowProperty p = property(KezWindowProperty_Size);
  p.width = 2;
  p.height = 3;
  apply(p);
  // 2 x 3 is raised to 5 x 5: the minimum holds for width and height alike, and the asked
  // proportions are not kept.
  EXPECT_EQ(window_->contentRectCached().width, 5);
  EXPECT_EQ(window_->contentRectCached().height, 5);
}

TEST_F(KezWindowState, SizeAndPositionInFullScreenWaitForTheWindowedState) {
  window_->setFullScreen(true);
  EXPECT_TRUE(window_->isFullScreen());
  // Taken after entering full screen, since this is the frame that the two properties below must
  // not disturb.
  KezPlatformRect fullScreen = window_->contentRectCached();
  KezWindowProperty size = property(KezWindowProperty_Size);
  size.width = 640;
  size.height = 480;
  apply(size);
  KezWindowProperty position = property(KezWindowProperty_Position);
  position.left = 20;
  position.top = 30;
  apply(position);
  EXPECT_EQ(window_->contentRectCached(), fullScreen);
  // Leaving full screen applies both waiting properties, not just the last one: the size of 640 x
  // 480 and the position arrive together.
  window_->setFullScreen(false);
  EXPECT_FALSE(window_->isFullScreen());
  KezPlatformRect windowed = window_->contentRectCached();
  EXPECT_EQ(windowed.width, 640);
  EXPECT_EQ(windowed.height, 480);
  EXPECT_EQ(windowed.x, 20);
  // 30 points below the top of the (zero-height) first screen.
  EXPECT_EQ(windowed.y + windowed.height, -30);
}

TEST_F(KezWindowState, AspectRatioLock) {
  window_->setAspectRatio(0, 0);
  // Zeros are raised to the minimum of 5 before they are stored. Stored as (0, 0) they would read
  // as no lock.
  EXPECT_EQ(ratio(), std::make_pair(5u, 5u));
  EXPECT_EQ(window_->contentRectCached().width, 5);

  // The window takes the ratio's size, its top edge kept; the pair is compared, not the ratio.
  KezPlatformRect before = window_->contentRectCached();
  // No user resize has happened yet, so the window goes from 5 x 5 to the full 960 x 540, not to
  // the same shape at its old width.
  window_->setAspectRatio(960, 540);
  KezPlatformRect after = window_->contentRectCached();
  EXPECT_EQ(after.width, 960);
  EXPECT_EQ(after.height, 540);
  EXPECT_EQ(after.y + after.height, before.y + before.height);
  // A resize caused by the ratio doesn't count as the user's; if it did, the next ratio would keep
  // the width instead of taking the new size.
  EXPECT_FALSE(window_->userResizedWindow());
  int updated = gUpdatedCount;
  // The same pair again is ignored without a notification. 1920 x 1080 below is the same 16:9
  // shape but a different pair, so it is stored and reported.
  window_->setAspectRatio(960, 540);
  EXPECT_EQ(gUpdatedCount.load(), updated);
  window_->setAspectRatio(1920, 1080);
  EXPECT_EQ(ratio(), std::make_pair(1920u, 1080u));
  EXPECT_GT(gUpdatedCount.load(), updated);

  // After the user's resize the width stays.
  KezWindowProperty size = property(KezWindowProperty_Size);
  size.width = 400;
  size.height = 400;
  apply(size);
  window_->setAspectRatio(16, 9);
  EXPECT_EQ(window_->contentRectCached().width, 400);
  // With the width held at 400, the height follows from the ratio: 400 * 9 / 16 = 225.
  EXPECT_EQ(window_->contentRectCached().height, 225);

  // In full screen: no frame change, both notifications.
  window_->setFullScreen(true);
  KezPlatformRect fullScreen = window_->contentRectCached();
  gUpdatedCount = 0;
  gShowedCount = 0;
  window_->setAspectRatio(4, 3);
  EXPECT_EQ(window_->contentRectCached(), fullScreen);
  EXPECT_EQ(gUpdatedCount.load(), 1);
  EXPECT_EQ(gShowedCount.load(), 1);
  window_->setFullScreen(false);

  window_->unlockAspectRatio();
  EXPECT_EQ(ratio(), std::make_pair(0u, 0u));
}

TEST_F(KezWindowState, ResizesWaitForTheLeftButtonsRelease) {
  KezPlatformRect before = window_->contentRectCached();
  window_->platformLeftMouseButton(true);
  // While the button is down a resize is just remembered, and a later request replaces the earlier
  // one: the release gives 500 x 400, with no stop at 300 x 200.
  window_->scheduleResize(300, 200);
  window_->scheduleResize(500, 400);
  EXPECT_EQ(window_->contentRectCached(), before);
  window_->platformLeftMouseButton(false);
  EXPECT_EQ(window_->contentRectCached().width, 500);
  EXPECT_EQ(window_->contentRectCached().height, 400);
  // A release with nothing pending changes nothing.
  KezPlatformRect now = window_->contentRectCached();
  window_->platformLeftMouseButton(true);
  window_->platformLeftMouseButton(false);
  EXPECT_EQ(window_->contentRectCached(), now);
}

TEST_F(KezWindowState, NoTriggerAfterDisable) {
  // The title and the ratio below would otherwise each notify, so counts of 0 show the triggers
  // are gone. The fixture disables them again in TearDown, which is harmless.
  window_->disableTriggers();
  KezWindowProperty p = property(KezWindowProperty_Title);
  p.title = "Quiet";
  apply(p);
  window_->setAspectRatio(300, 200);
  EXPECT_EQ(gUpdatedCount.load(), 0);
  EXPECT_EQ(gShowedCount.load(), 0);
}

// --- Graphics view -----------------------------------------------------------------------------

std::vector<KezPoint2d> gTouches;
// Keeps just the latest list, cleared on each call. Kez lists count from 1, so the loop runs from
// 1 up to and including the count.
void onTouches(KezList_KezPoint2d list) {
  gTouches.clear();
  for (uint64_t i = 1; i <= KezListGetCount_KezPoint2d(list); ++i) gTouches.push_back(KezListGetValue_KezPoint2d(list, i));
}
std::vector<double> gZooms;
// Appends, so the test sees how often it was called as well as with what.
void onZoom(KezReal magnification) { gZooms.push_back(magnification); }
int gLeft = 0, gRight = 0;
void onLeft() { gLeft++; }
void onRight() { gRight++; }

TEST(KezGraphicsView, TriggerSetsTouchesMagnifyAndSwipe) {
  // The view is made without a window; triggers and gestures can be exercised through its methods
  // alone.
  KezGraphicsView view(nullptr);
  gTouches.clear();
  gZooms.clear();
  gLeft = gRight = 0;
  // Added twice with the same functions, then once with nulls: four distinct functions plus four
  // null entries make the 8 expected below. The nulls stay in the view while the gestures fire, so
  // they must be skipped when it calls its triggers.
  view.addTouchesMovedTrigger(onTouches, onZoom, onLeft, onRight);
  view.addTouchesMovedTrigger(onTouches, onZoom, onLeft, onRight);
  view.addTouchesMovedTrigger(nullptr, nullptr, nullptr, nullptr);
  // Trigger changes and gesture calls go through the main queue, so the queue is drained before a
  // count or a result is read.
  KezDispatch_drainMainQueue(0);
  EXPECT_EQ(view.triggerCount(), 8u);  // each function once, and the NULL ones

  // Fired with the right-hand touch first, to show that the list comes out from left to right.
  // Positions from 0 to 1 are mapped around the middle: x 0.25 becomes -0.5, x 0.75 becomes 0.5,
  // and y 0.5 becomes 0.
  const KezGraphicsViewTouch touches[] = {{0.75, 0.5, 100, 75}, {0.25, 0.5, 100, 75}};
  view.fireTouches(touches, 2);
  // A zero magnification is no gesture and is not passed on, so the only entry expected is -0.25,
  // once, although the trigger was added twice.
  view.magnify(0);
  view.magnify(-0.25);
  // Zero and NaN have no direction and call neither function. The sign decides, not the size: 1
  // gives one left swipe, -1 and -2 give two right ones.
  view.swipe(0);
  view.swipe(std::numeric_limits<double>::quiet_NaN());
  view.swipe(1);
  view.swipe(-1);
  view.swipe(-2);
  KezDispatch_drainMainQueue(0);
  ASSERT_EQ(gTouches.size(), 2u);
  EXPECT_FLOAT_EQ(gTouches[0].x, -0.5f);
  EXPECT_FLOAT_EQ(gTouches[0].y, 0);
  EXPECT_FLOAT_EQ(gTouches[1].x, 0.5f);
  EXPECT_EQ(gZooms, std::vector<double>{-0.25});
  EXPECT_EQ(gLeft, 1);
  EXPECT_EQ(gRight, 2);

  // One removal undoes the double add, as the functions were stored once, and the null entries are
  // removed by passing nulls again.
  view.removeTouchesMovedTrigger(onTouches, onZoom, onLeft, onRight);
  view.removeTouchesMovedTrigger(nullptr, nullptr, nullptr, nullptr);
  KezDispatch_drainMainQueue(0);
  EXPECT_EQ(view.triggerCount(), 0u);
}

// --- Graphics layer ----------------------------------------------------------------------------

TEST(KezGraphicsLayer, ViewportLetterboxesInFullScreen) {
  struct Case {
    double w, h;
    bool fullScreen;
    unsigned aw, ah;
    bool fixedSize;
    KezPlatformRect expected;
  };
  // The content rect the window had before full screen. It matters to the fixed-size row, which
  // centres it unscaled: (1440 - 1024) / 2 = 208 and (900 - 768) / 2 = 66.
  const KezPlatformRect windowed{0, 0, 1024, 768};
  // In full screen a locked ratio is fitted inside the layer. For 4:3 in 1440 x 900 the height
  // limits: 900 * 4 / 3 = 1200 wide, leaving 120 on either side. A ratio of 0:0 fills the layer, a
  // windowed layer ignores the ratio, and fractional sizes are cut down to whole ones, 1439.5 to
  // 1439.
  const Case cases[] = {
      {1440, 900, true, 4, 3, false, {120, 0, 1200, 900}},
      {1440, 900, true, 16, 9, false, {0, 46, 1440, 809}},
      {1440, 900, true, 0, 0, false, {0, 0, 1440, 900}},
      {1440, 900, false, 4, 3, false, {0, 0, 1440, 900}},
      {1439.5, 899.5, false, 0, 0, false, {0, 0, 1439, 899}},
      {1440, 900, true, 4, 3, true, {208, 66, 1024, 768}},
      {1920, 1080, true, 4, 3, false, {240, 0, 1440, 1080}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.aw << ":" << c.ah);
    KezPlatformRect v = KezGraphicsLayer_computeViewport(c.w, c.h, c.fullScreen, c.aw, c.ah, c.fixedSize, windowed);
    EXPECT_EQ(v.x, c.expected.x);
    EXPECT_EQ(v.y, c.expected.y);
    EXPECT_EQ(v.width, c.expected.width);
    EXPECT_EQ(v.height, c.expected.height);
  }
}

TEST(KezGraphicsLayer, RedrawRequestsCoalesceUntilAFrameIsDrawn) {
  // Holds the time of the last request that was let through. A refused request must not move it:
  // 10.41 passes because it is over 0.4 s after 10.0, though just 0.02 s after the refusal at
  // 10.39.
  std::atomic<double> scheduled{10.0};  // made at t = 10
  EXPECT_FALSE(KezGraphicsLayer_passRedrawGate(10.1, scheduled));
  EXPECT_FALSE(KezGraphicsLayer_passRedrawGate(10.39, scheduled));
  EXPECT_TRUE(KezGraphicsLayer_passRedrawGate(10.41, scheduled));
  // The pass at 10.41 has stored its own time, so a request 0.1 s later is refused again.
  EXPECT_FALSE(KezGraphicsLayer_passRedrawGate(10.51, scheduled));
  // Minus infinity makes the next request look endlessly late, so it passes at once; that pass
  // stores its time and the gate closes again for 10.53.
  scheduled = -std::numeric_limits<double>::infinity();  // a frame was drawn
  EXPECT_TRUE(KezGraphicsLayer_passRedrawGate(10.52, scheduled));
  EXPECT_FALSE(KezGraphicsLayer_passRedrawGate(10.53, scheduled));
}

// --- Display refresh ---------------------------------------------------------------------------

std::vector<double> gSeconds;
void recordSeconds(KezReal seconds) { gSeconds.push_back(seconds); }
std::vector<std::pair<void *, double>> gWithContext;
void recordWithContext(void *context, KezReal seconds) { gWithContext.push_back({context, seconds}); }

TEST(KezDisplayRefresh, DisableWithoutARunningThreadReturnsAtOnce) {
  KezDisplayRefresh refresh = KezDisplayRefresh_make(nullptr);
  KezRetain(refresh);
  gSeconds.clear();
  // Disabling before anything was enabled must return instead of waiting for a thread that was
  // never started.
  KezDisplayRefresh_disableTriggers(refresh);
  // No triggers stored: a refresh calls nothing.
  KezDisplayRefresh_displayLinkCallback(refresh, 5000000000LL, 1000000000);
  EXPECT_TRUE(gSeconds.empty());
  KezDisplayRefresh_enableTriggers(refresh, recordSeconds, nullptr);
  KezDisplayRefresh_disableTriggers(refresh);
  KezDisplayRefresh_disableTriggers(refresh);  // a second disable
  // Counted after the disables, not assumed to be zero: the driver may have fired between enabling
  // and disabling. What matters is that the count no longer grows.
  size_t calls = gSeconds.size();
  // Called by hand, to act as a refresh that arrives after the driver was stopped.
  KezDisplayRefresh_displayLinkCallback(refresh, 6000000000LL, 1000000000);  // a refresh after the stop
  EXPECT_EQ(gSeconds.size(), calls);
  KezRelease(refresh);
}

std::atomic<int> gTicks{0};
std::atomic<double> gLastSeconds{-1};
std::atomic<bool> gFirstWasZero{false};
// Runs on the driver's thread, hence the atomics. fetch_add returns the count before the call, so
// one call alone sees 0 and notes whether the seconds began at zero.
void countTick(KezReal seconds) {
  if (gTicks.fetch_add(1) == 0) gFirstWasZero = seconds == 0;
  gLastSeconds = seconds;
}

// Waits (up to 10 s, for a loaded machine) until the driver has ticked at least `count` times.
bool waitForTicks(int count) {
  // 2000 polls of 5 ms make the 10 s; the loop ends as soon as the count is reached. The counter
  // is read once more for the result, so a tick during the last sleep still counts.
  for (int i = 0; i < 2000 && gTicks.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return gTicks.load() >= count;
}

// Records first and counts second: once waitForTicks sees a count of 2, both entries are in the
// vector.
void countTickWithContext(void *context, KezReal seconds) {
  recordWithContext(context, seconds);
  gTicks.fetch_add(1);
}

// Sets the refresh rate through the environment before a driver is made: 200 a second, a period of
// 5 ms. TearDown removes the variable so that later tests don't inherit the rate.
class KezDisplayRefreshThread : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KEZ_DISPLAY_REFRESH_HZ", "200", 1);
    gTicks = 0;
    gLastSeconds = -1;
  }
  void TearDown() override { unsetenv("KEZ_DISPLAY_REFRESH_HZ"); }
};

TEST_F(KezDisplayRefreshThread, TicksAtTheAskedRateAndStopsWhenDisabled) {
  EXPECT_DOUBLE_EQ(KezDisplayRefresh_getRefreshRate(), 200);
  KezDisplayRefresh refresh = KezDisplayRefresh_make(nullptr);
  KezRetain(refresh);
  KezDisplayRefresh_enableTriggers(refresh, countTick, nullptr);
  EXPECT_TRUE(KezDisplayRefresh_isRunning(refresh));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  KezDisplayRefresh_disableTriggers(refresh);
  EXPECT_FALSE(KezDisplayRefresh_isRunning(refresh));
  // Read after the disable has returned. From then on the driver must not call the trigger, which
  // the check after the 50 ms sleep confirms.
  int ticks = gTicks;
  double seconds = gLastSeconds;
  EXPECT_TRUE(gFirstWasZero.load());
  // The seconds passed tell the rate: whole periods after the first, ticks - 1 of them unless a
  // stall on a loaded machine made the driver skip some (it keeps to the grid without a burst).
  const double periods = seconds * 200.0;
  // The seconds must be a whole multiple of the 5 ms period: the driver reports a time on its
  // grid, not the moment at which its thread woke.
  EXPECT_NEAR(periods, std::round(periods), 1e-6);
  EXPECT_GE(periods, ticks - 1 - 1e-6);
  EXPECT_GE(periods, 190);  // a second at least passed between enable and disable
  EXPECT_LE(periods, 300);
  // One refresh at 0 and 200 more in a second make 201. The lower limit of 100 leaves room for
  // refreshes skipped in a stall.
  EXPECT_LE(ticks, 201);
  EXPECT_GE(ticks, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gTicks.load(), ticks);  // nothing after disable

  // Enabled again, the seconds go on from the very first refresh.
  KezDisplayRefresh_enableTriggers(refresh, countTick, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  KezDisplayRefresh_enableTriggers(refresh, countTick, nullptr);  // enable while running restarts it
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  KezDisplayRefresh_disableTriggers(refresh);
  // About 150 ms pass with the driver enabled again, across a restart. Had the seconds started
  // over from zero, they would be below the second already reached.
  EXPECT_GT(gLastSeconds.load(), seconds + 0.1);
  KezRelease(refresh);
}

// A stop does not wait for the next refresh: at one every 50 s the thread is woken at once.
TEST_F(KezDisplayRefreshThread, DisableWakesASlowDriverAtOnce) {
  // Replaces the fixture's 200 before the driver is made; 1 / 0.02 gives the 50 s period. TearDown
  // removes the variable all the same.
  setenv("KEZ_DISPLAY_REFRESH_HZ", "0.02", 1);
  KezDisplayRefresh refresh = KezDisplayRefresh_make(nullptr);
  KezRetain(refresh);
  KezDisplayRefresh_enableTriggers(refresh, countTick, nullptr);
  // The timing below begins only after the first refresh, when the driver has its long wait ahead
  // of it.
  ASSERT_TRUE(waitForTicks(1));  // the first refresh comes at once; the next would in 50 s
  auto start = std::chrono::steady_clock::now();
  KezDisplayRefresh_disableTriggers(refresh);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(KezDisplayRefresh_isRunning(refresh));
  // The limit is generous for a loaded machine, yet far below the 50 s that waiting for the next
  // refresh would take.
  EXPECT_LT(seconds, 10.0) << "the stop waited for the next refresh";
  EXPECT_EQ(gTicks.load(), 1);  // the wake-up fires no refresh
  KezRelease(refresh);
}

TEST_F(KezDisplayRefreshThread, TheContextTriggerGetsTheContext) {
  int context = 0;
  gWithContext.clear();
  KezDisplayRefresh refresh = KezDisplayRefresh_make(&context);
  KezRetain(refresh);
  // Just the trigger with a context is given; the plain one is null and must be skipped.
  KezDisplayRefresh_enableTriggers(refresh, nullptr, countTickWithContext);
  EXPECT_TRUE(waitForTicks(2));
  // Stopped before the vector is read, because the driver's thread appends to it without a lock.
  KezDisplayRefresh_disableTriggers(refresh);
  ASSERT_GE(gWithContext.size(), 2u);
  EXPECT_EQ(gWithContext[0].first, &context);
  EXPECT_EQ(gWithContext[0].second, 0);
  // One period later, or a whole number of them after a stall on a loaded machine.
  const double periods = gWithContext[1].second * 200.0;
  EXPECT_GE(periods, 1 - 1e-9);
  EXPECT_NEAR(periods, std::round(periods), 1e-6);
  KezRelease(refresh);
}

TEST_F(KezDisplayRefreshThread, ReleasingARunningDriverStopsIt) {
  KezDisplayRefresh refresh = KezDisplayRefresh_make(nullptr);
  KezRetain(refresh);
  KezDisplayRefresh_enableTriggers(refresh, countTick, nullptr);
  EXPECT_TRUE(waitForTicks(2));
  // Released without a disable: giving up the test's reference has to stop the thread by itself.
  // The count is read after the release, so a later tick would show.
  KezRelease(refresh);
  int ticks = gTicks;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gTicks.load(), ticks);
}

// The plain trigger gets no context, so it finds its driver through this global, which must be set
// before the triggers are enabled.
KezDisplayRefresh gSelfStopping = nullptr;
// Disables from the driver's own thread, where waiting for that thread to end would wait for
// itself. The tick is counted first, so the test sees it even while the disable is still running.
void disableFromInside(KezReal) {
  gTicks.fetch_add(1);
  KezDisplayRefresh_disableTriggers(gSelfStopping);
}

TEST_F(KezDisplayRefreshThread, DisableFromItsOwnTriggerDoesNotHang) {
  gSelfStopping = KezDisplayRefresh_make(nullptr);
  KezRetain(gSelfStopping);
  KezDisplayRefresh_enableTriggers(gSelfStopping, disableFromInside, nullptr);
  EXPECT_TRUE(waitForTicks(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Exactly one: disabling from inside the trigger also prevents the next refresh, though 50 ms
  // would have room for ten.
  EXPECT_EQ(gTicks.load(), 1);
  KezDisplayRefresh_disableTriggers(gSelfStopping);
  KezRelease(gSelfStopping);
}

TEST_F(KezDisplayRefreshThread, ARateThatIsNoNumberFallsBack) {
  setenv("KEZ_DISPLAY_REFRESH_HZ", "fast", 1);
  double rate = KezDisplayRefresh_getRefreshRate();
  EXPECT_GT(rate, 0);
  // Shows that the rate is read from the environment again and not kept from the 200 the fixture
  // set. The fallback itself depends on the machine, so it is only required to be positive, here
  // and for the negative rate below.
  EXPECT_NE(rate, 200);
  setenv("KEZ_DISPLAY_REFRESH_HZ", "-5", 1);
  EXPECT_GT(KezDisplayRefresh_getRefreshRate(), 0);
}

// --- Node classes ------------------------------------------------------------------------------

TEST(KezWindowNodes, SizeAppendsASizeProperty) {
  KezWindowDescription out = nullptr;
  // A null description is taken as an empty list, so the result holds the size property alone.
  kez_window_size2__nodeEvent(nullptr, 1024, 768, KezCoordinateUnit_Points, &out);
  KezWindowDescription_retain(out);
  ASSERT_EQ(KezListGetCount_KezWindowProperty(out), 1u);
  KezWindowProperty size = KezListGetValue_KezWindowProperty(out, 1);
  EXPECT_EQ(size.type, KezWindowProperty_Size);
  EXPECT_EQ(size.unit, KezCoordinateUnit_Points);
  EXPECT_EQ(size.width, 1024);
  EXPECT_EQ(size.height, 768);

  KezWindowDescription titled = KezWindowDescription_makeFromString("[{\"title\": \"A\"}]");
  KezWindowDescription_retain(titled);
  KezWindowDescription out2 = nullptr;
  kez_window_size2__nodeEvent(titled, 640, 480, KezCoordinateUnit_Pixels, &out2);
  KezWindowDescription_retain(out2);
  // The description passed in must stay as it was, since other nodes may hold it: the node returns
  // a new list with the size after the properties already there.
  EXPECT_EQ(KezListGetCount_KezWindowProperty(titled), 1u);
  ASSERT_EQ(KezListGetCount_KezWindowProperty(out2), 2u);
  EXPECT_EQ(KezListGetValue_KezWindowProperty(out2, 1).type, KezWindowProperty_Title);
  EXPECT_EQ(KezListGetValue_KezWindowProperty(out2, 2).type, KezWindowProperty_Size);
  EXPECT_EQ(KezListGetValue_KezWindowProperty(out2, 2).unit, KezCoordinateUnit_Pixels);
  KezWindowDescription_release(out2);
  KezWindowDescription_release(titled);
  KezWindowDescription_release(out);
}

// What one event of the dimensions node wrote. The flags stand in the order top left, bottom
// right, width, height, aspect ratio, and start false, so a true one was set by the node.
struct DimensionsOutput {
  KezPoint2d topLeft{0, 0}, bottomRight{0, 0};
  KezReal width = 0, height = 0, aspectRatio = 0;
  bool events[5] = {false, false, false, false, false};
  bool any() const { return events[0] || events[1] || events[2] || events[3] || events[4]; }
  bool all() const { return events[0] && events[1] && events[2] && events[3] && events[4]; }
};

// Sends one event, with the window port marked as firing and the unit port not. A changed unit is
// therefore noticed from its value against the state in the cell, not from its event flag.
DimensionsOutput runDimensions(void **cell, KezRenderedLayers window, KezCoordinateUnit unit) {
  DimensionsOutput o;
  kez_window_get_dimensions3__nodeInstanceEvent(cell, window, true, unit, false, &o.topLeft, &o.events[0],
                                                &o.bottomRight, &o.events[1], &o.width, &o.events[2], &o.height,
                                                &o.events[3], &o.aspectRatio, &o.events[4]);
  return o;
}

TEST(KezWindowNodes, DimensionsInEachUnit) {
  struct Case {
    KezCoordinateUnit unit;
    double width, height;
    KezPoint2d topLeft, bottomRight;
  };
  // All rows describe the same window, 1024 x 768 points at (100, 50) with scale 2. In pixels
  // everything doubles, so the bottom right is 200 + 2048 = 2248 and 100 + 1536 = 1636. In Kez
  // coordinates the width is 2 and the height 2 * 768 / 1024 = 1.5, centred on the origin with y
  // upwards, so the window's position drops out.
  const Case cases[] = {
      {KezCoordinateUnit_Pixels, 2048, 1536, {200, 100}, {2248, 1636}},
      {KezCoordinateUnit_Points, 1024, 768, {100, 50}, {1124, 818}},
      {KezCoordinateUnit_Kez, 2, 1.5, {-1, 0.75}, {1, -0.75}},
  };
  KezGraphicsWindow *window = makeWindow(contentAt(100, 50, 1024, 768), 2);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unit);
    // A new instance for each unit, so that the result can't depend on what an earlier case left
    // in the cell.
    void *cell = kez_window_get_dimensions3__nodeInstanceInit();
    KezRetain(cell);
    KezRenderedLayers incoming = KezRenderedLayers_makeEmpty();
    KezRenderedLayers_retain(incoming);
    KezRenderedLayers_setWindow(incoming, window);
    DimensionsOutput o = runDimensions(&cell, incoming, c.unit);
    EXPECT_TRUE(o.all());
    EXPECT_DOUBLE_EQ(o.width, c.width);
    EXPECT_DOUBLE_EQ(o.height, c.height);
    EXPECT_DOUBLE_EQ(o.aspectRatio, 4.0 / 3.0);
    EXPECT_FLOAT_EQ(o.topLeft.x, c.topLeft.x);
    EXPECT_FLOAT_EQ(o.topLeft.y, c.topLeft.y);
    EXPECT_FLOAT_EQ(o.bottomRight.x, c.bottomRight.x);
    EXPECT_FLOAT_EQ(o.bottomRight.y, c.bottomRight.y);
    KezRenderedLayers_release(incoming);
    // The fini function ends the instance's state first; the release then gives back the cell's
    // own memory.
    kez_window_get_dimensions3__nodeInstanceFini(&cell);
    KezRelease(cell);
  }
  KezRelease(window);
}

TEST(KezWindowNodes, DimensionsOnlyWhenSomethingChanged) {
  void *cell = kez_window_get_dimensions3__nodeInstanceInit();
  KezRetain(cell);
  // Nothing known yet: nothing written.
  KezRenderedLayers bare = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(bare);
  DimensionsOutput o = runDimensions(&cell, bare, KezCoordinateUnit_Pixels);
  EXPECT_FALSE(o.any());
  // Still the struct's initial 0: without a known window the node leaves the values alone, not
  // just the flags.
  EXPECT_EQ(o.width, 0);

  KezGraphicsWindow *window = makeWindow(contentAt(100, 50, 1024, 768), 2);
  KezRenderedLayers incoming = KezRenderedLayers_makeEmpty();
  KezRenderedLayers_retain(incoming);
  KezRenderedLayers_setWindow(incoming, window);
  // The first event with a window sends everything. Repeating it sends nothing, and neither does a
  // record without a window, since the instance keeps the one it knows.
  EXPECT_TRUE(runDimensions(&cell, incoming, KezCoordinateUnit_Pixels).all());
  EXPECT_FALSE(runDimensions(&cell, incoming, KezCoordinateUnit_Pixels).any());
  EXPECT_FALSE(runDimensions(&cell, bare, KezCoordinateUnit_Pixels).any());
  // A unit change alone recomputes.
  o = runDimensions(&cell, bare, KezCoordinateUnit_Points);
  EXPECT_TRUE(o.all());
  // The same kept window now reads 1024 points where the pixels were 2048.
  EXPECT_DOUBLE_EQ(o.width, 1024);
  // A move without a resize: all five again.
  window->setContentRectCached(contentAt(300, 50, 1024, 768));
  // The move is found on the kept window although the incoming record names none.
  o = runDimensions(&cell, bare, KezCoordinateUnit_Points);
  EXPECT_TRUE(o.all());
  EXPECT_FLOAT_EQ(o.topLeft.x, 300);

  KezRenderedLayers_release(incoming);
  KezRenderedLayers_release(bare);
  kez_window_get_dimensions3__nodeInstanceFini(&cell);
  KezRelease(cell);
  KezRelease(window);
}

TEST(KezWindowNodes, RenderImageToWindowWithoutADisplay) {
  // The unit tests run without an X display: no window opens, and the instance still goes away.
  void *cell = kez_image_render_window2__nodeInstanceInit();
  // Making the instance must succeed even where no window can open.
  ASSERT_NE(cell, nullptr);
  KezRetain(cell);
  kez_image_render_window2__nodeInstanceFini(&cell);
  KezRelease(cell);
}

}  // namespace

// Exists for its side effect: the initialiser runs during static initialisation, before main and
// so before the first test could look at DISPLAY. The value itself means nothing.
int kezWindowUnitTestsHeadless = [] {
  // The unit label runs without an X display, whatever the environment has.
  unsetenv("DISPLAY");
  return 0;
}();

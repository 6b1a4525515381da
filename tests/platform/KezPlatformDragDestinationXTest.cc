// File drags onto the output window on an X server: a real XDND source on a connection of its own
// drags over the window while the main thread turns the event loop, and the source checks the
// answers (XdndStatus, XdndFinished) while the window's drag triggers record what they got.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <stdlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezApp.h"
#include "KezDragEvent.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezDragTestSupport.h"
#include "KezList_KezUrl.h"
#include "KezLogCapture.h"
#include "KezPlatformDragDestination.h"
#include "KezWindow.h"
#include "KezWindowReference.h"
#include "KezWindowTestSupport.h"
#include "KezXdndSource.h"

namespace {

// The drag tests never look at the picture, so one plain clear is enough to give the window a
// frame.
struct Renderer : KezWindowTestRenderer<Renderer> {
  void paint(unsigned, unsigned) {
    glClearColor(0.1f, 0.3f, 0.2f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

// One trigger call copied into plain values, so that a test can compare it after the callback has
// returned.
struct Fired {
  std::string kind;
  float x, y;
  std::vector<std::string> urls;
};
// Guards `fired`: the trigger callbacks append to it, and the tests clear it and take copies of
// it.
std::mutex firedMutex;
std::vector<Fired> fired;

void record(const char *kind, KezDragEvent event) {
  Fired f{kind, event.position.x, event.position.y, {}};
  // List indices start at 1, hence the inclusive upper bound. The whole entry is built before the
  // lock is taken, so only the append happens under it.
  for (uint64_t i = 1; i <= KezListGetCount_KezUrl(event.urls); ++i) f.urls.push_back(KezListGetValue_KezUrl(event.urls, i));
  std::lock_guard<std::mutex> lock(firedMutex);
  fired.push_back(f);
}
void onEntered(KezDragEvent e) { record("entered", e); }
void onMoved(KezDragEvent e) { record("moved", e); }
void onCompleted(KezDragEvent e) { record("completed", e); }
void onExited(KezDragEvent e) { record("exited", e); }

void clearFired() {
  std::lock_guard<std::mutex> lock(firedMutex);
  fired.clear();
}

// Returns a copy made under the lock, so the caller can walk through it while further events are
// recorded.
std::vector<Fired> firedSoFar() {
  std::lock_guard<std::mutex> lock(firedMutex);
  return fired;
}

/// A uri-list of that many bytes: one file, then comment lines to fill it up.
std::string uriListOfSize(size_t bytes, const std::string &firstLine = "file:///tmp/kez-big\r\n") {
  // The result is exactly `bytes` long, unless `firstLine` is already longer, in which case it
  // comes back unchanged. For 300000 bytes the 21-byte default line leaves 299979, which become
  // 299 comment lines of 1000 bytes and one of 979.
  std::string text = firstLine;
  while (text.size() < bytes) {
    size_t n = std::min<size_t>(bytes - text.size(), 1000);
    // A comment line needs "#" and a newline, and with one byte left n - 2 would wrap around to a
    // huge length. A rest of one or two bytes is therefore filled with bare newlines.
    if (n < 3) {
      text.append(n, '\n');
      break;
    }
    text += "#" + std::string(n - 2, 'x') + "\n";
  }
  return text;
}

// Covers an escaped space, an empty host and the host "localhost". kThreePaths holds the same
// three files as decoded paths, so the two must be changed together.
const char kThreeFiles[] = "file:///tmp/kez%20drop/b.txt\r\nfile:///tmp/a.txt\r\nfile://localhost/tmp/c\r\n";
const std::vector<std::string> kThreePaths = {"/tmp/kez drop/b.txt", "/tmp/a.txt", "/tmp/c"};

// Gives each test one window that is already drawn and can be found by a drag source. The window
// belongs to the main thread, which turns the event loop, while the source's script runs on a
// second thread through drive().
class DragDestinationTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    KezApp_init(true);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    clearFired();
    // The window is given the address of renderer_, so it has to be closed before the fixture is
    // destroyed; TearDown does that.
    window_ = static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(Renderer::init, Renderer::updateBacking,
                                                                     Renderer::resize, Renderer::draw, &renderer_));
    ASSERT_NE(window_, nullptr);
    KezRetain(window_);
    // Drawn once, as a user sees it before dragging onto it.
    ASSERT_TRUE(KezWindowTest_presentFrame(window_));
    Display *display = glfwGetX11Display();
    // Needed by rootPoint to turn y-up coordinates into X's rows, which count down from the top of
    // the screen.
    screenHeight_ = DisplayHeight(display, DefaultScreen(display));
    // Read once: every root coordinate computed later relies on the window staying where it is
    // now.
    content_ = window_->contentRect();
    // Wait until a source finds the window under its centre.
    KezXdndSource probe({"text/uri-list"}, "");
    ASSERT_TRUE(probe.isOpen());
    int x = 0, y = 0;
    rootPoint(content_.width / 2, content_.height / 2, &x, &y);
    // Showing a window on X is asynchronous, so the first attempts may find nothing or another
    // window at that point. Both conditions must hold before a test may start its drag.
    ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
      return probe.aimAt(x, y) && probe.target() == window_->platform()->x11Window();
    }));
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that skipped or failed, when window_ may still be null. The
    // triggers go first because removing them needs the window.
    if (triggersAdded_) removeTriggers();
    if (window_) {
      EXPECT_TRUE(KezWindowTest_close(window_));
    }
  }
  void addTriggers() {
    KezWindowReference_addDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
    triggersAdded_ = true;
  }
  void removeTriggers() {
    // Names the same four functions that addTriggers registered. The flag then keeps TearDown from
    // removing them a second time.
    KezWindowReference_removeDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
    triggersAdded_ = false;
  }
  /// The root pixel of a point in the window's base coordinates (points, y up; scale 1).
  void rootPoint(double x, double y, int *rootX, int *rootY) const {
    *rootX = (int)(content_.x + x);
    *rootY = (int)(screenHeight_ - content_.y - y);
  }
  /// Runs the source's script on a thread of its own while the event loop turns.
  void drive(const std::function<void()> &script) {
    // The script blocks while it waits for the window's answers, and those only come while this
    // thread turns the event loop; run on one thread, the two would wait for each other.
    std::atomic<bool> done{false};
    std::thread thread([&] {
      script();
      done = true;
    });
    bool finished = KezWindowTest_pumpUntil([&] { return done.load(); }, 60);
    // Joined even if the pump gave up, because the thread still refers to `done` and `script` in
    // this frame. The join also makes it correct for callers to read what the script wrote into
    // their plain variables without a lock.
    thread.join();
    EXPECT_TRUE(finished);
  }
  /// Drags from the source onto the window's centre and drops it there while the event loop
  /// turns: the answers to its position and to its drop (not received when the source found no
  /// window there).
  std::pair<KezXdndSource::Answer, KezXdndSource::Answer> dropOnCentre(KezXdndSource &source) {
    int x = 0, y = 0;
    rootPoint(content_.width / 2, content_.height / 2, &x, &y);
    KezXdndSource::Answer status, dropped;
    if (!source.aimAt(x, y)) {
      ADD_FAILURE() << "the source found no window under the centre";
      return {status, dropped};
    }
    drive([&] {
      source.enter();
      status = source.position(x, y);
      dropped = source.drop();
    });
    return {status, dropped};
  }
  /// A plain drag of three files from a new source, dropped on the window's centre; the
  /// answers to its position and drop.
  std::pair<bool, bool> dragThreeFiles() {
    // Call this from inside drive(): it waits for the window's answers itself but does not turn
    // the event loop.
    KezXdndSource source({"text/uri-list"}, kThreeFiles);
    int x = 0, y = 0;
    rootPoint(content_.width / 2, content_.height / 2, &x, &y);
    if (!source.aimAt(x, y)) return {false, false};
    source.enter();
    bool position = source.position(x, y).accepted;
    return {position, source.drop().accepted};
  }

  Renderer renderer_;
  KezGraphicsWindow *window_ = nullptr;
  KezPlatformRect content_;
  int screenHeight_ = 0;
  bool triggersAdded_ = false;
};

TEST_F(DragDestinationTest, WithoutTriggersEveryDragIsRefusedAndItsDataNeverAsked) {
  KezXdndSource source({"text/uri-list"}, kThreeFiles);
  int x = 0, y = 0;
  rootPoint(content_.width / 2, content_.height / 2, &x, &y);
  ASSERT_TRUE(source.aimAt(x, y));
  // An XDND target may name another window, through its XdndProxy property, that takes the
  // messages in its place. The two ids differ only when the output window does so.
  EXPECT_NE(source.messageWindow(), source.target()) << "the window names a proxy";
  KezXdndSource::Answer first, second, dropped;
  drive([&] {
    source.enter();
    first = source.position(x, y);
    second = source.position(x + 5, y + 5);
    dropped = source.drop();
  });
  // Both positions must be answered, so the refusal of the first does not silence the window for
  // the rest of the drag.
  for (const KezXdndSource::Answer &status : {first, second}) {
    ASSERT_TRUE(status.received);
    EXPECT_FALSE(status.accepted);
    EXPECT_EQ(status.action, (Atom)None);
  }
  // A refused drop still has to be answered, or the source would be left waiting for the end of
  // its drag.
  ASSERT_TRUE(dropped.received);
  EXPECT_FALSE(dropped.accepted);
  EXPECT_EQ(source.selectionRequests(), 0);
  EXPECT_TRUE(firedSoFar().empty());
}

TEST_F(DragDestinationTest, ADragWithoutAUriListIsRefusedWithoutAskingForData) {
  addTriggers();
  struct Row {
    const char *name;
    std::vector<std::string> types;
    bool accepted;
  };
  // An XdndEnter message has room for three types; a source with more lists them all in its
  // XdndTypeList property. The two rows of four types take that path, and in the last one the
  // uri-list is visible only there.
  const Row rows[] = {
      {"text only", {"text/plain;charset=utf-8", "UTF8_STRING"}, false},
      {"an image, through the type list", {"image/png", "image/jpeg", "image/bmp", "image/tiff"}, false},
      {"a uri-list fourth in the type list", {"text/plain", "UTF8_STRING", "STRING", "text/uri-list"}, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    clearFired();
    KezXdndSource source(row.types, kThreeFiles);
    auto [status, dropped] = dropOnCentre(source);
    ASSERT_TRUE(status.received);
    EXPECT_EQ(status.accepted, row.accepted);
    ASSERT_TRUE(dropped.received);
    EXPECT_EQ(dropped.accepted, row.accepted);
    EXPECT_EQ(source.selectionRequests(), row.accepted ? 1 : 0);
    // An accepted drag with a single position records "entered" and "completed" but no "moved".
    EXPECT_EQ(firedSoFar().size(), row.accepted ? 2u : 0u);
  }
}

TEST_F(DragDestinationTest, EnterMovesDropAndExitFireTheirTriggersUntilTheyAreRemoved) {
  addTriggers();
  // Kez x runs from -1 to 1 across the width and y uses the same unit, so it ends at plus and
  // minus height / width: 0.75 for a window of 800 by 600.
  const double w = content_.width, h = content_.height, aspect = h / w;
  // Window points (y up) and the Kez coordinates they have: the centre and two corners.
  struct Point {
    double x, y;
    float kezX, kezY;
  };
  // The corners are pixels inside the content, y = 1 being its lowest row and w - 1 its last
  // column, and they are expected to reach the full ends of the coordinate range.
  const Point points[] = {{w / 2, h / 2, 0, 0}, {0, 1, -1, (float)-aspect}, {w - 1, h, 1, (float)aspect}};
  int rx[3], ry[3];
  for (int i = 0; i < 3; ++i) rootPoint(points[i].x, points[i].y, &rx[i], &ry[i]);

  KezXdndSource source({"text/uri-list"}, kThreeFiles);
  ASSERT_TRUE(source.aimAt(rx[0], ry[0]));
  Atom copy = source.atom("XdndActionCopy");
  std::vector<KezXdndSource::Answer> statuses;
  KezXdndSource::Answer dropped;
  drive([&] {
    source.enter();
    for (int i = 0; i < 3; ++i) statuses.push_back(source.position(rx[i], ry[i]));
    dropped = source.drop();
  });
  for (const KezXdndSource::Answer &status : statuses) {
    ASSERT_TRUE(status.received);
    EXPECT_TRUE(status.accepted);
    EXPECT_EQ(status.action, copy);
  }
  ASSERT_TRUE(dropped.received);
  EXPECT_TRUE(dropped.accepted);
  EXPECT_EQ(dropped.action, copy);
  EXPECT_EQ(source.selectionRequests(), 1) << "the list is read once per drag";
  std::vector<Fired> got = firedSoFar();
  const char *kinds[] = {"entered", "moved", "moved", "completed"};
  // Index into `points` for each event. The first position fires "entered" instead of "moved", and
  // "completed" repeats point 2 because an XdndDrop message carries no coordinates.
  const int at[] = {0, 1, 2, 2};
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, kinds[i]);
    EXPECT_NEAR(got[i].x, points[at[i]].kezX, 1e-3);
    EXPECT_NEAR(got[i].y, points[at[i]].kezY, 1e-3);
    EXPECT_EQ(got[i].urls, KezDragTest_normalised(kThreePaths));
  }

  // A drag that leaves: exited, at the last position.
  {
    std::lock_guard<std::mutex> lock(firedMutex);
    fired.clear();
  }
  KezXdndSource leaving({"text/uri-list"}, kThreeFiles);
  ASSERT_TRUE(leaving.aimAt(rx[0], ry[0]));
  drive([&] {
    leaving.enter();
    leaving.position(rx[0], ry[0]);
    leaving.position(rx[1], ry[1]);
    leaving.leave();
  });
  // XdndLeave is never answered, so the script can end before the window has handled it. The loop
  // is turned further until the third event arrives.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return firedSoFar().size() >= 3; }));
  got = firedSoFar();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].kind, "exited");
  EXPECT_NEAR(got[2].x, points[1].kezX, 1e-3);
  EXPECT_NEAR(got[2].y, points[1].kezY, 1e-3);
  EXPECT_EQ(got[2].urls, KezDragTest_normalised(kThreePaths));

  // Without the triggers, refused again.
  removeTriggers();
  {
    std::lock_guard<std::mutex> lock(firedMutex);
    fired.clear();
  }
  std::pair<bool, bool> answers;
  // The same window accepted this very drag while the triggers were there, so a refusal now can
  // only come from their removal.
  drive([&] { answers = dragThreeFiles(); });
  EXPECT_FALSE(answers.first);
  EXPECT_FALSE(answers.second);
  EXPECT_TRUE(firedSoFar().empty());
}

TEST_F(DragDestinationTest, HostileOrBrokenSourcesAreRefusedAndTheWindowKeepsWorking) {
  addTriggers();
  using Serve = KezXdndSource::Serve;
  const size_t limit = KezPlatformDragDestination::kSelectionMaxBytes;
  struct Row {
    const char *name;
    Serve serve;
    std::string data;
    bool accepted;
    const char *error;  // the "Error:" line's reason, or NULL for none
  };
  // The sizes sit at the limit, one byte above it and well above it, both in one piece and
  // incrementally. Lists without a usable file are refused without an error line. The junk is
  // given an explicit length because a string made from a C literal would end at its leading zero
  // byte.
  const Row rows[] = {
      {"never answers", Serve::Silent, kThreeFiles, false, "within 2 s"},
      {"refuses", Serve::Refuse, kThreeFiles, false, "refused to hand over"},
      {"exactly 1 MB", Serve::Data, uriListOfSize(limit), true, nullptr},
      {"1 MB and a byte", Serve::Data, uriListOfSize(limit + 1), false, "larger than 1 MB"},
      {"1.5 MB in pieces", Serve::Incremental, uriListOfSize(limit * 3 / 2), false, "larger than 1 MB"},
      {"300 kB in pieces", Serve::Incremental, uriListOfSize(300000), true, nullptr},
      {"only malformed or foreign URIs", Serve::Data,
       "file:relative\r\nfile:///bad%zz\r\nfile:///nul%00\r\nhttp://example.invalid/\r\nfile://elsewhere/x\r\n",
       false, nullptr},
      {"binary junk", Serve::Data, std::string("\x00\xff\x01\r\n\x80garbage", 12), false, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    clearFired();
    // Created anew for each row, so the counts below cover this row's messages alone.
    KezLogCapture log;
    KezXdndSource source({"text/uri-list"}, row.data, row.serve);
    auto [status, dropped] = dropOnCentre(source);
    // Even the source that never hands over its data must get an answer once the window stops
    // waiting for it.
    ASSERT_TRUE(status.received);
    EXPECT_EQ(status.accepted, row.accepted);
    ASSERT_TRUE(dropped.received);
    EXPECT_EQ(dropped.accepted, row.accepted);
    // The outcome of the one read holds for the whole drag: the drop does not ask for the list
    // again, not even after a failure.
    EXPECT_EQ(source.selectionRequests(), 1);
    std::vector<Fired> got = firedSoFar();
    if (row.accepted) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].kind, "completed");
      // The comment lines that fill up the list must not turn into files.
      EXPECT_EQ(got[1].urls, KezDragTest_normalised({"/tmp/kez-big"}));
    } else {
      EXPECT_TRUE(got.empty());
    }
    if (row.error) {
      EXPECT_EQ(log.countStartingWith("Error: Refusing the file drag: "), 1u);
      EXPECT_EQ(log.countContaining(row.error), 1u);
    } else {
      EXPECT_EQ(log.countStartingWith("Error:"), 0u);
    }
    // The next drag is taken as usual.
    clearFired();
    std::pair<bool, bool> answers;
    // A transfer or drag state left over from the failed source would show here as a refusal.
    drive([&] { answers = dragThreeFiles(); });
    EXPECT_TRUE(answers.first);
    EXPECT_TRUE(answers.second);
  }
}

TEST_F(DragDestinationTest, ASourceThatVanishesEndsItsDrag) {
  addTriggers();
  int x = 0, y = 0;
  rootPoint(content_.width / 2, content_.height / 2, &x, &y);

  // While its list is being read: nothing fires.
  KezXdndSource reading({"text/uri-list"}, kThreeFiles, KezXdndSource::Serve::Silent);
  ASSERT_TRUE(reading.aimAt(x, y));
  drive([&] {
    reading.enter();
    // Sent by hand because position() would wait for an answer that the window holds back until it
    // has the list. XDND packs the root point into one value, x in the upper 16 bits and y in the
    // lower: 400, 300 becomes 400 * 65536 + 300 = 26214700.
    reading.send("XdndPosition", 0, ((long)x << 16) | (y & 0xffff), CurrentTime, (long)reading.atom("XdndActionCopy"));
    // Makes sure the window has already asked for the list, so that the source disappears in the
    // middle of the read and not before it.
    reading.waitForSelectionRequests(1);
    reading.vanish();
  });
  std::pair<bool, bool> answers;
  drive([&] { answers = dragThreeFiles(); });
  EXPECT_TRUE(answers.first);
  EXPECT_TRUE(answers.second);
  std::vector<Fired> got = firedSoFar();
  ASSERT_EQ(got.size(), 2u) << "only the later drag fired";
  EXPECT_EQ(got[0].kind, "entered");
  EXPECT_EQ(got[1].kind, "completed");

  // After it entered: it exits.
  {
    std::lock_guard<std::mutex> lock(firedMutex);
    fired.clear();
  }
  KezXdndSource entered({"text/uri-list"}, kThreeFiles);
  ASSERT_TRUE(entered.aimAt(x, y));
  drive([&] {
    entered.enter();
    entered.position(x, y);
    entered.vanish();
  });
  // No message announces the end of this drag, so the loop is turned until the window has noticed
  // by itself that the source is gone.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return firedSoFar().size() >= 2; }));
  got = firedSoFar();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, "entered");
  EXPECT_EQ(got[1].kind, "exited");
  EXPECT_EQ(got[1].urls, KezDragTest_normalised(kThreePaths));
}

TEST_F(DragDestinationTest, MessagesOfADragThatNeverEnteredChangeNothing) {
  addTriggers();
  int x = 0, y = 0;
  rootPoint(content_.width / 2, content_.height / 2, &x, &y);
  KezXdndSource stray({"text/uri-list"}, kThreeFiles);
  KezXdndSource real({"text/uri-list"}, kThreeFiles);
  ASSERT_TRUE(stray.aimAt(x, y));
  ASSERT_TRUE(real.aimAt(x, y));
  const long at = ((long)x << 16) | (y & 0xffff);
  KezXdndSource::Answer status, dropped;
  drive([&] {
    // Before any drag, and from a window that does not exist.
    stray.send("XdndPosition", 0, at, CurrentTime, 0);
    stray.send("XdndDrop", 0, CurrentTime, 0, 0);
    stray.send("XdndLeave", 0, 0, 0, 0);
    stray.send("XdndDrop", 0, CurrentTime, 0, 0, (Window)0x7ffffff0);
    // Data that was never asked for, in a property that does not exist.
    stray.forgeSelectionNotify((Atom)0x7ffffff0);
    // A source that has gone before its enter arrived: no drag.
    stray.send("XdndEnter", 5L << 24, (long)stray.atom("text/uri-list"), 0, 0, (Window)0x7ffffff0);
    stray.send("XdndPosition", 0, at, CurrentTime, 0, (Window)0x7ffffff0);
    // The top byte of this word is the protocol version: 5 in the other enter messages, 99 here.
    // The position that follows therefore belongs to no drag and must go unanswered.
    stray.send("XdndEnter", 99L << 24, (long)stray.atom("text/uri-list"), 0, 0);  // a version we don't speak
    stray.send("XdndPosition", 0, at, CurrentTime, 0);
    // During another source's drag.
    real.enter();
    // From here on stray's messages fall between the steps of a valid drag; the window has to tell
    // the two sources apart by the window id each message carries.
    stray.send("XdndPosition", 0, at, CurrentTime, 0);
    stray.send("XdndEnter", 5L << 24, (long)stray.atom("text/uri-list"), 0, 0, (Window)0x7ffffff0);
    status = real.position(x, y);
    stray.send("XdndDrop", 0, CurrentTime, 0, 0);
    stray.send("XdndLeave", 0, 0, 0, 0);
    dropped = real.drop();
    // Lets stray take in what may have been sent to it before its counters are checked.
    stray.serveFor(0);
  });
  EXPECT_TRUE(status.accepted);
  EXPECT_TRUE(dropped.accepted);
  EXPECT_EQ(stray.statusCount(), 0);
  EXPECT_EQ(stray.finishedCount(), 0);
  EXPECT_EQ(stray.selectionRequests(), 0);
  EXPECT_EQ(real.selectionRequests(), 1);
  std::vector<Fired> got = firedSoFar();
  // Exactly the two events of real's drag: nothing from stray fired a trigger or ended the drag
  // early.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, "entered");
  EXPECT_EQ(got[1].kind, "completed");
}

}  // namespace

// The text console window on an X server: its title, size and fade, appended lines drawn into
// the window, lines appended from many threads, the Edit menu's keys, typing with real key
// events (the triggers, the caret, the insertion point kept in view) and closing.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "KezApp.h"
#include "KezEventLoop.h"
#include "KezHeap.h"
#include "KezPlatformWindow.h"
#include "KezDispatch.h"
#include "KezWindowTextInternal.h"
#include "KezWindowTestSupport.h"

namespace {

class KezTextConsoleWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { KezApp_init(true); }

  void SetUp() override {
    if (!KezApp_isWindowSystemAvailable()) GTEST_SKIP() << "no X display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    window_ = KezWindowText_make();
    ASSERT_NE(window_, nullptr);
    KezRetain(window_);
    xid_ = console()->platform()->x11Window();
    ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
      XWindowAttributes attributes;
      return XGetWindowAttributes(display_, xid_, &attributes) && attributes.map_state == IsViewable;
    }));
  }

  void TearDown() override {
    if (window_) {
      KezWindowText_close(window_);
      KezRelease(window_);
      // The fade's completion lets go of the last reference, and the window is freed.
      void *window = window_;
      EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return !KezWindowTextInternal::isLive(window); }));
    }
    if (display_) XCloseDisplay(display_);
  }

  KezWindowTextInternal *console() { return static_cast<KezWindowTextInternal *>(window_); }

  /// Waits until every queued append has been applied and one more frame has been drawn.
  bool settle() {
    uint64_t before = console()->framesDrawn();
    KezDispatch_async(KezDispatch_getMainQueue(), [this] { console()->drawNow(); });
    return KezWindowTest_pumpUntil([&] { return console()->framesDrawn() > before; });
  }

  /// Pixels of the window's area on the screen (or of the given part of it) that are not the
  /// white background, leaving out the caret of the last frame drawn.
  int inkPixels(KezWindowTextInternal::PixelRect area = {}) {
    XSync(display_, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, xid_, &attributes);
    XImage *image = XGetImage(display_, xid_, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return -1;
    if (area.empty()) area = {0, 0, attributes.width, attributes.height};
    const KezWindowTextInternal::PixelRect caret = console()->caretRect();
    int count = 0;
    for (int y = std::max(0, area.y); y < std::min(attributes.height, area.y + area.height); ++y)
      for (int x = std::max(0, area.x); x < std::min(attributes.width, area.x + area.width); ++x) {
        bool inCaret = x >= caret.x && x < caret.x + caret.width && y >= caret.y && y < caret.y + caret.height;
        if (!inCaret && (XGetPixel(image, x, y) & 0xffffff) != 0xffffff) ++count;
      }
    XDestroyImage(image);
    return count;
  }

  /// Whether every pixel of the rectangle is on the screen as dark as the caret's.
  bool isDark(KezWindowTextInternal::PixelRect r) {
    if (r.empty()) return false;
    XSync(display_, False);
    XImage *image = XGetImage(display_, xid_, r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool dark = true;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        if (((p >> 16) & 0xff) > 0x40 || ((p >> 8) & 0xff) > 0x40 || (p & 0xff) > 0x40) dark = false;
      }
    XDestroyImage(image);
    return dark;
  }

  /// A key pressed and released on the X server's keyboard (XTest): it reaches the window with
  /// the keyboard focus as a user's key would.
  void pressKey(KeySym sym) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    ASSERT_NE(code, 0) << sym;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  /// Waits for the presented frame to reach the screen: text (more than 100 pixels of ink) or
  /// none at all. The X server takes presented frames asynchronously.
  bool showsInk(bool text) {
    return KezWindowTest_pumpUntil([&] {
      int ink = inkPixels();
      return text ? ink > 100 : ink == 0;
    });
  }

  long opacity() { return KezWindowTest_opacity(display_, xid_); }

  Display *display_ = nullptr;
  KezWindowText window_ = nullptr;
  Window xid_ = 0;
};

TEST_F(KezTextConsoleWindow, OpensWithTheApplicationsNameAtItsSizeAndFadesIn) {
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, xid_, &attributes));
  EXPECT_EQ(attributes.width, 400);
  EXPECT_EQ(attributes.height, 600);
  char *name = nullptr;
  ASSERT_TRUE(XFetchName(display_, xid_, &name));
  char *appName = KezApp_getName();
  EXPECT_STREQ(name, appName);
  free(appName);
  XFree(name);
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return opacity() == 0xffffffffL; }, 3));
  EXPECT_FALSE(console()->model().triggersEnabled());
}

TEST_F(KezTextConsoleWindow, AppendedLinesAreDrawnAndClearRemovesThem) {
  ASSERT_TRUE(settle());
  EXPECT_TRUE(showsInk(false));
  KezWindowText_appendLine(window_, "Hello, console");
  KezWindowText_appendLine(window_, nullptr);
  KezWindowText_appendLine(window_, "second line");
  ASSERT_TRUE(settle());
  EXPECT_EQ(console()->model().textUtf8(), "Hello, console\n\nsecond line\n");
  EXPECT_TRUE(showsInk(true));
  KezWindowText_clear(window_);
  ASSERT_TRUE(settle());
  EXPECT_EQ(console()->model().textUtf8(), "");
  EXPECT_TRUE(showsInk(false));
}

TEST_F(KezTextConsoleWindow, ManyLinesKeepTheLastOneInView) {
  for (int i = 0; i < 200; ++i) KezWindowText_appendLine(window_, ("line " + std::to_string(i)).c_str());
  ASSERT_TRUE(settle());
  const KezTextConsoleModel &model = console()->model();
  EXPECT_GT(model.contentHeight(), model.viewHeight());
  EXPECT_TRUE(model.isScrolledToBottom());
  EXPECT_DOUBLE_EQ(model.scrollTop(), model.contentHeight() - model.viewHeight());
  EXPECT_TRUE(showsInk(true));
}

TEST_F(KezTextConsoleWindow, LinesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int threads = 8, lines = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([this, t] {
      for (int i = 0; i < lines; ++i) {
        std::string line = std::to_string(t) + ":" + std::to_string(i);
        KezWindowText_appendLine(window_, line.c_str());
      }
    });
  for (auto &worker : workers) worker.join();
  ASSERT_TRUE(settle());
  std::string text = console()->model().textUtf8();
  std::vector<int> next(threads, 0);
  size_t count = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string line = text.substr(start, end - start);
    size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    int t = std::stoi(line.substr(0, colon)), i = std::stoi(line.substr(colon + 1));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  EXPECT_EQ(count, (size_t)(threads * lines));
}

TEST_F(KezTextConsoleWindow, TheEditMenuReplacesTheMenuBarWhileMainAndItsKeysSelectCopyAndClear) {
  // Whatever bar was in place comes back afterwards. (The window may have had the focus already.)
  console()->resignMainWindow();
  auto previous = std::make_shared<KezAppMenu>();
  previous->title = "previous";
  KezApp_setMenu(previous);
  KezWindowText_appendLine(window_, "copy me");
  ASSERT_TRUE(settle());

  console()->becomeMainWindow();
  KezAppMenuRef bar = KezApp_getMainMenu();
  ASSERT_TRUE(bar && bar->items.size() == 1 && bar->items[0]->submenu);
  const KezAppMenuRef &edit = bar->items[0]->submenu;
  EXPECT_EQ(edit->title, "Edit");
  struct Item {
    const char *title, *action, *key;
  } expected[] = {{"Copy", "copyText", "c"}, {"Select All", "selectAllText", "a"}, {"Clear", "clear", "k"}};
  ASSERT_EQ(edit->items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(edit->items[i]->title, expected[i].title);
    EXPECT_EQ(edit->items[i]->action, expected[i].action);
    EXPECT_EQ(edit->items[i]->keyEquivalent, expected[i].key);
    EXPECT_EQ(edit->items[i]->modifierMask, (unsigned long)KezAppModifierCommand);
  }

  // Copy is disabled while nothing is selected.
  EXPECT_FALSE(console()->validateMenuAction("copyText"));
  EXPECT_FALSE(edit->items[0]->enabled);
  EXPECT_FALSE(console()->keyPressed(GLFW_KEY_C, GLFW_MOD_CONTROL));
  EXPECT_TRUE(console()->keyPressed(GLFW_KEY_A, GLFW_MOD_CONTROL));
  EXPECT_TRUE(edit->items[0]->enabled);
  EXPECT_TRUE(console()->keyPressed(GLFW_KEY_C, GLFW_MOD_CONTROL));
  const char *clipboard = glfwGetClipboardString(nullptr);
  ASSERT_NE(clipboard, nullptr);
  EXPECT_STREQ(clipboard, "copy me\n");
  EXPECT_TRUE(console()->keyPressed(GLFW_KEY_K, GLFW_MOD_CONTROL));
  EXPECT_EQ(console()->model().textUtf8(), "");
  EXPECT_FALSE(console()->keyPressed(GLFW_KEY_Z, GLFW_MOD_CONTROL));

  // Return and Backspace reach the edit rule: the first is accepted, the second refused.
  KezWindowText_enableTriggers(window_, nullptr, nullptr, nullptr);
  EXPECT_TRUE(console()->keyPressed(GLFW_KEY_ENTER, 0));
  EXPECT_TRUE(console()->keyPressed(GLFW_KEY_BACKSPACE, 0));
  EXPECT_EQ(console()->model().textUtf8(), "\n");
  KezWindowText_disableTriggers(window_);

  // Losing the focus puts the previous bar back; the keys then do nothing.
  console()->resignMainWindow();
  EXPECT_EQ(KezApp_getMainMenu(), previous);
  EXPECT_FALSE(console()->keyPressed(GLFW_KEY_A, GLFW_MOD_CONTROL));
  // Closing while main puts it back too.
  console()->becomeMainWindow();
  console()->close();
  EXPECT_EQ(KezApp_getMainMenu(), previous);
  KezApp_setMenu(nullptr);
}

std::vector<std::string> gFired;  // main thread
void record(const char *kind, KezText text) {
  KezRetain(text);
  gFired.push_back(std::string(kind) + text);
  KezRelease(text);
}
void onLine(KezText text) { record("l:", text); }
void onWord(KezText text) { record("w:", text); }
void onCharacter(KezText text) { record("c:", text); }

TEST_F(KezTextConsoleWindow, TypedKeysFireTheTriggersInOrderAndTheInsertionPointStaysInView) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) << "the server has no XTest";
  // The keyboard focus (the window takes it when shown; without a window manager it may need
  // asking again), and with it the caret.
  if (!KezWindowTest_pumpUntil([&] { return console()->hasFocus(); }, 3)) {
    XSetInputFocus(display_, xid_, RevertToParent, CurrentTime);
    XFlush(display_);
  }
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return console()->hasFocus(); }));
  ASSERT_TRUE(settle());
  KezWindowTextInternal::PixelRect caret = console()->caretRect();
  ASSERT_FALSE(caret.empty());
  EXPECT_EQ(caret.y, 0);  // the first row of an empty console
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return isDark(console()->caretRect()) && inkPixels() == 0; }));

  // A console full of lines, its view scrolled up by Page Up: the insertion point is out of view.
  for (int i = 0; i < 300; ++i) KezWindowText_appendLine(window_, ("line " + std::to_string(i)).c_str());
  ASSERT_TRUE(settle());
  const KezTextConsoleModel &model = console()->model();
  ASSERT_TRUE(model.isScrolledToBottom());
  const double scrolledUp = model.scrollTop() - 2 * model.viewHeight();
  ASSERT_GT(scrolledUp, 0);
  // Each key waits for the one before to take effect: a press of the same key in the same
  // millisecond as the last release would pass for an automatic repeat.
  const double top = model.scrollTop();
  pressKey(XK_Prior);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return model.scrollTop() < top; }));
  pressKey(XK_Prior);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return model.scrollTop() == scrolledUp; })) << model.scrollTop();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(console()->caretRect().empty());

  gFired.clear();
  KezWindowText_enableTriggers(window_, onLine, onWord, onCharacter);
  const std::string before = model.textUtf8();
  for (KeySym key : {XK_a, XK_b, XK_space, XK_c, XK_Return, XK_x, XK_y, XK_z}) {
    const size_t length = model.text().size();
    pressKey(key);
    ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return model.text().size() > length; })) << key;
  }
  EXPECT_EQ(model.textUtf8(), before + "ab c\nxyz");
  KezWindowText_disableTriggers(window_);
  const std::vector<std::string> expected = {"c:a", "c:b", "c: ",  "w:ab", "c:c", "c:\n",
                                             "w:c", "l:ab c", "c:x", "c:y", "c:z"};
  EXPECT_EQ(gFired, expected);

  // The view followed the typing down to the row of the insertion point, which shows the caret
  // at the bottom of the window after the typed "xyz".
  EXPECT_TRUE(model.isScrolledToBottom());
  ASSERT_TRUE(settle());
  caret = console()->caretRect();
  ASSERT_FALSE(caret.empty());
  EXPECT_LE(caret.y + caret.height, (int)model.viewHeight());
  EXPECT_GT(caret.y + 2 * caret.height, (int)model.viewHeight());
  const KezWindowTextInternal::PixelRect typed = {0, caret.y, caret.x, caret.height};
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return isDark(console()->caretRect()) && inkPixels(typed) > 20; }));

  // Without the keyboard focus there is no caret.
  XSetInputFocus(display_, None, RevertToNone, CurrentTime);
  XFlush(display_);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return !console()->hasFocus(); }));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(console()->caretRect().empty());
  const KezWindowTextInternal::PixelRect caretArea = {caret.x, caret.y, caret.width, caret.height};
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return inkPixels(caretArea) == 0; }));
}

TEST_F(KezTextConsoleWindow, ClosingUnmapsTheWindowAndLaterLinesAreDropped) {
  KezWindowText_close(window_);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return console()->isClosed(); }));
  // The X window is gone.
  XSync(display_, False);
  XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  XWindowAttributes attributes;
  EXPECT_FALSE(XGetWindowAttributes(display_, xid_, &attributes));
  XSetErrorHandler(previous);
  // The handle lives until its last release; appends meanwhile are harmless.
  KezWindowText_appendLine(window_, "after closing");
  KezWindowTest_pumpUntil([] { return false; }, 0.1);
  void *window = window_;
  KezWindowText_appendLine(window_, "queued before the last release");
  KezRelease(window_);
  window_ = nullptr;
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return !KezWindowTextInternal::isLive(window); }));
  // A line queued for a freed window is dropped.
  KezWindowTest_pumpUntil([] { return false; }, 0.1);
}

TEST_F(KezTextConsoleWindow, AnotherThreadOpensFillsAndClosesAWindowWhileTheMainThreadTurns) {
  std::atomic<bool> done{false};
  std::atomic<void *> made{nullptr};
  std::thread worker([&] {
    KezWindowText window = KezWindowText_make();
    KezRetain(window);
    made = window;
    KezWindowText_enableTriggers(window, nullptr, nullptr, nullptr);
    KezWindowText_appendLine(window, "from a worker");
    KezWindowText_clear(window);
    KezWindowText_appendLine(window, "after clearing");
    KezWindowText_disableTriggers(window);
    KezWindowText_close(window);
    KezRelease(window);
    done = true;
  });
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return done.load(); }));
  worker.join();
  ASSERT_NE(made.load(), nullptr);
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return !KezWindowTextInternal::isLive(made.load()); }));
}

}  // namespace

// The output window's menus and keys on an X server: the recording key equivalent writes a movie
// into the default movie folder, Ctrl+F and Escape enter and leave full screen, the menu bar from
// before comes back when the window closes, and drops reach the drag triggers in Kez coordinates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezDragEvent.h"
#include "KezEventLoop.h"
#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezList_KezUrl.h"
#include "KezWindow.h"
#include "KezWindowRecorder.h"
#include "KezWindowReference.h"
#include "KezWindowRecorderTestSupport.h"
#include "KezWindowTestSupport.h"
#include "KezXdndSource.h"

namespace {

/// Fills each frame with one colour at the layer's size, or, with `noise`, with a fixed pattern
/// of 4x4-pixel blocks of random colours (hard to compress, the same in every frame).
struct Renderer : KezWindowTestRenderer<Renderer> {
  // Atomic so that a test can switch it while frames are being drawn, whichever thread paint runs
  // on.
  std::atomic<bool> noise{false};
  // Both stay 0 until the first noise frame, because they can be made only with a GL context
  // current, which paint has and the constructor may not.
  GLuint patternTexture = 0, patternFramebuffer = 0;
  // The size the texture was last filled for. The initial 0x0 differs from a real frame's size, so
  // the first noise frame builds the pattern.
  unsigned patternWidth = 0, patternHeight = 0;
  void paint(unsigned w, unsigned h) {
    if (!noise) {
      glClearColor(0.2f, 0.4f, 0.8f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    // Uploading and blitting below change the read framebuffer binding, so both bindings are read
    // first and put back at the end. The caller then goes on with the framebuffers it had bound.
    GLint drawn = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // The pattern is computed only when the size changes, so an ordinary noise frame costs one
    // blit.
    if (w != patternWidth || h != patternHeight) {
      // Filled with 255 because only three of each pixel's four bytes are written below: the
      // fourth, alpha, stays opaque.
      std::vector<uint8_t> pattern((size_t)w * h * 4, 255);
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
          // The integer divisions give all pixels of a 4x4 block the same v. Pixels with x 4 to 7
          // and y 0 to 3 all start from 1 * 2654435761 ^ 0, and block (0, 0) starts and stays at
          // 0, which is black. The unsigned products may wrap, which is well defined.
          uint32_t v = (x / 4) * 2654435761u ^ (y / 4) * 40503u;
          v ^= v >> 13;
          v *= 0x5bd1e995u;
          v ^= v >> 15;
          // Three bytes only, so that alpha is left alone. On a little-endian machine they are the
          // low bytes of v, taken as blue, green and red by the GL_BGRA upload.
          memcpy(&pattern[((size_t)y * w + x) * 4], &v, 3);
        }
      // The names are generated once and used again after a size change; only the texture's
      // storage is replaced then.
      if (!patternTexture) glGenTextures(1, &patternTexture);
      if (!patternFramebuffer) glGenFramebuffers(1, &patternFramebuffer);
      glBindTexture(GL_TEXTURE_2D, patternTexture);
      // Rows are w * 4 bytes without padding, which fits GL's default unpack alignment of 4 at
      // every width.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pattern.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, patternFramebuffer);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, patternTexture, 0);
      patternWidth = w;
      patternHeight = h;
    }
    // A blit: no shader program or blending takes part.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, patternFramebuffer);
    // Source and target rectangles have the same size, so GL_NEAREST copies pixel for pixel and
    // the block edges stay sharp. The target is the draw framebuffer that the caller had bound.
    glBlitFramebuffer(0, 0, (GLint)w, (GLint)h, 0, 0, (GLint)w, (GLint)h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)drawn);
  }
};

/// A key press and release as the X server delivers them to the window.
void sendKey(KezGraphicsWindow *window, KeySym sym, unsigned state) {
  Display *display = glfwGetX11Display();
  // Zeroed first, so the fields not set below, such as the pointer position, hold 0 and not stack
  // contents.
  XKeyEvent event = {};
  event.display = display;
  event.window = window->platform()->x11Window();
  event.root = DefaultRootWindow(display);
  event.time = CurrentTime;
  event.same_screen = True;
  // Key events carry keycodes, not keysyms, so the result depends on the server's current keyboard
  // map. Modifiers travel apart from it in state: Ctrl+Alt+E is the keycode of XK_e with
  // ControlMask | Mod1Mask.
  event.keycode = XKeysymToKeycode(display, sym);
  event.state = state;
  event.type = KeyPress;
  // One structure serves both events; only the type and the matching event mask differ between
  // press and release.
  XSendEvent(display, event.window, True, KeyPressMask, (XEvent *)&event);
  event.type = KeyRelease;
  XSendEvent(display, event.window, True, KeyReleaseMask, (XEvent *)&event);
  // The flush sends the requests without waiting for an answer. The window has not handled the
  // keys when this returns, so callers must pump the event loop before they check anything.
  XFlush(display);
}

/// Returns once the window has handled every event sent to it so far: a round trip to the X
/// server puts them all into the queue, and the event loop turns until the queue is empty.
bool handleSentEvents() {
  Display *display = glfwGetX11Display();
  // False keeps the events that arrive in the queue; True would throw away the very events this
  // function waits for.
  XSync(display, False);
  // QueuedAlready looks only at events already read from the connection, which is enough after the
  // round trip above.
  bool drained = KezWindowTest_pumpUntil([&] { return XEventsQueued(display, QueuedAlready) == 0; }, 60);
  // A last turn of the loop with the queue empty, for work that handling those events may have
  // posted.
  KezEventLoop_processEvent(0);
  return drained;
}

/// Whether the file is there.
bool fileExists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as present too. The tests that
  // must show that nothing was left behind use this one.
  return lstat(path.c_str(), &st) == 0;
}

/// Drags `uriList` (text/uri-list) from a source on a connection of its own onto the window
/// under the root point (x, y) and drops it there. Returns whether the target accepted the drop
/// (XdndFinished with success) within the time-out.
bool xdndDrop(int x, int y, const std::string &uriList) {
  // The steps below wait for the window's answers, so the window's event loop has to turn on
  // another thread in the meantime. Calling this from the thread that pumps the events would only
  // run into the time-out.
  KezXdndSource source({"text/uri-list"}, uriList);
  if (!source.aimAt(x, y)) return false;
  source.enter();
  // Without an answer to the position message there is no drop: the function gives up here and
  // reports false.
  if (!source.position(x, y).received) return false;
  return source.drop().accepted;
}

// Gives each test a movie folder of its own, a known menu bar and a focused window whose menus are
// installed. GoogleTest calls TearDown even when SetUp skipped or failed half-way, so the members'
// initial values mean "not made yet" and TearDown checks them.
class MenusWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    KezApp_init(true);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    folder_ = recorderTest_makeFolder();
    ASSERT_FALSE(folder_.empty());
    // Points the default movie folder at this test's own folder, where the tests look for the
    // saved movie under its proposed name.
    setenv("KEZ_MOVIE_FOLDER", folder_.c_str(), 1);
    // Installed before the window exists, so this is the menu bar that the window replaces and
    // must put back. Tests compare the pointer, not the title.
    sentinel_ = std::make_shared<KezAppMenu>();
    sentinel_->title = "before";
    KezApp_setMenu(sentinel_);
    // The window's callbacks get the address of renderer_, so the window must be closed before the
    // fixture is destroyed; TearDown sees to that.
    window_ = static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(Renderer::init, Renderer::updateBacking,
                                                                     Renderer::resize, Renderer::draw, &renderer_));
    ASSERT_NE(window_, nullptr);
    // A reference for the test itself, so that window_ can be used without depending on who else
    // holds the window.
    KezRetain(window_);
    // The focused window is the main one: its menus are the menu bar.
    ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
      // Focus is asked for again on each turn until the menus are in, so a request that had no
      // effect does not stall the set-up.
      if (!window_->hasInstalledMenus()) window_->platform()->focus();
      return window_->hasInstalledMenus();
    }));
  }
  // The window is closed first because closing it during a recording still saves the movie. The
  // variable and the folder have to be there until that is done.
  void TearDown() override {
    if (window_) closeWindow();
    unsetenv("KEZ_MOVIE_FOLDER");
    if (!folder_.empty()) recorderTest_run("rm -rf " + recorderTest_quote(folder_));
    // Takes the sentinel out of the application, so that the next test starts without this one's
    // menu.
    KezApp_setMenu(nullptr);
  }
  void closeWindow() { EXPECT_TRUE(KezWindowTest_close(window_)); }
  bool presentFrame() { return KezWindowTest_presentFrame(window_); }
  // Reads the first item of the second of three menus. Any other bar gives "?", which equals
  // neither title, so a missing menu fails the comparison and does not index out of range.
  std::string fullScreenTitle() {
    KezAppMenuRef bar = KezApp_getMainMenu();
    if (!bar || bar->items.size() != 3) return "?";
    return bar->items[1]->submenu->items[0]->title;
  }
  // stat follows links, so unlike fileExists this answers whether a real file can be reached at
  // the path.
  static bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  Renderer renderer_;
  // Null until SetUp has made the window; TearDown closes only a window that exists.
  KezGraphicsWindow *window_ = nullptr;
  std::string folder_;
  KezAppMenuRef sentinel_;
};

TEST_F(MenusWindowTest, CtrlAltESavesAMovieIntoTheDefaultFolder) {
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(window_->recordMenuItem()->title, "Start Recording");
  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  // The key goes through the X server, so the start of the recording is waited for and not checked
  // at once.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->recorder() != nullptr; }, 60));
  // The three escaped bytes are the UTF-8 form of the ellipsis character.
  EXPECT_EQ(window_->recordMenuItem()->title, "Stop Recording\xE2\x80\xA6");
  // Read while recording, because the window forgets this path when the recording stops, as
  // checked further down.
  std::string temporary = window_->temporaryMovieUrl();
  EXPECT_FALSE(temporary.empty());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(presentFrame());

  // Ctrl+E alone is no key equivalent: still recording.
  sendKey(window_, XK_e, ControlMask);
  // Proving that nothing happened needs the events handled first; without this the recorder would
  // still be there merely because the key had not arrived.
  ASSERT_TRUE(handleSentEvents());
  ASSERT_NE(window_->recorder(), nullptr);

  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->recorder() == nullptr; }, 60));
  EXPECT_EQ(window_->recordMenuItem()->title, "Start Recording");
  EXPECT_TRUE(window_->temporaryMovieUrl().empty());
  EXPECT_FALSE(exists(temporary));  // moved, not copied
  std::string movie = folder_ + "/" + KezWindowRecorder_getProposedMovieFileName();
  ASSERT_TRUE(exists(movie)) << movie;
  RecorderTestProbe probe = recorderTest_probe(movie);
  EXPECT_EQ(probe.codecName, "h264");
  EXPECT_NE(probe.formatName.find("mov"), std::string::npos) << probe.formatName;
  // A brand is a four-character code, so "qt" is padded with two spaces.
  EXPECT_EQ(probe.majorBrand, "qt  ");
  // Three frames were presented, but just one is demanded: how many reach the movie depends on
  // timing.
  EXPECT_GE(probe.frames, 1);
  int status = -1;
  // With -xerror ffmpeg stops at the first error and exits with a failure. Decoding to the null
  // output therefore checks the whole movie, not only its header.
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(MenusWindowTest, CtrlFEntersFullScreenAndOnlyEscapeInFullScreenLeavesIt) {
  EXPECT_EQ(fullScreenTitle(), "Enter Full Screen");
  // Escape while windowed, and other keys, do nothing.
  sendKey(window_, XK_Escape, 0);
  sendKey(window_, XK_f, 0);
  // Both keys must have been handled before the check, or a window that wrongly reacts to them
  // would pass.
  ASSERT_TRUE(handleSentEvents());
  EXPECT_FALSE(window_->isFullScreen());

  sendKey(window_, XK_f, ControlMask);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->isFullScreen(); }, 60));
  EXPECT_EQ(fullScreenTitle(), "Exit Full Screen");
  sendKey(window_, XK_a, 0);
  ASSERT_TRUE(handleSentEvents());
  EXPECT_TRUE(window_->isFullScreen());
  sendKey(window_, XK_Escape, 0);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return !window_->isFullScreen(); }, 60));
  EXPECT_EQ(fullScreenTitle(), "Enter Full Screen");
}

TEST_F(MenusWindowTest, StoppingARecordingLeavesFullScreen) {
  ASSERT_TRUE(presentFrame());
  // performAction is called directly, without the X server, so its effect is checked straight
  // after it with no pumping.
  window_->performAction("toggleRecording");
  ASSERT_NE(window_->recorder(), nullptr);
  window_->performAction("toggleFullScreen");
  ASSERT_TRUE(window_->isFullScreen());
  ASSERT_TRUE(presentFrame());
  window_->performAction("toggleRecording");
  EXPECT_EQ(window_->recorder(), nullptr);
  EXPECT_FALSE(window_->isFullScreen());
  EXPECT_TRUE(exists(folder_ + "/" + KezWindowRecorder_getProposedMovieFileName()));
}

TEST_F(MenusWindowTest, ClosingWhileRecordingKeepsTheMovieAndPutsTheMenuBarBack) {
  // Shows that the window's own bar has replaced the sentinel; otherwise the comparison after
  // closing would hold without anything being put back.
  ASSERT_NE(KezApp_getMainMenu(), sentinel_);
  ASSERT_TRUE(presentFrame());
  window_->toggleRecording();
  ASSERT_NE(window_->recorder(), nullptr);
  closeWindow();
  EXPECT_EQ(KezApp_getMainMenu(), sentinel_);
  std::string movie = folder_ + "/" + KezWindowRecorder_getProposedMovieFileName();
  ASSERT_TRUE(exists(movie));
  EXPECT_EQ(recorderTest_probe(movie).codecName, "h264");
}

TEST_F(MenusWindowTest, CancellingTheSavePanelKeepsTheTemporaryMovieAndForgetsIt) {
  std::string proposed;
  // Returning false from the handler stands for Cancel. It writes to the local proposed, so it has
  // to be removed again before the test ends.
  KezWindowRecorder_setSavePanel(
      [&](const KezMovieSavePanel &panel, std::string &) {
        proposed = panel.proposedFileName;
        return false;
      },
      nullptr);
  ASSERT_TRUE(presentFrame());
  window_->toggleRecording();
  std::string temporary = window_->temporaryMovieUrl();
  ASSERT_NE(window_->recorder(), nullptr);
  // Stopping asks the handler before it returns, which is why proposed can be checked without
  // pumping.
  window_->toggleRecording();
  KezWindowRecorder_setSavePanel(nullptr, nullptr);
  EXPECT_EQ(proposed, KezWindowRecorder_getProposedMovieFileName());
  EXPECT_TRUE(window_->temporaryMovieUrl().empty());
  EXPECT_TRUE(exists(temporary));
  EXPECT_FALSE(exists(folder_ + "/" + proposed));
  // A cancelled movie is left in the temporary folder, which TearDown does not clean, so the test
  // removes it.
  remove(temporary.c_str());
}

TEST_F(MenusWindowTest, AQuickToggleWithNoFrameInTheMovieLeavesNoFile) {
  ASSERT_TRUE(presentFrame());
  KezLogCapture log;
  // Both key presses handled in one turn of the event loop: the movie holds at most the frame
  // that was on screen, and a recording that got no frame at all saves nothing.
  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  ASSERT_TRUE(handleSentEvents());
  // The recorder is also null before the first key press is handled. Only after handleSentEvents
  // does a null recorder mean started and stopped.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->recorder() == nullptr; }, 60));
  EXPECT_EQ(window_->recordMenuItem()->title, "Start Recording");
  EXPECT_TRUE(window_->temporaryMovieUrl().empty());
  std::string movie = folder_ + "/" + KezWindowRecorder_getProposedMovieFileName();
  // Either outcome is right, depending on whether the frame on screen reached the writer before
  // the stop. The log tells which one happened, and the files must agree with it.
  if (log.contains("No frame was recorded, so there is no movie to save.")) {
    EXPECT_FALSE(fileExists(movie));
    EXPECT_FALSE(log.contains("Save Movie To:"));
  } else {
    ASSERT_TRUE(fileExists(movie));
    EXPECT_GE(recorderTest_probe(movie).frames, 1);
    int status = -1;
    recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
    EXPECT_EQ(status, 0);
  }
  // ls -A lists hidden files too, so a leftover under another name would show. The single allowed
  // name comes with the newline that ends its line.
  std::string listing = recorderTest_run("ls -A " + recorderTest_quote(folder_));
  EXPECT_TRUE(listing.empty() || listing == KezWindowRecorder_getProposedMovieFileName() + "\n") << listing;
}

TEST_F(MenusWindowTest, ARecordingThatCannotStartLeavesNoTemporaryPathAndNoFile) {
  ASSERT_TRUE(presentFrame());
  std::string missing = folder_ + "/no such folder";
  const char *old = getenv("TMPDIR");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  std::string oldTemporary = old ? old : "";
  setenv("TMPDIR", missing.c_str(), 1);
  KezLogCapture log;
  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  // The log is the only sign that the key was handled: recorder() is null before the attempt and
  // null again after it fails.
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return log.contains("Error starting writing:"); }, 60));
  if (oldTemporary.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", oldTemporary.c_str(), 1);
  EXPECT_EQ(window_->recorder(), nullptr);
  EXPECT_EQ(window_->recordMenuItem()->title, "Start Recording");
  EXPECT_TRUE(window_->temporaryMovieUrl().empty());
  EXPECT_EQ(recorderTest_run("ls -A " + recorderTest_quote(folder_)), "");
}

/// Mounts a small tmpfs (as root) for the temporary movie, so that writing it fails like on a
/// full disk.
class MenusFullDiskWindowTest : public MenusWindowTest {
 protected:
  // The small disk and TMPDIR are ready before the base SetUp makes the window, so the temporary
  // movie goes there from the start. When this skips early the base SetUp never runs, and the base
  // TearDown copes with that through its own checks.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    small_ = recorderTest_makeFolder();
    ASSERT_FALSE(small_.empty());
    if (mount("tmpfs", small_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
      GTEST_SKIP() << "can't mount a tmpfs here: " << strerror(errno);
    // Set only after the mount succeeded, so TearDown unmounts and restores TMPDIR only if this
    // fixture changed them.
    mounted_ = true;
    const char *old = getenv("TMPDIR");
    oldTemporary_ = old ? old : "";
    setenv("TMPDIR", small_.c_str(), 1);
    MenusWindowTest::SetUp();
  }
  // Undoes SetUp in reverse: the window, which may still have its movie open on the small disk, is
  // closed before the disk goes away.
  void TearDown() override {
    MenusWindowTest::TearDown();
    if (mounted_) {
      if (oldTemporary_.empty())
        unsetenv("TMPDIR");
      else
        setenv("TMPDIR", oldTemporary_.c_str(), 1);
      // MNT_DETACH takes the mount out of the tree even if a file on it is still open. The folder
      // below is then an empty one that rmdir can remove.
      umount2(small_.c_str(), MNT_DETACH);
    }
    if (!small_.empty()) rmdir(small_.c_str());
  }

  std::string small_, oldTemporary_;
  bool mounted_ = false;
};

TEST_F(MenusFullDiskWindowTest, AFullDiskStopsTheRecordingAndSavesThePlayablePart) {
  // A frame of one colour compresses to almost nothing, so filling 1 MB with it would take far too
  // long. The pattern makes key frames large.
  renderer_.noise = true;
  ASSERT_TRUE(presentFrame());
  KezLogCapture log;
  sendKey(window_, XK_e, ControlMask | Mod1Mask);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->recorder() != nullptr; }, 60));
  std::string temporary = window_->temporaryMovieUrl();
  // rfind with position 0 can match only at the very start, so this is a prefix test: the movie is
  // on the small disk.
  ASSERT_EQ(temporary.rfind(small_, 0), 0u) << temporary;
  // Frames until the disk is full: the recording then stops by itself.
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (window_->recorder() && std::chrono::steady_clock::now() < end) ASSERT_TRUE(presentFrame());
  // The loop also ends after its three minutes, so this tells a recording that stopped by itself
  // from one that never did.
  ASSERT_EQ(window_->recorder(), nullptr) << "still recording onto a full disk";
  EXPECT_EQ(window_->recordMenuItem()->title, "Start Recording");
  EXPECT_TRUE(window_->temporaryMovieUrl().empty());
  EXPECT_TRUE(log.contains("Error appending buffer: Couldn't write to the movie file"));
  // A full disk would fail each later write as well; one line shows that the first failure ended
  // the recording.
  EXPECT_EQ(log.countContaining("Error appending buffer:"), 1u);
  // What was on disk up to the last complete fragment is saved, and plays to its end.
  EXPECT_FALSE(fileExists(temporary));
  std::string movie = folder_ + "/" + KezWindowRecorder_getProposedMovieFileName();
  ASSERT_TRUE(fileExists(movie));
  RecorderTestProbe probe = recorderTest_probe(movie);
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.codecName, "h264");
  EXPECT_GE(probe.frames, 1);
  int status = -1;
  // 2>&1 puts ffmpeg's messages into the returned text, so even a complaint that leaves the exit
  // status at 0 is caught.
  std::string errors =
      recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null - 2>&1", &status);
  EXPECT_EQ(status, 0) << errors;
  EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(MenusWindowTest, CycleThroughWindowsFocusesTheNextWindowWhichTakesOverTheMenus) {
  Renderer otherRenderer;
  auto *other = static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(
      Renderer::init, Renderer::updateBacking, Renderer::resize, Renderer::draw, &otherRenderer));
  ASSERT_NE(other, nullptr);
  KezRetain(other);
  // The new window may have taken the focus, so the first one asks for it back. The key then has a
  // known starting point.
  window_->platform()->focus();
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->hasInstalledMenus() && !other->hasInstalledMenus(); }));
  sendKey(window_, XK_grave, ControlMask);
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return other->hasInstalledMenus() && !window_->hasInstalledMenus(); }));
  std::atomic<bool> done{false};
  KezWindowOpenGl_close(other, [&] { done = true; });
  KezRelease(other);
  // The close callback writes to done and the window draws with otherRenderer, both locals, so the
  // test waits for the close before it returns.
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return done.load(); }));
}

// What onCompleted keeps of an event, copied into plain values that tests can compare after the
// callback has returned.
struct Drop {
  float x, y;
  std::vector<std::string> urls;
};
// Global because the drag callbacks are plain functions registered without a context argument.
// Both drop tests reset the two variables before they add the callbacks.
std::vector<Drop> completedDrops;
int enteredCount = 0;
void onEntered(KezDragEvent) { ++enteredCount; }
void onMoved(KezDragEvent) {}
void onExited(KezDragEvent) {}
void onCompleted(KezDragEvent event) {
  Drop drop{event.position.x, event.position.y, {}};
  // KezList indices start at 1 and include the count: two URLs are read at i = 1 and i = 2.
  for (uint64_t i = 1; i <= KezListGetCount_KezUrl(event.urls); ++i)
    drop.urls.push_back(KezListGetValue_KezUrl(event.urls, i));
  completedDrops.push_back(drop);
}

TEST_F(MenusWindowTest, DropsReachTheDragTriggersInKezCoordinates) {
  completedDrops.clear();
  enteredCount = 0;
  KezWindowReference_addDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
  KezPlatformRect content = window_->contentRect();
  // In Kez coordinates the centre is (0, 0), x runs from -1 to 1 and y from -aspect to aspect. For
  // a content of 800x600 the aspect is 0.75, so the window point (800, 600) becomes (1, 0.75).
  double aspect = content.height / content.width;
  struct Row {
    double x, y;  // window coordinates, points, y up
    float kezX, kezY;
  };
  const Row rows[] = {
      {content.width / 2, content.height / 2, 0, 0},
      {0, 0, -1, (float)-aspect},
      {content.width, content.height, 1, (float)aspect},
  };
  for (const Row &row : rows) {
    const std::vector<std::string> paths = {"/tmp/dropped file", "/tmp/other"};
    // Each row enters and then drops, as a real drag does, which accounts for the three entries
    // and three drops counted below.
    EXPECT_TRUE(window_->platformDragged(KezPlatformDragPhase::Entered, true, paths, row.x, row.y));
    EXPECT_TRUE(window_->platformDragged(KezPlatformDragPhase::Dropped, true, paths, row.x, row.y));
  }
  ASSERT_EQ(completedDrops.size(), 3u);
  EXPECT_EQ(enteredCount, 3);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(completedDrops[i].x, rows[i].kezX, 0.01);
    EXPECT_NEAR(completedDrops[i].y, rows[i].kezY, 0.01);
    ASSERT_EQ(completedDrops[i].urls.size(), 2u);
    EXPECT_EQ(completedDrops[i].urls[0].rfind("file:", 0), 0u);
  }
  // With the callbacks gone the window must refuse a drag, so that the return value tells the
  // source nobody takes it, and the drop count stays at 3.
  KezWindowReference_removeDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
  EXPECT_FALSE(window_->platformDragged(KezPlatformDragPhase::Entered, true, {"/tmp/dropped file"}, 0, 0));
  EXPECT_FALSE(window_->platformDragged(KezPlatformDragPhase::Dropped, true, {"/tmp/dropped file"}, 0, 0));
  EXPECT_EQ(completedDrops.size(), 3u);
}

TEST_F(MenusWindowTest, AnXdndDropOfFilesReachesTheDragTriggersAtThePointer) {
  completedDrops.clear();
  enteredCount = 0;
  KezWindowReference_addDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
  // The content's centre in root pixels (the root's origin is its top-left corner).
  Display *display = glfwGetX11Display();
  KezPlatformRect content = window_->contentRect();
  int rootX = (int)(content.x + content.width / 2);
  // contentRect measures y upwards, so the centre is subtracted from the screen height. With a
  // screen 1080 high and a content at y 200 of height 600, the centre is at 500 from the bottom
  // and 580 from the top.
  int rootY = DisplayHeight(display, DefaultScreen(display)) - (int)(content.y + content.height / 2);
  std::atomic<bool> done{false}, accepted{false};
  // The source runs on its own thread because it waits for answers that the window gives only
  // while this thread pumps events.
  std::thread source([&] {
    // The list mixes an escaped space, a web address and a plain file, separated by CRLF. Only the
    // two files are expected to arrive, in this order and with the space decoded.
    accepted = xdndDrop(rootX, rootY, "file:///tmp/dropped%20one\r\nhttp://example.invalid/page\r\nfile:///tmp/two\r\n");
    done = true;
  });
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return done.load(); }, 10));
  // Joined before any ASSERT can return: destroying a joinable std::thread ends the process, and
  // the thread still refers to locals of this test.
  source.join();
  EXPECT_TRUE(accepted);
  ASSERT_EQ(completedDrops.size(), 1u);
  EXPECT_EQ(enteredCount, 1);
  EXPECT_NEAR(completedDrops[0].x, 0, 0.01);
  EXPECT_NEAR(completedDrops[0].y, 0, 0.01);
  std::vector<std::string> expected;
  for (const char *path : {"/tmp/dropped one", "/tmp/two"}) {
    // The expected values pass through the same normalising function as Kez URLs, so the test does
    // not depend on how a space is written. The text is copied into the vector before the URL is
    // released.
    KezUrl url = KezUrl_normalize(path, 0);
    KezUrl_retain(url);
    expected.push_back(url);
    KezUrl_release(url);
  }
  EXPECT_EQ(completedDrops[0].urls, expected);
  KezWindowReference_removeDragCallbacks(window_, onEntered, onMoved, onCompleted, onExited);
}

}  // namespace

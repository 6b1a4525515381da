// The output window on an X server: its size and title, a drawn frame read back from the screen,
// resizes from outside and from the window itself, full screen with letterboxing, the display
// refresh rate, and the render-image-to-window node end to end.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KezApp.h"
#include "KezDisplayRefresh.h"
#include "KezEventLoop.h"
#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezImage.h"
#include "KezImageRenderer.h"
#include "KezIoSurface.h"
#include "KezRenderedLayers.h"
#include "KezWindow.h"
#include "KezWindowDescription.h"
#include "KezWindowRecorder.h"
#include "KezWindowTestSupport.h"

extern "C" {
void *kez_image_render_window2__nodeInstanceInit(void);
void kez_image_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(KezRenderedLayers));
void kez_image_render_window2__nodeInstanceEvent(void **instance, KezImage image, KezWindowDescription description,
                                                 bool descriptionEvent, void (*updatedWindow)(KezRenderedLayers));
void kez_image_render_window2__nodeInstanceTriggerStop(void **instance);
void kez_image_render_window2__nodeInstanceFini(void **instance);
}

// Colour images are drawn by the image renderer, which the image module finds only when linked.
void *volatile kezWindowTestLinkImageRenderer = (void *)&KezImageRenderer_render;

namespace {

/// What the window's callbacks saw; the draw callback returns a surface whose top half is red and
/// bottom half green.
struct Renderer {
  std::atomic<int> inits{0}, resizes{0}, draws{0};
  std::atomic<unsigned> width{0}, height{0};
  std::atomic<bool> returnNothing{false};
  std::atomic<bool> hold{false};  ///< the draw callback waits while set: a window that presents nothing
  std::atomic<bool> lend{false};  ///< frames are a lent 2D texture instead of a surface
  std::atomic<int> lentMade{0}, lentReleased{0};
  /// When set, the draw callback grabs the X server on this connection once it has its surface:
  /// the window has the frame but can't present it (the present's pixels wait in the socket).
  std::atomic<Display *> grabOnDraw{nullptr};
  std::atomic<bool> grabbed{false};
  GLuint lentTexture = 0;
  float initScale = 0;
  std::mutex mutex;
  std::string calls;  ///< "u<scale> " per update-backing, "r<w>x<h> " per resize

  static void init(void *userData, float scale) {
    auto *r = static_cast<Renderer *>(userData);
    r->inits++;
    r->initScale = scale;
  }
  static void updateBacking(void *userData, float scale) {
    auto *r = static_cast<Renderer *>(userData);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->calls += "u" + std::to_string((int)scale) + " ";
  }
  static void resize(void *userData, unsigned w, unsigned h) {
    auto *r = static_cast<Renderer *>(userData);
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      r->calls += "r" + std::to_string(w) + "x" + std::to_string(h) + " ";
    }
    r->width = w;
    r->height = h;
    r->resizes++;
  }
  static void releaseLent(void *userData) { static_cast<Renderer *>(userData)->lentReleased++; }
  static void *draw(void *userData) {
    auto *r = static_cast<Renderer *>(userData);
    while (r->hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned w = r->width, h = r->height;
    if (!w || !h || r->returnNothing) {
      r->draws++;
      return nullptr;
    }
    static const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    if (r->lend) {
      void *lent = nullptr;
      KezGlContext_perform([&](KezGlContextObj context) {
        if (!r->lentTexture) {
          glGenTextures(1, &r->lentTexture);
          glBindTexture(GL_TEXTURE_2D, r->lentTexture);
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
          glBindTexture(GL_TEXTURE_2D, 0);
        }
        {
          KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, r->lentTexture);
          KezWindowTest_clearTopAndBottom(w, h, h - h / 2, red, green);
        }
        lent = KezIoSurfacePool_useTexture(context, r->lentTexture, GL_TEXTURE_2D, (unsigned short)w,
                                           (unsigned short)h, releaseLent, r);
      });
      if (lent) r->lentMade++;
      r->draws++;
      return lent;
    }
    void *item =
        KezWindowTest_paintSurface(w, h, [&] { KezWindowTest_clearTopAndBottom(w, h, h - h / 2, red, green); });
    r->draws++;
    if (Display *display = r->grabOnDraw.exchange(nullptr)) {
      XGrabServer(display);
      XSync(display, False);
      r->grabbed = true;
    }
    return item;
  }
};

std::atomic<int> gUpdated{0};
std::atomic<int> gShowed{0};
void onUpdated(KezRenderedLayers) { gUpdated++; }
void onShowed(KezWindowReference) { gShowed++; }
void onFrame(KezReal) {}

class KezOutputWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    KezApp_init(true);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    gUpdated = 0;
    gShowed = 0;
  }
  void TearDown() override {
    if (window_) closeWindow();
    if (display_) XCloseDisplay(display_);
  }

  void openWindow() {
    window_ = static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(Renderer::init, Renderer::updateBacking,
                                                                     Renderer::resize, Renderer::draw, &renderer_));
    ASSERT_NE(window_, nullptr);
    KezRetain(window_);
    xid_ = window_->platform()->x11Window();
    ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
      XWindowAttributes attributes;
      return XGetWindowAttributes(display_, xid_, &attributes) && attributes.map_state == IsViewable;
    }));
  }

  void closeWindow() {
    KezWindowOpenGl_disableTriggers(window_);
    EXPECT_TRUE(KezWindowTest_close(window_));
  }

  /// The X server's idea of the window: its size and its position on the root window.
  void geometry(int *x, int *y, unsigned *w, unsigned *h) {
    XSync(display_, False);
    Window root, child;
    int gx, gy;
    unsigned border, depth;
    XGetGeometry(display_, xid_, &root, &gx, &gy, w, h, &border, &depth);
    XTranslateCoordinates(display_, xid_, root, 0, 0, x, y, &child);
  }

  /// The window's _NET_WM_WINDOW_OPACITY (0xffffffff opaque), or -1 without one.
  long opacity() { return KezWindowTest_opacity(display_, xid_); }

  /// A pixel of the screen, 0xRRGGBB.
  unsigned long screenPixel(int x, int y) {
    XSync(display_, False);
    XImage *image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xdeadbeef;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  /// Asks for a frame and waits until one more has been presented.
  bool presentFrame() {
    bool presented = KezWindowTest_presentFrame(window_);
    KezWindowTest_pumpFor(0.1);
    return presented;
  }

  Display *display_ = nullptr;
  Renderer renderer_;
  KezGraphicsWindow *window_ = nullptr;
  Window xid_ = 0;
};

TEST_F(KezOutputWindow, OpensAtTheDefaultSizeWithTheApplicationsName) {
  openWindow();
  // Faded in to opaque.
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return opacity() == 0xffffffffL; }, 2));
  EXPECT_EQ(renderer_.inits.load(), 1);
  EXPECT_FLOAT_EQ(renderer_.initScale, 1);
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  geometry(&x, &y, &w, &h);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 768u);
  // The content's bottom-left corner at the primary screen's origin (y up).
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y + 768, DisplayHeight(display_, DefaultScreen(display_)));

  char *name = nullptr;
  ASSERT_TRUE(XFetchName(display_, xid_, &name));
  char *appName = KezApp_getName();
  EXPECT_STREQ(name, appName);
  free(appName);
  XFree(name);
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display_, xid_, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 5);
  EXPECT_EQ(hints.min_height, 5);

  // The window's screen is the X screen it is on.
  KezScreen screen = KezWindowReference_getScreen(window_);
  KezScreen_retain(screen);
  EXPECT_TRUE(screen.isRealized);
  EXPECT_EQ(screen.width, DisplayWidth(display_, DefaultScreen(display_)));
  KezScreen_release(screen);

  // Enabling the trigger fires it once at once, with the window and no dimensions.
  KezWindowOpenGl_enableTriggers(window_, onUpdated);
  EXPECT_EQ(gUpdated.load(), 1);

  // A windowed window fades out: the completion comes after close returns.
  std::atomic<bool> done{false};
  KezWindowOpenGl_disableTriggers(window_);
  KezWindowOpenGl_close(window_, [&] { done = true; });
  EXPECT_FALSE(done.load());
  KezRelease(window_);
  window_ = nullptr;
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return done.load(); }));
}

TEST_F(KezOutputWindow, ShowsTheSurfaceThatTheDrawCallbackReturned) {
  openWindow();
  KezWindowOpenGl_enableTriggers(window_, onUpdated);
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(renderer_.width.load(), 1024u);
  EXPECT_EQ(renderer_.height.load(), 768u);
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  geometry(&x, &y, &w, &h);
  EXPECT_EQ(screenPixel(x + 10, y + 10), 0xff0000ul);                        // top: red
  EXPECT_EQ(screenPixel(x + (int)w - 10, y + (int)h - 10), 0x00ff00ul);      // bottom: green
  // Requests right after a drawn frame pass; the resize callback ran only once for one size.
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(renderer_.resizes.load(), 1);
}

TEST_F(KezOutputWindow, ShowsALentTextureAndHoldsItUntilTheNextFrame) {
  renderer_.lend = true;
  openWindow();
  ASSERT_TRUE(presentFrame());
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  geometry(&x, &y, &w, &h);
  // Drawn the right way up, as a surface is.
  EXPECT_EQ(screenPixel(x + 10, y + 10), 0xff0000ul);
  EXPECT_EQ(screenPixel(x + (int)w - 10, y + (int)h - 10), 0x00ff00ul);
  // The texture shown is still lent; those of earlier frames went back once the next was drawn.
  int made = renderer_.lentMade;
  EXPECT_EQ(made - 1, renderer_.lentReleased.load());
  auto layer = window_->layer();
  GLuint rectangle = 0;
  layer->performOnDrawQueue([&] {
    GLenum target = 0;
    EXPECT_EQ(renderer_.lentTexture, KezIoSurfacePool_getDrawTexture(layer->ioSurface(), &target));
    EXPECT_EQ((GLenum)GL_TEXTURE_2D, target);
    // A reader of rectangles (the recorder) gets a copy.
    rectangle = KezIoSurfacePool_getTexture(layer->ioSurface());
  });
  ASSERT_NE(0u, rectangle);
  EXPECT_NE(renderer_.lentTexture, rectangle);
  // The copy holds the frame the right way up: bottom row green, top row red (BGRA bytes).
  std::vector<unsigned char> pixels((size_t)w * h * 4);
  KezGlContext_perform([&](KezGlContextObj) {
    glBindTexture(GL_TEXTURE_RECTANGLE, rectangle);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  auto pixel = [&](unsigned px, unsigned row) {
    const unsigned char *p = &pixels[((size_t)row * w + px) * 4];
    return (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
  };
  EXPECT_EQ(0x00ff00ul, pixel(10, 10));
  EXPECT_EQ(0xff0000ul, pixel(10, h - 10));
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(renderer_.lentMade - 1, renderer_.lentReleased.load());
  EXPECT_GE(renderer_.lentReleased.load(), made);
  closeWindow();
  // Closing gives back the last one.
  EXPECT_EQ(renderer_.lentMade.load(), renderer_.lentReleased.load());
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &renderer_.lentTexture); });
}

TEST_F(KezOutputWindow, ABackingChangeUpdatesThenResizesTwice) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  {
    std::lock_guard<std::mutex> lock(renderer_.mutex);
    renderer_.calls.clear();
  }
  window_->setBackingScaleFactor(2);
  ASSERT_TRUE(presentFrame());
  std::lock_guard<std::mutex> lock(renderer_.mutex);
  EXPECT_EQ(renderer_.calls, "u2 r2048x1536 r2048x1536 ");
  EXPECT_FLOAT_EQ(window_->backingScaleFactorCached(), 2);
}

TEST_F(KezOutputWindow, ADrawCallbackWithoutASurfaceDrawsNothing) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  uint64_t presented = window_->layer()->framesPresented();
  renderer_.returnNothing = true;
  int draws = renderer_.draws;
  KezWindowOpenGl_redraw(window_);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return renderer_.draws > draws; }));
  KezWindowTest_pumpFor(0.1);
  EXPECT_EQ(window_->layer()->framesPresented(), presented);
  // The screen still shows the last frame.
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  geometry(&x, &y, &w, &h);
  EXPECT_EQ(screenPixel(x + 10, y + 10), 0xff0000ul);
  renderer_.returnNothing = false;
  ASSERT_TRUE(presentFrame());
}

TEST_F(KezOutputWindow, PresentedFramesGoToTheRecorder) {
  // Frames in surfaces, and frames in lent textures (which the recorder reads as a copy).
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend ? "lent textures" : "surfaces");
    renderer_.lend = lend;
    openWindow();
    ASSERT_TRUE(presentFrame());
    std::string movie =
        std::string(getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "/tmp") + "/window-movie";
    KezWindowRecorder *recorder = KezWindowRecorder::initWithWindow(window_, movie.c_str());
    ASSERT_NE(recorder, nullptr);
    window_->setRecorder(recorder);
    ASSERT_TRUE(presentFrame());
    ASSERT_TRUE(presentFrame());
    window_->setRecorder(nullptr);
    ASSERT_TRUE(presentFrame());  // no longer recorded
    KezDispatch_sync(recorder->queue(), [] {});
    recorder->finish();
    EXPECT_EQ(recorder->framesWritten(), 3);  // the frame on screen at the start, then two presented
    delete recorder;
    remove(movie.c_str());
    closeWindow();
  }
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &renderer_.lentTexture); });
}

TEST_F(KezOutputWindow, AResizeFromOutsideReachesTheResizeCallbackAndTheTrigger) {
  openWindow();
  KezWindowOpenGl_enableTriggers(window_, onUpdated);
  ASSERT_TRUE(presentFrame());
  int updatedBefore = gUpdated;
  XResizeWindow(display_, xid_, 800, 600);
  XFlush(display_);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return gUpdated > updatedBefore && window_->contentRectCached().width == 800; }));
  EXPECT_TRUE(window_->userResizedWindow());
  ASSERT_TRUE(presentFrame());
  EXPECT_EQ(renderer_.width.load(), 800u);
  EXPECT_EQ(renderer_.height.load(), 600u);
  KezInteger pw = 0, ph = 0;
  float scale = 0;
  KezWindowReference_getContentSize(window_, &pw, &ph, &scale);
  EXPECT_EQ(pw, 800);
  EXPECT_EQ(ph, 600);
}

TEST_F(KezOutputWindow, ItsOwnResizeArrivingLateIsNotTheUsers) {
  openWindow();
  KezWindowOpenGl_enableTriggers_deprecated(window_, onShowed, onFrame);
  int showedBefore = gShowed;
  KezWindowOpenGl_setAspectRatio(window_, 960, 540);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
    int x, y;
    unsigned w = 0, h = 0;
    geometry(&x, &y, &w, &h);
    return w == 960 && h == 540;
  }));
  KezWindowTest_pumpFor(0.2);  // the server's report of the change has come in
  EXPECT_FALSE(window_->userResizedWindow());
  // The window's own change sent one showed notification, the late report none.
  EXPECT_EQ(gShowed.load(), showedBefore + 1);
  // The top edge stayed where it was.
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  geometry(&x, &y, &w, &h);
  EXPECT_EQ(y + 768, DisplayHeight(display_, DefaultScreen(display_)));
}

TEST_F(KezOutputWindow, FullScreenLetterboxesToTheAspectRatio) {
  if (DisplayWidth(display_, DefaultScreen(display_)) * 3 <= DisplayHeight(display_, DefaultScreen(display_)) * 4)
    GTEST_SKIP() << "bars at the sides of a 4:3 frame need a screen wider than 4:3 (the test script's is 16:9)";
  openWindow();
  KezWindowOpenGl_enableTriggers(window_, onUpdated);
  KezWindowOpenGl_setAspectRatio(window_, 400, 300);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return window_->contentRectCached().width == 400; }));
  KezWindowDescription description = KezWindowDescription_makeFromString("[{\"fullScreen\": true}]");
  KezWindowDescription_retain(description);
  KezWindowOpenGl_setProperties(window_, description);
  EXPECT_TRUE(window_->isFullScreen());
  const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
  const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
    int x, y;
    unsigned w = 0, h = 0;
    geometry(&x, &y, &w, &h);
    return (int)w == screenWidth && (int)h == screenHeight;
  }));
  ASSERT_TRUE(presentFrame());
  // The window surface may follow a new window size one frame late.
  ASSERT_TRUE(presentFrame());
  const unsigned expectedWidth = (unsigned)(screenHeight * 4 / 3);
  EXPECT_EQ(renderer_.width.load(), expectedWidth);
  EXPECT_EQ(renderer_.height.load(), (unsigned)screenHeight);
  int bar = (screenWidth - (int)expectedWidth) / 2;
  EXPECT_EQ(screenPixel(bar / 2, screenHeight / 2), 0x000000ul);                     // the bar: black
  EXPECT_EQ(screenPixel(screenWidth / 2, screenHeight / 4), 0xff0000ul);             // the frame, top
  EXPECT_EQ(screenPixel(screenWidth - bar / 2, screenHeight / 2), 0x000000ul);

  // Leaving full screen restores the windowed size.
  KezWindowDescription_release(description);
  description = KezWindowDescription_makeFromString("[{\"fullScreen\": false}]");
  KezWindowDescription_retain(description);
  KezWindowOpenGl_setProperties(window_, description);
  EXPECT_FALSE(window_->isFullScreen());
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
    int x, y;
    unsigned w = 0, h = 0;
    geometry(&x, &y, &w, &h);
    return w == 400 && h == 300;
  }));
  KezWindowDescription_release(description);

  // A window in full screen closes at once: the completion runs before close returns.
  window_->setFullScreen(true);
  std::atomic<bool> done{false};
  KezWindowOpenGl_disableTriggers(window_);
  KezWindowOpenGl_close(window_, [&] { done = true; });
  EXPECT_TRUE(done.load());
  KezRelease(window_);
  window_ = nullptr;
}

std::atomic<int> gScreenTicks{0};
void countScreenTick(KezReal) { gScreenTicks++; }

TEST_F(KezOutputWindow, DisplayRefreshFollowsTheScreensRate) {
  double rate = KezDisplayRefresh_getRefreshRate();
  EXPECT_GT(rate, 0);
  KezDisplayRefresh refresh = KezDisplayRefresh_make(nullptr);
  KezRetain(refresh);
  gScreenTicks = 0;
  KezDisplayRefresh_enableTriggers(refresh, countScreenTick, nullptr);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  KezDisplayRefresh_disableTriggers(refresh);
  EXPECT_NEAR(gScreenTicks.load(), rate, rate * 0.05 + 1);
  KezRelease(refresh);
}

TEST_F(KezOutputWindow, RunsADisplayRefreshOnlyForARequestedFrameTrigger) {
  openWindow();
  auto layer = window_->layer();
  struct Case {
    const char *name;
    bool showed;  ///< enable the showed-window trigger (with the requestedFrame trigger below)
    KezGraphicsWindowRequestedFrameTrigger requestedFrame;
    bool running;
  } cases[] = {
      {"updated-window trigger only", false, nullptr, false},
      {"with a requestedFrame trigger", true, onFrame, true},
      {"enabled again without one", true, nullptr, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.showed)
      window_->enableShowedWindowTrigger(onShowed, c.requestedFrame);
    else
      KezWindowOpenGl_enableTriggers(window_, onUpdated);
    EXPECT_EQ(c.running, layer->isDisplayRefreshRunning());
  }
  KezWindowOpenGl_disableTriggers(window_);
  EXPECT_FALSE(layer->isDisplayRefreshRunning());
}

TEST_F(KezOutputWindow, PacingHoldsAFrameBackUntilTheWindowHasPresentedTheLastOne) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  auto layer = window_->layer();
  EXPECT_FALSE(KezGraphicsLayer_isPresentPending(3600));
  EXPECT_TRUE(KezGraphicsLayer_admitFrame(false, 0));

  // A running frame is held back however long the window has been idle, up to the limit.
  double now = KezLogGetElapsedTime();
  EXPECT_FALSE(KezGraphicsLayer_admitFrame(true, now));
  EXPECT_TRUE(KezGraphicsLayer_admitFrame(true, now - KezGraphicsLayer_runningFrameMaximumHold - 1));

  // A redraw request waits for its present; the frame after it waits with it.
  uint64_t presented = layer->framesPresented();
  KezWindowOpenGl_redraw(window_);
  EXPECT_TRUE(KezGraphicsLayer_isPresentPending(3600));
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return layer->framesPresented() > presented; }));
  EXPECT_FALSE(KezGraphicsLayer_isPresentPending(3600));
  EXPECT_TRUE(KezGraphicsLayer_admitFrame(false, 0));
}

TEST_F(KezOutputWindow, PacingLetsTheNextFrameStartOnceTheWindowHasTakenItsFrame) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  auto layer = window_->layer();
  uint64_t presented = layer->framesPresented();

  // The draw callback grabs the server: the window has taken the frame, and its present (3 MB of
  // pixels to the server) waits until the grab ends. Meanwhile the next frame may start. The
  // checks run on a thread of their own: the main loop shares the present's connection and may
  // wait for it until the grab ends.
  renderer_.grabOnDraw = display_;
  KezWindowOpenGl_redraw(window_);
  std::atomic<bool> checked{false};
  bool taken = false, admitted = false;
  uint64_t presentedWhileGrabbed = 0;
  std::thread checker([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!renderer_.grabbed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (renderer_.grabbed && KezGraphicsLayer_isPresentPending(3600) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    taken = renderer_.grabbed && !KezGraphicsLayer_isPresentPending(3600);
    admitted = KezGraphicsLayer_admitFrame(false, 0);
    presentedWhileGrabbed = layer->framesPresented();
    XUngrabServer(display_);
    XSync(display_, False);
    checked = true;
  });
  bool done = KezWindowTest_pumpUntil([&] { return checked && layer->framesPresented() > presented; }, 60);
  checker.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(admitted);
  EXPECT_EQ(presented, presentedWhileGrabbed);
}

TEST_F(KezOutputWindow, PacingGivesUpOnAWindowThatPresentsNothing) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  auto layer = window_->layer();
  uint64_t presented = layer->framesPresented();

  // The window draws nothing while held (as a hidden or stalled one): after 100 ms without a
  // present the next frame goes through, while the request still waits.
  renderer_.hold = true;
  double requested = KezLogGetElapsedTime();
  KezWindowOpenGl_redraw(window_);
  bool admitted = false;
  double admittedAt = 0;
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] {
    admitted = KezGraphicsLayer_admitFrame(false, 0);
    admittedAt = KezLogGetElapsedTime();
    return admitted;
  }));
  EXPECT_GE(admittedAt - requested, KezGraphicsLayer_unpresentedFrameMaximumHold);
  EXPECT_TRUE(KezGraphicsLayer_isPresentPending(3600));
  EXPECT_EQ(presented, layer->framesPresented());

  renderer_.hold = false;
  EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return layer->framesPresented() > presented; }));
  EXPECT_FALSE(KezGraphicsLayer_isPresentPending(3600));
}

TEST_F(KezOutputWindow, PacingHoldsNothingForAClosedWindow) {
  openWindow();
  ASSERT_TRUE(presentFrame());
  // A request on its way to the draw queue (the main loop has not turned yet) and a frame running:
  // once the window is closed neither holds the next frame back.
  KezWindowOpenGl_redraw(window_);
  double now = KezLogGetElapsedTime();
  EXPECT_TRUE(KezGraphicsLayer_isPresentPending(3600));
  EXPECT_FALSE(KezGraphicsLayer_admitFrame(true, now));
  closeWindow();
  EXPECT_FALSE(KezGraphicsLayer_isPresentPending(3600));
  EXPECT_TRUE(KezGraphicsLayer_admitFrame(true, now));
  EXPECT_TRUE(KezGraphicsLayer_admitFrame(false, 0));
}

TEST_F(KezOutputWindow, RenderImageToWindowShowsTheImage) {
  void *cell = kez_image_render_window2__nodeInstanceInit();
  ASSERT_NE(cell, nullptr);
  KezRetain(cell);
  kez_image_render_window2__nodeInstanceTriggerStart(&cell, onUpdated);
  EXPECT_EQ(gUpdated.load(), 1);

  // An image sets the window's aspect ratio (its size in points) while no size was given; a
  // scale factor that is no positive number counts as 1.
  KezImage image = KezImage_makeColorImage(KezColor{0, 0, 1, 1}, 64, 48);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  auto mappedWindowOfSize = [&](int width, int height) {
    XSync(display_, False);
    Window root = DefaultRootWindow(display_), parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display_, root, &root, &parent, &children, &count);
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      found = XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
              attributes.width == width && attributes.height == height;
    }
    if (children) XFree(children);
    return found;
  };
  const float scales[] = {std::numeric_limits<float>::quiet_NaN(), 0, -2, 2};
  for (float scale : scales) {
    SCOPED_TRACE(scale);
    image->scaleFactor = scale;
    kez_image_render_window2__nodeInstanceEvent(&cell, image, nullptr, false, onUpdated);
    int points = scale == 2 ? 32 : 64;
    EXPECT_TRUE(KezWindowTest_pumpUntil([&] { return mappedWindowOfSize(points, points * 3 / 4); }, 2));
  }
  image->scaleFactor = 1;

  // A size description fixes the shape; later images leave it alone.
  KezWindowDescription description = KezWindowDescription_makeFromString(
      "[{\"width\": 320, \"height\": 240, \"unit\": \"points\"}]");
  KezWindowDescription_retain(description);
  kez_image_render_window2__nodeInstanceEvent(&cell, image, description, true, onUpdated);
  KezWindowTest_pumpFor(0.6);
  kez_image_render_window2__nodeInstanceEvent(&cell, image, nullptr, false, onUpdated);
  KezWindowTest_pumpFor(0.6);

  // The image is on the screen: the window's centre is blue.
  Window root = DefaultRootWindow(display_), parent, *children = nullptr;
  unsigned count = 0;
  XQueryTree(display_, root, &root, &parent, &children, &count);
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (attributes.width != 320 || attributes.height != 240) continue;
    found = true;
    EXPECT_EQ(screenPixel(attributes.x + 160, attributes.y + 120), 0x0000fful);
    // The image has the window's proportions: it fills the window.
    EXPECT_EQ(screenPixel(attributes.x + 3, attributes.y + 3), 0x0000fful);
    EXPECT_EQ(screenPixel(attributes.x + 316, attributes.y + 236), 0x0000fful);
  }
  if (children) XFree(children);
  EXPECT_TRUE(found) << "no mapped 320x240 window";

  kez_image_render_window2__nodeInstanceTriggerStop(&cell);
  kez_image_render_window2__nodeInstanceFini(&cell);
  KezRelease(cell);
  KezWindowDescription_release(description);
  KezImage_release(image);
  KezWindowTest_pumpFor(0.5);  // the fade out and the completion
}

}  // namespace

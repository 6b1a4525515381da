// Window contexts on an X server: a context of the share group with an EGL window surface on an
// ordinary X11 window, drawing a surface made in the work context.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "KezGlPool.h"
#include "KezGlTestSupport.h"

namespace {

// Draws a surface in the work context, copies it into an ordinary X window through that window's
// own context, and checks a pixel before presenting. The fixture opens a display connection and
// maps a 32 by 16 window for the test, which then hands the window's id to the GL side. Without a
// DISPLAY the test is skipped.
class KezGlWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // Xlib wants this before its other calls in the process, so it comes ahead of XOpenDisplay.
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 32, 16, 0, 0, 0);
    XMapWindow(display_, window_);
    // Pushes the create and map requests through to the server, so the window exists before its id
    // is used for a context.
    XSync(display_, False);
  }
  void TearDown() override {
    // TearDown runs even after SetUp has skipped or failed, when there may be no connection to
    // close.
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  Display *display_ = nullptr;
  Window window_ = 0;
};

TEST_F(KezGlWindow, AWindowContextPresentsWhatTheWorkContextDrew) {
  EXPECT_FALSE(KezGlContext_isHeadless());
  EXPECT_NE(KezGlContext_getEGLConfig(), nullptr);
  KezGlPixelFormatObj format = KezGlContext_makePlatformPixelFormat(false, false, -1);
  ASSERT_NE(format, nullptr);
  int value = 0;
  EXPECT_TRUE(KezGlPixelFormat_describe(format, KezGlPFADoubleBuffer, &value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(KezGlPixelFormat_describe(format, KezGlPFADepthSize, &value));
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(KezGlPixelFormat_describe(format, 2, &value));

  void *item = nullptr;
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    item = KezIoSurfacePool_use(context, 32, 16, &texture);
    ASSERT_NE(item, nullptr);
    KezGlTestFramebuffer framebuffer(GL_TEXTURE_RECTANGLE, texture);
    glClearColor(0.f, 1.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
  });
  ASSERT_NE(item, nullptr);

  KezGlWindowContext window = KezGlWindowContext_make(window_, format);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(KezGlWindowContext_makeCurrent(window));
  int width = 0, height = 0;
  EXPECT_TRUE(KezGlWindowContext_getSurfaceSize(window, &width, &height));
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 16);
  KezIoSurfaceRef surface = KezIoSurfacePool_getIOSurfaceRef(item);
  // The clear was issued in another context, so its result is waited for before this one samples
  // the texture.
  KezIoSurface_waitForProducer(surface);
  // Copy the surface onto the window's back buffer and read it back before presenting.
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE,
                         KezIoSurface_getTexture(surface), 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, 32, 16, 0, 0, 32, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  unsigned char pixel[4] = {0, 0, 0, 0};
  // Swapping leaves the back buffer's contents undefined by default, so the pixel is read before
  // the swap. Green (0, 1, 0) reads back as 0, 255, 0.
  glReadBuffer(GL_BACK);
  glReadPixels(10, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 0);
  EXPECT_TRUE(KezGlWindowContext_swapBuffers(window));
  KezIoSurfacePool_signal(surface);
  KezGlWindowContext_clearCurrent(window);
  KezGlWindowContext_destroy(window);
  KezGlPixelFormat_release(format);
  KezGlContext_perform([&](KezGlContextObj) { KezIoSurfacePool_disuse(item, false); });
}

}  // namespace

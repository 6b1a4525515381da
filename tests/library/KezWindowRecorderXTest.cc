// Recording an output window on an X server: the movie starts with the frame on screen, takes
// the frames the layer presents, keeps the size fixed at the start, and survives the window
// closing while it records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "KezApp.h"
#include "KezEventLoop.h"
#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezImageRenderer.h"
#include "KezWindow.h"
#include "KezWindowRecorder.h"
#include "KezWindowRecorderTestSupport.h"
#include "KezWindowTestSupport.h"

// Rendered copies are drawn by the image renderer, which the image module finds only when linked.
void *volatile kezRecorderTestLinkImageRenderer = (void *)&KezImageRenderer_render;

namespace {

/// Draws frames whose top `topPercent` is red and the rest green, at the layer's size: into a
/// surface, or (`lend`) into a 2D texture lent to the window, as the render-image-to-window node
/// lends its image.
struct Renderer : KezWindowTestRenderer<Renderer> {
  std::atomic<int> topPercent{50};
  std::atomic<bool> lend{false};
  GLuint lentTexture = 0;
  unsigned lentWidth = 0, lentHeight = 0;
  void paint(unsigned w, unsigned h) {
    static const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    KezWindowTest_clearTopAndBottom(w, h, h * (unsigned)topPercent / 100, red, green);
  }
  static void releaseLent(void *) {}
  static void *draw(void *userData) {
    auto *r = static_cast<Renderer *>(userData);
    if (!r->lend) return KezWindowTestRenderer<Renderer>::draw(userData);
    unsigned w = r->width, h = r->height;
    if (!w || !h) return nullptr;
    void *lent = nullptr;
    KezGlContext_perform([&](KezGlContextObj context) {
      // The last frame's texture was given back before this call: it may be drawn again.
      if (!r->lentTexture || r->lentWidth != w || r->lentHeight != h) {
        if (r->lentTexture) glDeleteTextures(1, &r->lentTexture);
        glGenTextures(1, &r->lentTexture);
        glBindTexture(GL_TEXTURE_2D, r->lentTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        r->lentWidth = w, r->lentHeight = h;
      }
      {
        KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, r->lentTexture);
        r->paint(w, h);
      }
      lent = KezIoSurfacePool_useTexture(context, r->lentTexture, GL_TEXTURE_2D, (unsigned short)w, (unsigned short)h,
                                         releaseLent, r);
    });
    return lent;
  }
};

class RecorderWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    KezApp_init(true);
    ASSERT_TRUE(KezApp_isWindowSystemAvailable());
    folder_ = recorderTest_makeFolder();
    window_ = static_cast<KezGraphicsWindow *>(KezWindowOpenGl_make(Renderer::init, Renderer::updateBacking,
                                                                     Renderer::resize, Renderer::draw, &renderer_));
    ASSERT_NE(window_, nullptr);
    KezRetain(window_);
  }
  void TearDown() override {
    if (window_) closeWindow();
    if (!folder_.empty()) recorderTest_run("rm -rf " + recorderTest_quote(folder_));
  }
  void closeWindow() { EXPECT_TRUE(KezWindowTest_close(window_)); }
  bool presentFrame() { return KezWindowTest_presentFrame(window_); }
  /// What the layer does with each frame it presents while a recorder is set.
  void handPresentedFrame(KezWindowRecorder *recorder) {
    std::shared_ptr<KezGraphicsLayer> layer = window_->layer();
    layer->performOnDrawQueue([&] { recorder->saveImage(layer->ioSurface()); });
  }

  void recordsFromTheFrameOnScreenAtTheSizeFixedAtTheStart();

  Renderer renderer_;
  KezGraphicsWindow *window_ = nullptr;
  std::string folder_;
};

void RecorderWindowTest::recordsFromTheFrameOnScreenAtTheSizeFixedAtTheStart() {
  ASSERT_TRUE(presentFrame());
  std::string movie = folder_ + "/window";
  KezWindowRecorder *recorder = KezWindowRecorder::initWithWindow(window_, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->originalWidth(), (int)renderer_.width.load());
  EXPECT_EQ(recorder->originalHeight(), (int)renderer_.height.load());
  int width = recorder->originalWidth(), height = recorder->originalHeight();

  // Later frames: the red part grows to three quarters; then the window shrinks.
  renderer_.topPercent = 75;
  ASSERT_TRUE(presentFrame());
  handPresentedFrame(recorder);
  window_->setContentSize(width / 2, height);
  ASSERT_TRUE(KezWindowTest_pumpUntil([&] { return renderer_.width.load() == (unsigned)width / 2; }));
  ASSERT_TRUE(presentFrame());
  handPresentedFrame(recorder);
  KezDispatch_sync(recorder->queue(), [] {});  // frames still queued at finish are dropped
  recorder->finish();
  EXPECT_EQ(recorder->framesWritten(), 3);
  delete recorder;

  RecorderTestProbe probe = recorderTest_probe(movie);
  EXPECT_EQ(probe.codecName, "h264");
  EXPECT_EQ(probe.width, (width + 1) & ~1);
  EXPECT_EQ(probe.height, (height + 1) & ~1);
  EXPECT_EQ(probe.frames, 3);
  auto rgbAt = [&](const std::vector<uint8_t> &rgb, int x, int y) {
    size_t at = ((size_t)y * probe.width + x) * 3;
    return std::vector<int>{rgb[at], rgb[at + 1], rgb[at + 2]};
  };
  auto isRed = [](const std::vector<int> &c) { return c[0] > 180 && c[1] < 80; };
  auto isGreen = [](const std::vector<int> &c) { return c[0] < 80 && c[1] > 180; };
  std::vector<uint8_t> first = recorderTest_decodeFrame(movie, 0, probe.width, probe.height);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(isRed(rgbAt(first, width / 2, height * 40 / 100)));  // top half red
  EXPECT_TRUE(isGreen(rgbAt(first, width / 2, height * 60 / 100)));
  std::vector<uint8_t> second = recorderTest_decodeFrame(movie, 1, probe.width, probe.height);
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(isRed(rgbAt(second, width / 2, height * 60 / 100)));  // three quarters red
  std::vector<uint8_t> third = recorderTest_decodeFrame(movie, 2, probe.width, probe.height);
  ASSERT_FALSE(third.empty());
  EXPECT_TRUE(isRed(rgbAt(third, width / 2, height * 20 / 100)));  // fitted in the middle
}

TEST_F(RecorderWindowTest, RecordsFromTheFrameOnScreenAtTheSizeFixedAtTheStart) {
  recordsFromTheFrameOnScreenAtTheSizeFixedAtTheStart();
}

TEST_F(RecorderWindowTest, RecordsALentTextureFromTheFrameOnScreenAtTheSizeFixedAtTheStart) {
  renderer_.lend = true;
  recordsFromTheFrameOnScreenAtTheSizeFixedAtTheStart();
}

TEST_F(RecorderWindowTest, AWindowClosedWhileRecordingLeavesACompleteMovie) {
  ASSERT_TRUE(presentFrame());
  std::string movie = folder_ + "/closed";
  KezWindowRecorder *recorder = KezWindowRecorder::initWithWindow(window_, movie.c_str());
  ASSERT_NE(recorder, nullptr);
  closeWindow();
  recorder->finish();
  EXPECT_EQ(recorder->writerStatus(), KezPlatformMovieWriterStatus_Completed);
  delete recorder;
  int status = -1;
  recorderTest_run("ffmpeg -v error -xerror -i " + recorderTest_quote(movie) + " -f null -", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(recorderTest_probe(movie).frames, 1);
}

}  // namespace

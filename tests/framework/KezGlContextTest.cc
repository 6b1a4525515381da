// The shared context: nesting, serialisation across threads, the default state, window contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KezGlContext.h"
#include "KezGlTestSupport.h"

namespace {

class HeadlessEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
testing::Environment *const kEnvironment = testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

TEST(KezGlContext, NestedBlocksRunAtOnceOnTheSameContext) {
  std::vector<int> order;
  KezGlContextObj outer = nullptr, inner = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    outer = context;
    order.push_back(1);
    KezGlContext_perform([&](KezGlContextObj nested) {
      inner = nested;
      order.push_back(2);
      EXPECT_TRUE(KezGlContext_isPerforming());
    });
    order.push_back(3);
    EXPECT_EQ(KezGlContext_getCurrent(), context);
  });
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer, inner);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(KezGlContext_isPerforming());
  EXPECT_EQ(KezGlContext_getCurrent(), nullptr);
  EXPECT_TRUE(KezGlContext_isHeadless());
  EXPECT_FALSE(KezGlContext_isOpenGL32Core(outer));
}

TEST(KezGlContext, BlocksFromManyThreadsNeverOverlapAndShareObjects) {
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  std::atomic<int> inside{0}, overlaps{0}, runs{0}, unknownTexture{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        KezGlContext_perform([&](KezGlContextObj) {
          if (inside.fetch_add(1) != 0) overlaps++;
          KezGlContext_perform([&](KezGlContextObj) { runs++; });
          if (!glIsTexture(texture)) unknownTexture++;
          std::this_thread::yield();
          inside.fetch_sub(1);
        });
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(runs.load(), 200);
  EXPECT_EQ(unknownTexture.load(), 0);
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &texture); });
}

void expectDefaultState() {
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
  EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE));
  GLint value = 0;
  const std::pair<GLenum, GLint> expected[] = {
      {GL_BLEND_SRC_RGB, GL_ONE},           {GL_BLEND_SRC_ALPHA, GL_ONE},
      {GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA}, {GL_BLEND_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD}, {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD},
      {GL_CULL_FACE_MODE, GL_BACK}};
  for (auto [name, want] : expected) {
    glGetIntegerv(name, &value);
    EXPECT_EQ(value, want) << "state 0x" << std::hex << name;
  }
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_TRUE(mask);
}

TEST(KezGlContext, EveryBlockStartsFromTheDefaultState) {
  KezGlContext_perform([](KezGlContextObj) { expectDefaultState(); });
  KezGlContext_perform([](KezGlContextObj) {
    glDisable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ONE);
    glBlendEquation(GL_MAX);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glEnable(GL_SAMPLE_ALPHA_TO_ONE);
  });
  KezGlContext_perform([](KezGlContextObj) { expectDefaultState(); });
}

TEST(KezGlContext, LimitsAndCheckpoint) {
  KezGlContext_perform([](KezGlContextObj context) {
    int samples = KezGlContext_getMaximumSupportedMultisampling(context);
    GLint reported = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &reported);
    EXPECT_GE(samples, 1);
    EXPECT_EQ(samples, reported);
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    EXPECT_GE(major, 4);  // the 4.5 compatibility context

    KezLogCapture log;
    glEnable(0x1234);  // GL_INVALID_ENUM
    KGL(context, "file.cc", 12, "function");
    EXPECT_TRUE(log.contains("Error: OpenGL error GL_INVALID_ENUM"));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  });
  EXPECT_STRNE(KezGlContext_getRendererName(), "");
}

TEST(KezGlContext, PixelFormatsAndWindowsNeedADisplay) {
  EXPECT_EQ(KezGlContext_makePlatformPixelFormat(false, false, -1), nullptr);
  KezLogCapture log;
  EXPECT_EQ(KezGlWindowContext_make(0x400001, nullptr), nullptr);
  EXPECT_TRUE(log.contains("Error: No X11 display"));
  int value = 7;
  EXPECT_FALSE(KezGlPixelFormat_describe(nullptr, KezGlPFAColorSize, &value));
  EXPECT_EQ(value, 0);
}

TEST(KezGlContext, SecondContextSharesObjectsAndRestoresItsThread) {
  KezGlWindowContext window = KezGlWindowContext_make(0, nullptr);
  ASSERT_NE(window, nullptr);
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
  });
  ASSERT_TRUE(KezGlWindowContext_makeCurrent(window));
  EXPECT_EQ(KezGlContext_getCurrent(), KezGlWindowContext_getContext(window));
  EXPECT_TRUE(glIsTexture(texture));
  // A block run from a thread that has the window's context current gives it back afterwards.
  KezGlContext_perform([&](KezGlContextObj context) { EXPECT_NE(context, KezGlWindowContext_getContext(window)); });
  EXPECT_EQ(KezGlContext_getCurrent(), KezGlWindowContext_getContext(window));
  EXPECT_TRUE(glIsTexture(texture));
  KezGlWindowContext_clearCurrent(window);
  EXPECT_EQ(KezGlContext_getCurrent(), nullptr);
  // The block form can run on any thread, one after another.
  for (int i = 0; i < 3; ++i)
    std::thread([&] {
      bool ran = false;
      EXPECT_TRUE(KezGlWindowContext_perform(window, [&](KezGlContextObj context) {
        ran = context == KezGlWindowContext_getContext(window) && glIsTexture(texture);
      }));
      EXPECT_TRUE(ran);
      EXPECT_EQ(KezGlContext_getCurrent(), nullptr);
    }).join();
  KezGlContext_perform([&](KezGlContextObj) {
    EXPECT_FALSE(KezGlWindowContext_perform(window, [](KezGlContextObj) { ADD_FAILURE() << "ran inside a block"; }));
  });
  KezGlWindowContext_destroy(window);
  KezGlContext_perform([&](KezGlContextObj) { glDeleteTextures(1, &texture); });
}

}  // namespace

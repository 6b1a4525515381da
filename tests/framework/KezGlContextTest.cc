// The shared context: nesting, serialisation across threads, the default state, window contexts,
// the memory that large draws from many threads leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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

// The software rasteriser's contexts are not safe against each other: a window's block and the
// work context's blocks on other threads take turns; the window's own blocks nest inside it.
TEST(KezGlContext, WindowBlocksAndOtherThreadsBlocksNeverRunAtOnce) {
  KezGlWindowContext window = KezGlWindowContext_make(0, nullptr);
  ASSERT_NE(window, nullptr);
  std::atomic<bool> windowInside{false}, overlapped{false};
  std::mutex mutex;
  std::condition_variable entered;
  bool workEntered = false, nestedRan = false;
  std::thread worker;
  ASSERT_TRUE(KezGlWindowContext_perform(window, [&](KezGlContextObj) {
    windowInside = true;
    worker = std::thread([&] {
      KezGlContext_perform([&](KezGlContextObj) {
        if (windowInside) overlapped = true;
        std::lock_guard<std::mutex> lock(mutex);
        workEntered = true;
        entered.notify_all();
      });
    });
    KezGlContext_perform([&](KezGlContextObj context) {
      nestedRan = context != KezGlWindowContext_getContext(window);
    });
    EXPECT_EQ(KezGlContext_getCurrent(), KezGlWindowContext_getContext(window));
    // The other thread's block has every chance to start while this one runs (it does at once
    // when nothing holds it back).
    std::unique_lock<std::mutex> lock(mutex);
    entered.wait_for(lock, std::chrono::milliseconds(500), [&] { return workEntered; });
    windowInside = false;
  }));
  worker.join();
  EXPECT_TRUE(workEntered);
  EXPECT_FALSE(overlapped) << "a perform block ran while another thread's window block did";
  EXPECT_TRUE(nestedRan);
  KezGlWindowContext_destroy(window);
}

/// The process's resident size in bytes, 0 when it can't be read.
[[maybe_unused]] long residentBytes() {  // unused where the sanitizer skips the test below
  long pages = 0, resident = 0;
  FILE *file = fopen("/proc/self/statm", "r");
  if (!file) return 0;
  if (fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(file);
  return resident * sysconf(_SC_PAGESIZE);
}

// The software rasteriser bins every draw into memory it takes with malloc on the drawing thread:
// tens of megabytes for a large grid of points. GL blocks run on whichever worker thread the
// composition's event is on; the resident size must not grow with the number of threads that
// have drawn in turn.
TEST(KezGlContext, LargeDrawsFromManyThreadsInTurnKeepTheResidentSizeBounded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#else
  constexpr int kThreads = 12, kSide = 512, kWidth = 1024, kHeight = 768;
  GLuint program = 0, buffer = 0, vertexArray = 0, renderbuffer = 0, framebuffer = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    const char *vertex = "#version 120\nattribute vec2 position; void main() { gl_Position = vec4(position, 0., 1.); }";
    const char *fragment = "#version 120\nvoid main() { gl_FragColor = vec4(0.5, 1., 1., 1.); }";
    program = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &text, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    // A grid of points over the whole target, as the composition's largest grids are.
    std::vector<float> points;
    points.reserve(2 * kSide * kSide);
    for (int row = 0; row < kSide; ++row)
      for (int column = 0; column < kSide; ++column) {
        points.push_back(-1.f + (column + .5f) * 2.f / kSide);
        points.push_back(-1.f + (row + .5f) * 2.f / kSide);
      }
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(points.size() * sizeof(float)), points.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, std::min(4, KezGlContext_getMaximumSupportedMultisampling(context)),
                                     GL_RGBA8, kWidth, kHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    EXPECT_EQ(GL_FRAMEBUFFER_COMPLETE, (int)glCheckFramebufferStatus(GL_FRAMEBUFFER));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  });
  ASSERT_NE(program, 0u);

  // Every thread exists (and has allocated) before the first draws, as the worker pool's
  // threads do; they draw one at a time and end together.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0, turn = 0;
  std::vector<long> resident(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::unique_lock<std::mutex> lock(mutex);
      char *own = strdup("a block of this thread's own");
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return started == kThreads && turn == t; });
      lock.unlock();
      KezGlContext_perform([&](KezGlContextObj) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glDrawArrays(GL_POINTS, 0, kSide * kSide);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();  // the binned frame is done with before the next thread draws
      });
      lock.lock();
      resident[t] = residentBytes();
      free(own);
      ++turn;
      changed.notify_all();
      changed.wait(lock, [&] { return turn == kThreads; });
    });
  for (std::thread &thread : threads) thread.join();
  KezGlContext_perform([&](KezGlContextObj) {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
  });

  // The first two draws warm up what the rasteriser and the allocator keep; the ten after them
  // must not each add their binning memory (about 36 MB a thread when every thread keeps its own).
  ASSERT_GT(resident[1], 0);
  long growth = *std::max_element(resident.begin() + 2, resident.end()) - resident[1];
  std::string sizes;
  for (long r : resident) sizes += std::to_string(r >> 20) + " ";
  EXPECT_LT(growth, 160l << 20) << "resident MB after each thread's draw: " << sizes;
#endif
}

}  // namespace

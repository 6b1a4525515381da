// Surfaces: IDs, reuse, the hand-off to a second context, the shared-memory copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezIoSurface.h"

namespace {

// Checks the life of pooled surfaces and the two ways their pixels leave the work context:
// sampling in a second GL context and a copy in shared memory. Work on the pool is done inside
// KezGlContext_perform, where use takes an item and disuse gives it back. Disuse with false frees
// the item at once; with true it is handed on and stays out of reach until its surface is
// signalled or too many are waiting. An item carried from one perform block to the next stays in
// use until its disuse, so the tests that do this end with one. Asserts inside a block leave only
// that block, so some results are checked again outside.
struct CallbackCount {
  int calls = 0;
};
// Casts the context straight back, so whoever registers this must pass a CallbackCount that
// outlives the registration.
void countCall(KezGlTextureDescription, void *context) { static_cast<CallbackCount *>(context)->calls++; }

/// Fills the surface's texture with one colour, drawing into it in the work context.
void fill(GLuint texture, float r, float g, float b, float a) {
  // Has to exist before the clear, because glClear writes to whichever framebuffer is bound.
  KezGlTestFramebuffer framebuffer(GL_TEXTURE_RECTANGLE, texture);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST(KezIoSurface, ItemsHaveUniqueIdsAndAreReusedAfterDisuse) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint textureA = 0, textureB = 0;
    void *a = KezIoSurfacePool_use(context, 16, 8, &textureA);
    // Taken while a is still in use, so the pool must give another surface although the size is
    // the same.
    void *b = KezIoSurfacePool_use(context, 16, 8, &textureB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(KezIoSurfacePool_getId(a), 0u);
    EXPECT_NE(KezIoSurfacePool_getId(a), KezIoSurfacePool_getId(b));
    EXPECT_NE(textureA, textureB);
    EXPECT_EQ(KezIoSurfacePool_getTexture(a), textureA);
    EXPECT_EQ(KezIoSurfacePool_getWidth(a), 16);
    EXPECT_EQ(KezIoSurfacePool_getHeight(a), 8);
    KezIoSurfaceRef surface = KezIoSurfacePool_getIOSurfaceRef(a);
    EXPECT_EQ(KezIoSurface_getId(surface), KezIoSurfacePool_getId(a));
    // Asks GL for the width, so the texture's real storage is checked and not just the size the
    // pool reports.
    GLint width = 0;
    glBindTexture(GL_TEXTURE_RECTANGLE, textureA);
    glGetTexLevelParameteriv(GL_TEXTURE_RECTANGLE, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    EXPECT_EQ(width, 16);
    // A surface texture handed out as a texture is the surface's own.
    EXPECT_EQ(KezGlTexturePool_use(context, 2, GL_TEXTURE_RECTANGLE, GL_RGBA, 16, 8, GL_BGRA, surface), textureA);

    // Saved before the item goes back, to show that a reused surface keeps its ID.
    uint32_t idA = KezIoSurfacePool_getId(a);
    KezIoSurfacePool_disuse(a, false);
    GLuint textureC = 0;
    // b is still out, so a is the only 16 by 8 item this test has given back.
    void *c = KezIoSurfacePool_use(context, 16, 8, &textureC);
    EXPECT_EQ(c, a);
    EXPECT_EQ(KezIoSurfacePool_getId(c), idA);
    GLuint textureD = 0;
    // 8 by 16 has the same 128 pixels as 16 by 8, so a match on area alone would wrongly return a
    // free item.
    void *d = KezIoSurfacePool_use(context, 8, 16, &textureD);  // another size: another surface
    EXPECT_NE(d, a);
    KezIoSurfacePool_disuse(b, false);
    KezIoSurfacePool_disuse(c, false);
    KezIoSurfacePool_disuse(d, false);
  });
}

TEST(KezIoSurface, ASurfaceTextureNeverGoesIntoTheTexturePool) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint texture = 0;
    void *item = KezIoSurfacePool_use(context, 20, 10, &texture);
    ASSERT_NE(item, nullptr);
    KezIoSurfaceRef surface = KezIoSurfacePool_getIOSurfaceRef(item);
    // Wrapped by a holder with a callback, then handed back under the storage allocation.
    CallbackCount calls;
    EXPECT_EQ(KezGlTexturePool_use(context, 2, GL_TEXTURE_RECTANGLE, GL_RGBA, 20, 10, GL_BGRA, surface), texture);
    // Release must bring the count to 0 and run the callback once; `calls` has to live until then.
    KezGlTexture_retain(texture, countCall, &calls);
    EXPECT_EQ(KezGlTexture_release(2, GL_TEXTURE_RECTANGLE, GL_RGBA, 20, 10, texture), 0);
    EXPECT_EQ(calls.calls, 1);
    // A holder without a callback is allowed, and the count still goes from 1 to 0.
    KezGlTexture_retain(texture, nullptr, nullptr);
    EXPECT_EQ(KezGlTexture_release(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 20, 10, texture), 0);
    // Hands the surface's texture to the pool under the same key that the next use asks for. Had
    // the pool kept it, that use would return it, and two owners would draw into one texture.
    KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 20, 10, texture);
    GLuint pooled = KezGlTexturePool_use(context, 1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 20, 10, GL_BGRA, nullptr);
    EXPECT_NE(pooled, texture);
    KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 20, 10, pooled);
    KezIoSurfacePool_disuse(item, false);
  });
}

TEST(KezIoSurface, HandedOnSurfacesWaitForTheirSignal) {
  uint32_t id = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = 0;
    void *item = KezIoSurfacePool_use(context, 12, 12, &texture);
    ASSERT_NE(item, nullptr);
    id = KezIoSurfacePool_getId(item);
    // True means handed on: the item is out of use here but must not be given out again before the
    // signal.
    KezIoSurfacePool_disuse(item, true);
    GLuint other = 0;
    // The same size on purpose: if the item counted as free, this call could return it.
    void *next = KezIoSurfacePool_use(context, 12, 12, &other);
    EXPECT_NE(next, item);  // the receiver may still be reading it
    KezIoSurfacePool_disuse(next, false);
  });
  // If the assert in the block above failed, id is still 0 and the lookup gives null, which ends
  // the test here. A found surface is released below, once the signal no longer needs it.
  KezIoSurfaceRef received = KezIoSurface_lookup(id);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(KezIoSurface_getId(received), id);
  EXPECT_EQ(KezIoSurface_lookup(0), nullptr);
  KezGlContext_perform([&](KezGlContextObj context) {
    KezIoSurfacePool_signal(received);
    KezIoSurface_release(received);
    GLuint texture = 0;
    void *item = KezIoSurfacePool_use(context, 12, 12, &texture);
    // Two items are taken because `next` from the first block is free as well, and either may come
    // first. With both out, the signalled one must be among them.
    void *item2 = KezIoSurfacePool_use(context, 12, 12, &texture);
    std::set<uint32_t> ids{KezIoSurfacePool_getId(item), KezIoSurfacePool_getId(item2)};
    EXPECT_TRUE(ids.count(id));  // signalled: reusable again
    KezIoSurfacePool_disuse(item, false);
    KezIoSurfacePool_disuse(item2, false);
  });
}

TEST(KezIoSurface, ReceiversThatNeverSignalHoldAtMostSixteenSurfaces) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint texture = 0;
    std::vector<void *> handedOn;
    // Sixteen may wait at once, so the 17th use still finds none to take back and must get a new
    // surface. Handing that one on makes 17, one over the limit, and the oldest becomes reusable.
    for (int i = 0; i < 17; ++i) {
      void *item = KezIoSurfacePool_use(context, 6, 6, &texture);
      ASSERT_NE(item, nullptr);
      for (void *earlier : handedOn) EXPECT_NE(item, earlier);
      handedOn.push_back(item);
      KezIoSurfacePool_disuse(item, true);
    }
    void *reused = KezIoSurfacePool_use(context, 6, 6, &texture);
    EXPECT_EQ(reused, handedOn.front());
    KezIoSurfacePool_disuse(reused, false);
    // Starts at 1 because the first item was already taken back and returned; this frees the other
    // 16.
    for (size_t i = 1; i < handedOn.size(); ++i) KezIoSurfacePool_signal(KezIoSurfacePool_getIOSurfaceRef(handedOn[i]));
  });
}

TEST(KezIoSurface, ASurfaceDrawnInTheWorkContextIsSampledInASecondContext) {
  // Stays in use until the last line, so the pool can't give the surface to anyone else while the
  // consumer reads it.
  void *item = nullptr;
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    item = KezIoSurfacePool_use(context, 8, 8, &texture);
    ASSERT_NE(item, nullptr);
    fill(texture, 1.f, 0.5f, 0.f, 1.f);
  });
  ASSERT_NE(item, nullptr);
  std::vector<uint8_t> seen;
  // A GL context is current for one thread at a time, so the second context gets a thread of its
  // own. An assert in here ends only the thread's function; the size check after the join notices,
  // because `seen` is then empty.
  std::thread consumer([&] {
    KezGlWindowContext window = KezGlWindowContext_make(0, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(KezGlWindowContext_makeCurrent(window));
    KezIoSurfaceRef surface = KezIoSurfacePool_getIOSurfaceRef(item);
    // Must come before the sampling: the clear was issued in another context, and without the wait
    // it might not have finished.
    KezIoSurface_waitForProducer(surface);
    // Sample the rectangle texture into a texture of this context's own.
    GLuint target = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    {
      KezGlTestFramebuffer framebuffer(GL_TEXTURE_2D, target);
      const char *vs = "#version 120\nattribute vec2 position; void main() { gl_Position = vec4(position, 0., 1.); }";
      // Rectangle textures are addressed in texels, not from 0 to 1, so gl_FragCoord.xy serves as
      // the coordinate: the fragment at (3.5, 5.5) reads texel (3, 5), a one-to-one copy.
      const char *fs = "#version 120\nuniform sampler2DRect t; void main() { gl_FragColor = texture2DRect(t, gl_FragCoord.xy); }";
      KezGlContextObj context = KezGlWindowContext_getContext(window);
      GLuint v = KezGlShader_use(context, GL_VERTEX_SHADER, vs, nullptr);
      GLuint f = KezGlShader_use(context, GL_FRAGMENT_SHADER, fs, nullptr);
      KezGlProgram program = KezGlProgram_use(context, "blit", v, 0, f, 0, 1, nullptr);
      ASSERT_NE(program.programName, 0u);
      GLuint vertexArray = 0, buffer = 0;
      glGenVertexArrays(1, &vertexArray);
      glBindVertexArray(vertexArray);
      // One triangle reaching past the viewport: its corners (-1,-1), (3,-1) and (-1,3) cover the
      // whole clip square from -1 to 1.
      const float triangle[] = {-1, -1, 3, -1, -1, 3};
      glGenBuffers(1, &buffer);
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, sizeof triangle, triangle, GL_STATIC_DRAW);
      glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
      glEnableVertexAttribArray(0);
      glViewport(0, 0, 8, 8);
      glUseProgram(program.programName);
      glUniform1i(KezGlProgram_getUniformLocation(program, "t"), 0);
      glBindTexture(GL_TEXTURE_RECTANGLE, KezIoSurface_getTexture(surface));
      // The target's contents are undefined after glTexImage2D with no data, so the drawn colour
      // must replace them and not mix with them.
      glDisable(GL_BLEND);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      glEnable(GL_BLEND);
      glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      glUseProgram(0);
      glBindVertexArray(0);
      glDeleteVertexArrays(1, &vertexArray);
      glDeleteBuffers(1, &buffer);
      seen = KezGlTest_readTexture(GL_TEXTURE_2D, target, 8, 8);
    }
    glDeleteTextures(1, &target);
    // Sent only after the pixels are read back, since it tells the pool that the reader is done.
    KezIoSurfacePool_signal(surface);
    KezGlWindowContext_destroy(window);
  });
  consumer.join();
  ASSERT_EQ(seen.size(), 8u * 8 * 4);
  // The clear colour was red 1, green 0.5, blue 0. In BGRA order that is 0, then 0.5 * 255 = 127.5
  // stored as 128, then 255, with alpha 255.
  EXPECT_EQ(KezGlTest_pixel(seen, 8, 3, 5), (std::vector<int>{0, 128, 255, 255}));  // BGRA
  KezGlContext_perform([&](KezGlContextObj) { KezIoSurfacePool_disuse(item, false); });
}

TEST(KezIoSurface, PixelsGoToSharedMemoryByIdWithTheSizeChecked) {
  uint32_t id = 0;
  void *item = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = 0;
    item = KezIoSurfacePool_use(context, 4, 2, &texture);
    ASSERT_NE(item, nullptr);
    fill(texture, 0.f, 0.f, 1.f, 1.f);
    id = KezIoSurfacePool_getId(item);
    EXPECT_TRUE(KezIoSurface_writeToSharedMemory(context, KezIoSurfacePool_getIOSurfaceRef(item)));
  });
  // Needs only the ID and the expected size, so it is called outside the GL work context.
  KezIoSurfaceMapping *mapping = KezIoSurface_mapSharedMemory(id, 4, 2);
  ASSERT_NE(mapping, nullptr);
  // 4 pixels of 4 bytes each, with no padding.
  EXPECT_EQ(mapping->bytesPerRow, 16u);
  EXPECT_EQ(mapping->pixels[0], 255);  // blue first
  EXPECT_EQ(mapping->pixels[1], 0);
  EXPECT_EQ(mapping->pixels[2], 0);
  EXPECT_EQ(mapping->pixels[3], 255);
  KezIoSurface_unmapSharedMemory(mapping);
  {
    KezLogCapture log;
    // One dimension is wrong at a time, so both height and width must be checked; the last call
    // uses an ID that differs from the surface's.
    EXPECT_EQ(KezIoSurface_mapSharedMemory(id, 4, 3), nullptr);
    EXPECT_EQ(KezIoSurface_mapSharedMemory(id, 5, 2), nullptr);
    EXPECT_EQ(KezIoSurface_mapSharedMemory(id ^ 0x5a5a5a5a, 4, 2), nullptr);
    EXPECT_TRUE(log.contains("Error:"));
  }
  KezGlContext_perform([&](KezGlContextObj) { KezIoSurfacePool_disuse(item, false); });
}

// The shared memory of a surface whose process was killed stays until a later start removes it;
// that of a running process (this one) stays, as does anything that isn't a finished surface.
TEST(KezIoSurface, StartUpRemovesTheSharedMemoryOfEndedProcessesOnly) {
  uint32_t id = 0;
  void *item = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint texture = 0;
    item = KezIoSurfacePool_use(context, 4, 2, &texture);
    ASSERT_NE(item, nullptr);
    fill(texture, 0.f, 1.f, 0.f, 1.f);
    id = KezIoSurfacePool_getId(item);
    ASSERT_TRUE(KezIoSurface_writeToSharedMemory(context, KezIoSurfacePool_getIOSurfaceRef(item)));
  });
  // The name has to begin with a slash, as none is added here. Linux shows POSIX shared memory as
  // files in /dev/shm, which lets the test read and write the objects as plain files.
  auto path = [](uint32_t surfaceId) {
    char name[64];
    KezIoSurface_getSharedMemoryName(surfaceId, name, sizeof name);
    return std::string("/dev/shm") + name;
  };
  std::ifstream in(path(id), std::ios::binary);
  std::string ours((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The creator's process ID is 8 bytes at offset 24, so withCreator needs at least 24 + 8 = 32
  // bytes to write into.
  ASSERT_GE(ours.size(), 32u);

  // A process that has ended: a child, reaped.
  pid_t child = fork();
  // _exit skips the exit handlers and static destructors the child inherited from the test
  // process.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Reaping matters: until then the child is a zombie and its process ID still exists.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);

  // Copies of this process's object as other processes would have left them.
  auto withCreator = [&](uint64_t pid, bool finished) {
    std::string copy = ours;
    memcpy(&copy[24], &pid, sizeof pid);  // the creator, after magic, id, size, row bytes, sequence
    if (!finished) memset(&copy[0], 0, 4);  // no magic yet: still being made
    return copy;
  };
  // Only the first row may go. The 16-byte row stops short of offset 24, so it names no creator,
  // and the unfinished one has a zeroed magic; both must stay even though their creator has ended.
  struct Case {
    const char *what;
    std::string contents;
    bool removed;
  } cases[] = {
      {"left by an ended process", withCreator((uint64_t)child, true), true},
      {"of a running process", withCreator((uint64_t)getpid(), true), false},
      {"of the init process", withCreator(1, true), false},
      {"being made by an ended process", withCreator((uint64_t)child, false), false},
      {"too short to be a surface", withCreator((uint64_t)child, true).substr(0, 16), false},
  };
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The mask is never 0 and differs for each row, so the names clash neither with each other nor
    // with this process's surface. Only the file name changes; the contents still hold the
    // original ID.
    ids.push_back(id ^ (0x1000u + (uint32_t)i));
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // removal runs.
    std::ofstream(path(ids[i]), std::ios::binary) << cases[i].contents;
  }
  // At least ours: other runs of this user may have left some too.
  EXPECT_GE(KezIoSurface_removeStaleSharedMemory(), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // access fails once the file is gone, so a non-zero result means removed.
    EXPECT_EQ(access(path(ids[i]).c_str(), F_OK) != 0, cases[i].removed) << cases[i].what;
    // Clears away the rows that had to stay; for a removed one it just fails, and the result is
    // ignored.
    unlink(path(ids[i]).c_str());
  }
  EXPECT_EQ(0, access(path(id).c_str(), F_OK)) << "this process's own surface went";
  KezGlContext_perform([&](KezGlContextObj) { KezIoSurfacePool_disuse(item, false); });
}

}  // namespace

// Buffer and texture pools, reference counts, format queries and constant names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "KezGlPool.h"
#include "KezGlTestSupport.h"

namespace {

// Checks the GL buffer and texture pools from inside KezGlContext_perform blocks: a name is taken
// with use, counted with retain, and goes back to the pool when release brings its count to 0; a
// texture that was never retained goes back with disuse. The pools, counts and idle limit are
// shared by the whole process, so the tests hand back or delete what they take. Reuse is shown by
// comparing names for equal and nearly equal keys. The remaining tests cover format queries,
// constant names, the texture byte limit and the VRAM account.
TEST(KezGlPool, BuffersAreReusedByKindAndSize) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint a = KezGlPool_use(context, 0, 4096);
    ASSERT_NE(a, 0u);
    // A name fresh from the pool has count 0; retain returns the count after the call, hence 1 and
    // then 2.
    EXPECT_EQ(KezGlPool_retain(a), 1);
    EXPECT_EQ(KezGlPool_retain(a), 2);
    GLint64 size = 0;
    // Queried by name, so reading the size binds nothing and can't disturb the binding check at
    // the end.
    glGetNamedBufferParameteri64v(a, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 4096);

    // Still held: a second use of the same key makes another buffer.
    GLuint b = KezGlPool_use(context, 0, 4096);
    EXPECT_NE(b, a);
    // The count goes 2, 1, 0; only at 0 does the buffer become available to the next use.
    EXPECT_EQ(KezGlPool_release(0, 4096, a), 1);
    EXPECT_EQ(KezGlPool_release(0, 4096, a), 0);
    // Back in the pool: the same kind and size get it again, another size or kind does not.
    GLuint otherSize = KezGlPool_use(context, 0, 4095);
    // Both near misses are asked for while a is idle and before the exact key, so a pool that
    // ignored size or kind would give a away here and the check on again would fail.
    GLuint otherKind = KezGlPool_use(context, 1, 4096);
    GLuint again = KezGlPool_use(context, 0, 4096);
    EXPECT_EQ(again, a);
    EXPECT_NE(otherSize, a);
    EXPECT_NE(otherKind, a);
    GLuint empty = KezGlPool_use(context, 1, 0);  // an empty element buffer is allowed
    EXPECT_NE(empty, 0u);
    // These buffers were used but have no reference now, and releasing one at count 0 would give
    // -1. Each is therefore retained to 1 first, and the release to 0 puts it back under its key.
    for (auto [type, bufferSize, name] : {std::tuple<unsigned long, unsigned long, GLuint>{0, 4096, again},
                                          {0, 4096, b}, {0, 4095, otherSize}, {1, 4096, otherKind}, {1, 0, empty}}) {
      KezGlPool_retain(name);
      EXPECT_EQ(KezGlPool_release(type, bufferSize, name), 0);
    }
    // No element-buffer binding of the current vertex array was changed on the way.
    GLint bound = -1;
    // bound starts at -1, which is no binding, so a query that wrote nothing would fail the check
    // instead of passing as 0.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
  });
}

TEST(KezGlPool, UnbalancedReleasesAndBadArgumentsFailCleanly) {
  KezLogCapture log;
  // A failed release returns -1, which stays distinct from 0, the result of dropping the last
  // reference. The log capture has to exist before this call for the message to be found.
  EXPECT_EQ(KezGlPool_release(0, 16, 987654), -1);
  EXPECT_TRUE(log.contains("Error: GL buffer 987654 released without a reference."));
  EXPECT_EQ(KezGlTexture_release(1, GL_TEXTURE_2D, GL_RGBA, 1, 1, 987655), -1);
  EXPECT_TRUE(log.contains("Error: GL texture 987655 released without a reference."));
  EXPECT_EQ(KezGlPool_retain(0), -1);
  EXPECT_EQ(KezGlTexture_retain(0, nullptr, nullptr), -1);
  KezGlContext_perform([](KezGlContextObj context) {
    // The other tests use kinds 0 and 1; another kind gives 0, which GL never uses as a buffer
    // name.
    EXPECT_EQ(KezGlPool_use(context, 2, 16), 0u);
    EXPECT_EQ(KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 0, 16, GL_BGRA, nullptr), 0u);
    GLint maximum = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    // The size is passed as an unsigned short, so maximum + 1 must fit in 16 bits: 16384 gives
    // 16385, but 65535 would wrap to 0 and only repeat the zero-width case.
    if (maximum < 65535) {
      EXPECT_EQ(KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, (unsigned short)(maximum + 1), 1, GL_BGRA,
                                     nullptr),
                0u);
    }
    EXPECT_EQ(KezGlTexturePool_use(context, 1, GL_TEXTURE_3D, GL_RGBA, 4, 4, GL_BGRA, nullptr), 0u);
    // The next test gets rectangle textures with 1 as the second argument; with 2 the pool
    // refuses.
    EXPECT_EQ(KezGlTexturePool_use(context, 2, GL_TEXTURE_RECTANGLE, GL_RGBA, 4, 4, GL_BGRA, nullptr), 0u);
  });
  EXPECT_TRUE(log.contains("Error: Can't make a 0x16 texture"));
  EXPECT_TRUE(log.contains("Error: Unsupported texture target GL_TEXTURE_3D."));
}

// Each case attaches a pooled texture to a temporary framebuffer to prove it can be rendered to,
// then sends it back to the pool both ways: by its last release and by disuse.
TEST(KezGlPool, TexturesAreReusedByTheirKeyAndAreAttachable) {
  KezGlContext_perform([](KezGlContextObj context) {
    struct Case {
      GLenum target, internalFormat, format;
      bool depth;
    } cases[] = {{GL_TEXTURE_2D, GL_RGBA, GL_BGRA, false},
                 {GL_TEXTURE_RECTANGLE, GL_RGBA8, GL_BGRA, false},
                 {GL_TEXTURE_2D, GL_RGBA16F_ARB, GL_BGRA, false},
                 {GL_TEXTURE_2D, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, true}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.internalFormat);
      GLuint texture = KezGlTexturePool_use(context, 1, c.target, c.internalFormat, 8, 4, c.format, nullptr);
      ASSERT_NE(texture, 0u);
      GLuint framebuffer = 0;
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, c.depth ? GL_DEPTH_ATTACHMENT : GL_COLOR_ATTACHMENT0, c.target, texture, 0);
      if (c.depth) {
        // With no colour attachment, the draw and read buffers must be set to none, or GL
        // implementations may report the framebuffer as incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
      }
      EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);

      EXPECT_EQ(KezGlTexture_retain(texture, nullptr, nullptr), 1);
      EXPECT_EQ(KezGlTexture_release(1, c.target, c.internalFormat, 8, 4, texture), 0);
      EXPECT_EQ(KezGlTexturePool_use(context, 1, c.target, c.internalFormat, 8, 4, c.format, nullptr), texture);
      // 4x8 has as many pixels as 8x4, so only a key that keeps width and height apart tells the
      // two requests from each other.
      GLuint other = KezGlTexturePool_use(context, 1, c.target, c.internalFormat, 4, 8, c.format, nullptr);
      EXPECT_NE(other, texture);
      KezGlTexturePool_disuse(1, c.target, c.internalFormat, 4, 8, other);
      KezGlTexturePool_disuse(1, c.target, c.internalFormat, 8, 4, texture);
    }
    // The texture binding of the active unit is left alone.
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glBindTexture(GL_TEXTURE_2D, mine);
    // No other test in this file asks for 3x3, so the pool probably has to create this texture,
    // which is when the caller's binding could get lost.
    GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 3, 3, GL_BGRA, nullptr);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLuint)bound, mine);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &mine);
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 3, 3, texture);
  });
}

TEST(KezGlPool, AReleasedTextureIsPooledUnderTheParametersItWasMadeWith) {
  KezGlContext_perform([](KezGlContextObj context) {
    GLuint texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 9, 3, GL_BGRA, nullptr);
    ASSERT_NE(texture, 0u);
    KezGlTexture_retain(texture, nullptr, nullptr);
    EXPECT_EQ(KezGlTexture_release(1, GL_TEXTURE_2D, GL_RGBA, 3, 9, texture), 0);  // wrong size given
    // If the pool filed the texture under the size given to release, this 3x9 request would
    // receive the 9x3 texture.
    GLuint wrong = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 3, 9, GL_BGRA, nullptr);
    EXPECT_NE(wrong, texture);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, wrong);
    // The width is read from the texture itself, so the check doesn't depend on what the pool
    // believes it handed out.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 9, 3, GL_BGRA, nullptr), texture);
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 3, 9, wrong);
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 9, 3, texture);
  });
}

// Passed to retain as the callback's context pointer, so it must live until the last release has
// run.
struct CallbackRecord {
  int calls = 0;
  KezGlTextureDescription description{};
};

// Runs within the release that drops the last reference, and updates the record without a lock. In
// the test below the worker thread only brings the count from 2 to 1, so the callback runs on the
// test's own thread.
void recordFree(KezGlTextureDescription description, void *context) {
  auto *record = static_cast<CallbackRecord *>(context);
  record->calls++;
  record->description = description;
}

TEST(KezGlPool, TheLastReleaseCallsTheFirstFreeCallbackOnce) {
  CallbackRecord first, second;
  GLuint texture = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 640, 480, GL_BGRA, nullptr);
  });
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(KezGlTexture_retain(texture, recordFree, &first), 1);
  // The texture already has a callback, so the one given here is ignored: second.calls stays 0 to
  // the end.
  EXPECT_EQ(KezGlTexture_retain(texture, recordFree, &second), 2);
  EXPECT_EQ(KezGlTexture_getReferenceCount(texture), 2);
  // Releasing never needs the GL context: it runs while another thread holds it.
  std::promise<int> released;
  // The thread is joined inside the block, while this thread still holds the context. A release
  // that waited for the context would hang here instead of passing unnoticed.
  KezGlContext_perform([&](KezGlContextObj) {
    std::thread([&] { released.set_value(KezGlTexture_release(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 640, 480, texture)); })
        .join();
  });
  EXPECT_EQ(released.get_future().get(), 1);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(KezGlTexture_release(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 640, 480, texture), 0);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(first.description.glTextureName, texture);
  EXPECT_EQ(first.description.glTextureTarget, (GLuint)GL_TEXTURE_RECTANGLE);
  EXPECT_EQ(first.description.glInternalFormat, (GLuint)GL_RGBA8);
  EXPECT_EQ(first.description.pixelsWide, 640);
  EXPECT_EQ(first.description.pixelsHigh, 480);
  // The texture went to its owner, not to the pool.
  KezGlContext_perform([&](KezGlContextObj context) {
    GLuint next = KezGlTexturePool_use(context, 1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 640, 480, GL_BGRA, nullptr);
    EXPECT_NE(next, texture);
    KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, GL_RGBA8, 640, 480, next);
    // The callback left the texture to the test, which has to delete it. That comes last because
    // GL may hand out a deleted name again, which would make the comparison with next meaningless.
    glDeleteTextures(1, &texture);
  });
}

// Bytes are looked up by internal format and channels by format, and one doesn't follow from the
// other: GL_RGB has 3 channels but counts 4 bytes, while GL_RGBA16F_ARB has 4 channels of 2 bytes,
// which makes 8.
TEST(KezGlPool, FormatQueries) {
  struct Case {
    GLenum internalFormat, format;
    int bytes, channels;
    bool alpha;
  } cases[] = {
      {GL_RGBA, GL_BGRA, 4, 4, true},          {GL_RGBA8, GL_BGRA, 4, 4, true},
      {GL_RGB, GL_BGR, 4, 3, false},           {GL_RGBA16F_ARB, GL_BGRA, 8, 4, true},
      {GL_RGBA32F_ARB, GL_BGRA, 16, 4, true},  {GL_LUMINANCE8, GL_LUMINANCE, 1, 1, false},
      {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, 2, 2, true},
      {GL_LUMINANCE32F_ARB, GL_LUMINANCE, 4, 1, false},
      {GL_LUMINANCE_ALPHA32F_ARB, GL_LUMINANCE_ALPHA, 8, 2, true},
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, 2, 1, false},
      {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 4, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.internalFormat);
    EXPECT_EQ(KezGlTexture_getBytesPerPixel(c.internalFormat, c.format), c.bytes);
    EXPECT_EQ(KezGlTexture_getChannelCount(c.format), c.channels);
    EXPECT_EQ(KezGlTexture_formatHasAlphaChannel(c.internalFormat), c.alpha);
  }
  // The type depends on the format alone, so all depth formats get GL_UNSIGNED_SHORT, even plain
  // GL_DEPTH_COMPONENT, which counts 4 bytes above.
  EXPECT_EQ(KezGlTexture_getType(GL_BGRA), (GLenum)GL_UNSIGNED_INT_8_8_8_8_REV);
  EXPECT_EQ(KezGlTexture_getType(GL_LUMINANCE), (GLenum)GL_UNSIGNED_BYTE);
  EXPECT_EQ(KezGlTexture_getType(GL_DEPTH_COMPONENT), (GLenum)GL_UNSIGNED_SHORT);
}

TEST(KezGlPool, MaximumTextureBytes) {
  KezGlContext_perform([](KezGlContextObj context) {
    // llvmpipe keeps textures in system memory and says so.
    EXPECT_GT(KezGlTexture_getMaximumTextureBytes(context), 0ul);
    // The variable overrides the queried limit and is read on each call, since it takes effect
    // after an earlier call. It is removed again so that later tests see the real limit.
    setenv("KEZ_GL_MAXIMUM_TEXTURE_BYTES", "1048576", 1);
    EXPECT_EQ(KezGlTexture_getMaximumTextureBytes(context), 1048576ul);
    unsetenv("KEZ_GL_MAXIMUM_TEXTURE_BYTES");
  });
  EXPECT_EQ(KezGlTexture_getMaximumTextureBytes(nullptr), 0ul);
}

// Several GL constants share one value, such as GL_RGBA16F and GL_RGBA16F_ARB, so the table fixes
// which spelling is returned. An unknown value gives text with its hexadecimal digits rather than
// null.
TEST(KezGlPool, ConstantNamesAreSpelledAsTheSystemSpellsThem) {
  const std::pair<GLenum, const char *> cases[] = {
      {GL_TEXTURE_RECTANGLE, "GL_TEXTURE_RECTANGLE"},
      {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
      {GL_RGBA16F_ARB, "GL_RGBA16F_ARB"},
      {GL_RGBA32F_ARB, "GL_RGBA32F_ARB"},
      {GL_LUMINANCE_ALPHA16F_ARB, "GL_LUMINANCE_ALPHA16F_ARB"},
      {GL_BGRA, "GL_BGRA"},
      {GL_RGBA, "GL_RGBA"},
      {GL_RGBA8, "GL_RGBA8"},
      {GL_DEPTH_COMPONENT16, "GL_DEPTH_COMPONENT16"},
      {GL_UNSIGNED_INT_8_8_8_8_REV, "GL_UNSIGNED_INT_8_8_8_8_REV"},
      {GL_FLOAT, "GL_FLOAT"},
      {GL_UNSIGNED_SHORT, "GL_UNSIGNED_SHORT"},
      {GL_LUMINANCE, "GL_LUMINANCE"},
      {GL_YCBCR_422_APPLE, "GL_YCBCR_422_APPLE"},
      {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, "GL_COMPRESSED_RGB_S3TC_DXT1_EXT"},
      {GL_ARRAY_BUFFER, "GL_ARRAY_BUFFER"},
      {0xFFFF1234u, "unknown GL constant 0xffff1234"},
  };
  for (auto [constant, name] : cases) {
    char *text = KezGl_stringForConstant(constant);
    EXPECT_STREQ(text, name);
    // Each call returns a string of its own, which the caller must free.
    free(text);
  }
}

// Three blocks are needed: one takes the objects, the second lowers the idle limit and triggers
// the deletion as it ends, and the third looks at the result.
TEST(KezGlPool, IdleObjectsAreDeletedAfterABlockAndNotBefore) {
  GLuint texture = 0, buffer = 0;
  KezGlContext_perform([&](KezGlContextObj context) {
    texture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 5, 7, GL_BGRA, nullptr);
    buffer = KezGlPool_use(context, 0, 333);
  });
  ASSERT_NE(texture, 0u);
  ASSERT_NE(buffer, 0u);
  KezGlPool_retain(buffer);
  KezGlPool_release(0, 333, buffer);
  KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 5, 7, texture);
  // The limit applies to the whole process, so it is saved here and put back in the last block.
  double saved = KezGlPool_getIdleSeconds();
  KezGlContext_perform([&](KezGlContextObj) {
    // Still pooled inside the block; the deletion waits for the block's end.
    EXPECT_TRUE(glIsTexture(texture));
    KezGlPool_setIdleSeconds(0);
  });
  KezGlContext_perform([&](KezGlContextObj context) {
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsBuffer(buffer));
    KezGlPool_setIdleSeconds(saved);
    // The new texture may get the old name again, so the test asks GL whether it exists instead of
    // comparing names. A pool that still listed the deleted texture would fail here.
    GLuint fresh = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_RGBA, 5, 7, GL_BGRA, nullptr);
    EXPECT_TRUE(glIsTexture(fresh));
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_RGBA, 5, 7, fresh);
  });
}

TEST(KezGlPool, MemoryAccounting) {
  // Objects left in the pools by other tests may already be counted, so only the difference is
  // checked.
  long long before = KezGlPool_getVRAMAccount();
  KezGlPool_logVRAMAllocated(96);
  EXPECT_EQ(KezGlPool_getVRAMAccount(), before + 96);
  KezGlPool_logVRAMFreed(96);
  EXPECT_EQ(KezGlPool_getVRAMAccount(), before);
}

}  // namespace

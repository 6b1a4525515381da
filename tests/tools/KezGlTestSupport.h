#pragma once
// Helpers for tests that use the shared GL context headless (Mesa's surfaceless EGL on llvmpipe,
// no X server): choosing the headless display, reading pixels back, capturing log lines.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KezGlContext.h"
#include "KezLogCapture.h"

/// Makes the context module use the surfaceless display. Call before the first GL use (for
/// instance in a test environment or SetUpTestSuite).
void KezGlTest_useSurfaceless();

/// The pixels of a texture's level 0 as GL_BGRA bytes, bottom row first (call inside a perform
/// block or with a context current).
std::vector<uint8_t> KezGlTest_readTexture(GLenum target, GLuint texture, int width, int height);
/// The same, wrapped in its own perform block.
std::vector<uint8_t> KezGlTest_readTextureInBlock(GLenum target, GLuint texture, int width, int height);
/// The four BGRA bytes of pixel (x, y) of a buffer from KezGlTest_readTexture.
std::vector<int> KezGlTest_pixel(const std::vector<uint8_t> &pixels, int width, int x, int y);
/// The contents of a GL buffer.
std::vector<float> KezGlTest_readBuffer(GLuint buffer, size_t floatCount);

/// A framebuffer with the texture as colour attachment 0, bound on construction (draw and read)
/// and deleted (after binding 0) on destruction. Use inside a perform block.
class KezGlTestFramebuffer {
 public:
  KezGlTestFramebuffer(GLenum target, GLuint texture);
  ~KezGlTestFramebuffer();
  bool isComplete() const;
  GLuint name() const { return framebuffer_; }

 private:
  GLuint framebuffer_ = 0;
};

/*
 * Copies textures and buffers from GL into plain vectors that tests can compare.
 * KezGlTest_readTexture needs a current context, while the block and buffer readers enter their
 * own perform block. KezGlTest_pixel then indexes the tightly packed bytes.
 */
#include "KezGlTestSupport.h"

#include <cstdlib>

#include "KezHeap.h"

void KezGlTest_useSurfaceless() {
  setenv("KEZ_GL_PLATFORM", "surfaceless", 1);
  unsetenv("DISPLAY");
}

std::vector<uint8_t> KezGlTest_readTexture(GLenum target, GLuint texture, int width, int height) {
  std::vector<uint8_t> pixels((size_t)width * height * 4);
  GLint previous = 0, alignment = 4, packBuffer = 0;
  glGetIntegerv(target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D, &previous);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  // With a pack buffer bound, glGetTexImage would take the pointer as an offset into that buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Keeps rows unpadded: at alignment 8, a row 3 pixels wide would grow from 12 to 16 bytes and
  // overrun the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(target, texture);
  glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(target, (GLuint)previous);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)packBuffer);
  return pixels;
}

std::vector<uint8_t> KezGlTest_readTextureInBlock(GLenum target, GLuint texture, int width, int height) {
  std::vector<uint8_t> pixels;
  KezGlContext_perform([&](KezGlContextObj) { pixels = KezGlTest_readTexture(target, texture, width, height); });
  return pixels;
}

std::vector<int> KezGlTest_pixel(const std::vector<uint8_t> &pixels, int width, int x, int y) {
  // With width 4, pixel (1, 2) starts at (2 * 4 + 1) * 4 = 36. A pixel past the end gives an empty
  // vector.
  size_t at = ((size_t)y * width + x) * 4;
  if (at + 4 > pixels.size()) return {};
  return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

std::vector<float> KezGlTest_readBuffer(GLuint buffer, size_t floatCount) {
  std::vector<float> values(floatCount);
  KezGlContext_perform([&](KezGlContextObj) {
    glGetNamedBufferSubData(buffer, 0, (GLsizeiptr)(floatCount * sizeof(float)), values.data());
  });
  return values;
}

KezGlTestFramebuffer::KezGlTestFramebuffer(GLenum target, GLuint texture) {
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
}

KezGlTestFramebuffer::~KezGlTestFramebuffer() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer_);
}

// Checks whichever framebuffer is bound now, so call it before binding another one.
bool KezGlTestFramebuffer::isComplete() const {
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

/*
 * Copies an image by wrapping it in a shader and having the weakly linked renderer draw that
 * shader into a new texture. Both copies test for the renderer before calling it, choose the
 * shader by the source's texture target, and hold a reference to the shader across the draw. One
 * leaves building the image to the renderer; the other receives a bare rectangle texture and wraps
 * it itself, so it must also hand that texture back if the wrapping fails.
 */
#include "KezImageRenderedCopies.h"

#include <stdlib.h>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezImageRendererLinks.h"
#include "KezShader.h"

namespace {

// Weak symbols that were not linked have a NULL address, and calling through one would crash, so
// this test has to come before either entry point is used.
bool haveRenderer() {
  if (KezImageRenderer_render && KezImageRenderer_draw_internal) return true;
  KEZ_LOG("Error: No image renderer to draw the image with.");
  return false;
}

/// Sizes beyond the pools' 16 bits are refused by the renderer; keep them recognisable.
unsigned int side(unsigned long value) { return value > 65535 ? 65536u : (unsigned int)value; }

}  // namespace

extern "C" {

KezImage KezImage_makeCopy(KezImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
                           bool forceAlpha) {
  if (!image) return nullptr;
  KezShader shader;
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE) {
    shader = KezShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
  } else if (image->glTextureTarget == GL_TEXTURE_2D) {
    shader = KezShader_makeUnlitAlphaPassthruImageShader(image, flip);
  } else {
    char *name = KezGl_stringForConstant(image->glTextureTarget);
    KEZ_LOG("Error: Unknown glTextureTarget %s", name);
    free(name);
    return nullptr;
  }
  // The shader already exists here, so a retain and release pair lets go of it before giving up.
  if (!haveRenderer()) {
    KezShader_retain(shader);
    KezShader_release(shader);
    return nullptr;
  }
  KezShader_retain(shader);
  if (forceAlpha) KezShader_setTransparent(shader, true);
  // Each side falls back on its own: a 200 x 100 image asked for at 50 x 0 comes out 50 x 100, not
  // in proportion.
  KezImage copy = KezImageRenderer_render(shader, side(pixelsWide ? pixelsWide : image->pixelsWide),
                                          side(pixelsHigh ? pixelsHigh : image->pixelsHigh),
                                          KezImage_getColorDepth(image));
  KezShader_release(shader);
  return copy;
}

KezImage KezImage_makeGlTextureRectangleCopy(KezImage image) {
  if (!image || !haveRenderer()) return nullptr;
  // A rectangle source is read through a rectangle sampler; a 2D sampler would see no texture.
  KezShader shader = image->glTextureTarget == GL_TEXTURE_RECTANGLE ? KezShader_makeGlTextureRectangleShader(image, 1)
                                                                    : KezShader_makeUnlitImageShader(image, 1);
  KezShader_retain(shader);
  GLuint internalFormat = 0;
  unsigned int w = side(image->pixelsWide), h = side(image->pixelsHigh);
  unsigned int texture = KezImageRenderer_draw_internal(shader, w, h, KezImage_getColorDepth(image), false, true, 0,
                                                        &internalFormat);
  KezShader_release(shader);
  if (!texture) return nullptr;
  KezImage copy = KezImage_make(texture, internalFormat, w, h);
  if (!copy) {
    // No image took over the texture, so it goes back to the pool under the same target, format
    // and size it was drawn with.
    KezGlTexturePool_disuse(1, GL_TEXTURE_RECTANGLE, internalFormat, (unsigned short)w, (unsigned short)h, texture);
    return nullptr;
  }
  // Not shared yet: label it as the rectangle texture it is (its release goes to the pool under
  // that target).
  copy->glTextureTarget = GL_TEXTURE_RECTANGLE;
  copy->scaleFactor = image->scaleFactor;
  return copy;
}

}  // extern "C"

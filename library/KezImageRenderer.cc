/*
 * Runs a shader over a rectangle that fills the viewport and captures the output in a texture or
 * an IOSurface. KezImageRenderer_render wraps the texture from KezImageRenderer_draw_internal in
 * an image, while the latter does the GL work inside a KezGlContext_perform block. The
 * framebuffer, vertex array and vertex buffer are shared by all renders: the first render makes
 * them, KezImageRenderer_fini destroys them, and a later render makes them again.
 */
#include "KezImageRenderer.h"

#include <algorithm>

#include "KezApp.h"
#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezMesh.h"

extern "C" {
const char *KezImageRenderer__moduleDetails =
    "{\"title\":\"KezImageRenderer\",\"dependencies\":[\"KezImage\",\"KezImageColorDepth\",\"KezShader\","
    "\"KezGlContext\",\"KezGlPool\",\"OpenGL.framework\"]}";
}

namespace {

/// The shared GL objects of every render.
struct KezImageRendererGlobal {
  // Holds a colour attachment only during a draw; it is detached on success and on failure.
  GLuint framebuffer;
  GLuint vertexArray;
  GLuint quadBuffer;  ///< 128 bytes from the buffer pool, retained
};

// Four positions (x, y, z, w), then the four matching texture coordinates; a triangle strip.
const float quadData[32] = {
    -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1,  //
    0,  0,  0, 0, 1, 0,  0, 0, 0,  1, 0, 0, 1, 1, 0, 0,
};
// Passed as the projection, camera and modelview matrix, since the quad's corners already lie at
// -1 and 1, the edges of the viewport.
const float unityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Read and written only inside perform blocks, which never run at the same time.
KezImageRendererGlobal global = {0, 0, 0};
// True from setup until KezImageRenderer_fini, even if no quad buffer could be had; the draw
// checks for that itself.
bool ready = false;
GLint maximumSide = 0;

/// Makes the shared objects when they are missing. True when registering the fini callback is
/// due (the objects were just made).
bool setUpIfNeeded(KezGlContextObj context) {
  if (ready) return false;
  glGenVertexArrays(1, &global.vertexArray);
  glBindVertexArray(global.vertexArray);
  global.quadBuffer = KezGlPool_use(context, 0, sizeof quadData);
  if (global.quadBuffer) {
    KezGlPool_retain(global.quadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, global.quadBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quadData, quadData);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  glBindVertexArray(0);
  glFlush();
  glGenFramebuffers(1, &global.framebuffer);
  GLint textureMaximum = 0, rectangleMaximum = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureMaximum);
  glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &rectangleMaximum);
  // One limit serves both texture targets: 16384 for 2D and 8192 for rectangle textures gives
  // 8192. The cap of 65535 keeps sides within the unsigned short that the pools take, and it also
  // stands in when a query yields nothing.
  maximumSide = std::min<GLint>(65535, std::min(textureMaximum > 0 ? textureMaximum : 65535,
                                                rectangleMaximum > 0 ? rectangleMaximum : 65535));
  ready = true;
  return true;
}

}  // namespace

extern "C" {

// There is no state per renderer, so the handle is NULL and KezImageRenderer_draw ignores it.
KezImageRenderer KezImageRenderer_make(void) { return nullptr; }

KezImage KezImageRenderer_draw(KezImageRenderer, KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                               KezImageColorDepth imageColorDepth) {
  return KezImageRenderer_render(shader, pixelsWide, pixelsHigh, imageColorDepth);
}

// Returns NULL for an empty size or a failed draw. If the image can't be made, the texture goes
// back to the pool, since nothing else would hold it. The scale factor is taken from the shader's
// first image, so the result keeps that image's ratio of pixels to points.
KezImage KezImageRenderer_render(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                 KezImageColorDepth imageColorDepth) {
  if (!pixelsWide || !pixelsHigh) return nullptr;
  GLuint internalFormat = 0;
  unsigned int texture = KezImageRenderer_draw_internal(shader, pixelsWide, pixelsHigh, imageColorDepth, false, false, 0,
                                                        &internalFormat);
  if (!texture) return nullptr;
  KezImage image = KezImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
  if (!image) {
    KezGlTexturePool_disuse(1, GL_TEXTURE_2D, internalFormat, (unsigned short)pixelsWide, (unsigned short)pixelsHigh,
                            texture);
    return nullptr;
  }
  if (KezImage first = KezShader_getFirstImage(shader)) image->scaleFactor = first->scaleFactor;
  return image;
}

// Returns the surface's ID when drawing to an IOSurface, otherwise the texture name, and 0 on
// failure. A surface takes precedence over outputToSpecificTexture. A given texture must fit the
// size and the target chosen here, as neither is checked. A pooled texture is handed to the caller
// on success.
unsigned int KezImageRenderer_draw_internal(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                            KezImageColorDepth imageColorDepth, bool outputToIOSurface,
                                            bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                                            GLuint *outputInternalFormat) {
  if (!shader || !pixelsWide || !pixelsHigh) return 0;
  // Asked before the GL context is taken: the shader's lock comes after the context's.
  bool opaque = KezShader_isOpaque(shader);
  unsigned int result = 0;
  bool registerFini = false;
  KezGlContext_perform([&](KezGlContextObj context) {
    registerFini = setUpIfNeeded(context);
    // Has to come before the casts to unsigned short, which would turn a width of 70000 into 4464.
    if (pixelsWide > (unsigned)maximumSide || pixelsHigh > (unsigned)maximumSide) {
      KEZ_LOG("Error: Can't render an image of %ux%u pixels (the limit is %d).", pixelsWide, pixelsHigh, maximumSide);
      return;
    }
    const unsigned short w = (unsigned short)pixelsWide, h = (unsigned short)pixelsHigh;
    glViewport(0, 0, (GLsizei)pixelsWide, (GLsizei)pixelsHigh);

    // An opaque shader gets a format without alpha, and the clear below is skipped because the
    // quad covers the whole viewport.
    GLenum baseFormat = opaque ? GL_BGR : GL_BGRA;
    GLuint internalFormat = KezImageColorDepth_getGlInternalFormat(baseFormat, imageColorDepth);
    GLenum target = (outputToIOSurface || outputToGlTextureRectangle) ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    if (outputToIOSurface) internalFormat = GL_RGBA;  // surfaces are 8-bit BGRA whatever the shader
    if (outputInternalFormat) *outputInternalFormat = internalFormat;

    void *surface = nullptr;
    GLuint texture = 0;
    bool pooledTexture = false;
    if (outputToIOSurface) {
      surface = KezIoSurfacePool_use(context, w, h, &texture);
      // cleanUp doesn't exist yet and nothing is attached, so the surface is given back directly.
      if (surface && !texture) {
        KezIoSurfacePool_disuse(surface, false);
        return;
      }
    } else if (outputToSpecificTexture) {
      texture = outputToSpecificTexture;
    } else {
      texture = KezGlTexturePool_use(context, 1, target, internalFormat, w, h, baseFormat, nullptr);
      pooledTexture = true;
    }
    if (!texture) return;

    glBindFramebuffer(GL_FRAMEBUFFER, global.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture, 0);
    if (!opaque) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Undoes the attachment for failures from here on. A texture supplied by the caller is left
    // alone; only a surface or texture taken from a pool is returned.
    auto cleanUp = [&] {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      if (surface) KezIoSurfacePool_disuse(surface, false);
      if (pooledTexture) {
        // Retained first so that the release after it has a count to drop.
        KezGlTexture_retain(texture, nullptr, nullptr);
        KezGlTexture_release(1, target, internalFormat, w, h, texture);
      }
    };

    GLint position = -1, textureCoordinate = -1;
    // Position is required, while a shader without texture coordinates is still drawn. A missing
    // quad buffer ends the draw here too.
    if (!KezShader_getAttributeLocations(shader, KezMesh_IndividualTriangles, context, &position, nullptr,
                                         &textureCoordinate, nullptr) ||
        position < 0 || !global.quadBuffer) {
      if (KezIsDebugEnabled()) KEZ_LOG("Error: Failed to get attribute locations.");
      cleanUp();
      return;
    }
    KezGlProgram program;
    if (!KezShader_activate(shader, KezMesh_IndividualTriangles, context, &program)) {
      KEZ_LOG("Shader activation failed.");
      cleanUp();
      return;
    }

    glBindVertexArray(global.vertexArray);
    // glUniform calls write to the program in use, so they must follow the activation. GL ignores
    // a location of -1, so a shader may lack any of these uniforms.
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, unityMatrix);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, unityMatrix);
    glUniform1i(KezGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
    glUniformMatrix4fv(KezGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, unityMatrix);
    GLint aspectRatio = KezGlProgram_getUniformLocation(program, "aspectRatio");
    if (aspectRatio != -1) glUniform1f(aspectRatio, (float)pixelsWide / (float)pixelsHigh);
    GLint viewportSize = KezGlProgram_getUniformLocation(program, "viewportSize");
    if (viewportSize != -1) glUniform2f(viewportSize, (float)pixelsWide, (float)pixelsHigh);

    glBindBuffer(GL_ARRAY_BUFFER, global.quadBuffer);
    glEnableVertexAttribArray((GLuint)position);
    // Captures the buffer bound at this moment, so the bind must come first. The stride of 16
    // bytes is one vertex of four floats; the texture coordinates start at byte 64, after four
    // such positions.
    glVertexAttribPointer((GLuint)position, 4, GL_FLOAT, GL_FALSE, 16, (const void *)0);
    if (textureCoordinate >= 0) {
      glEnableVertexAttribArray((GLuint)textureCoordinate);
      glVertexAttribPointer((GLuint)textureCoordinate, 4, GL_FLOAT, GL_FALSE, 16, (const void *)64);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (textureCoordinate >= 0) glDisableVertexAttribArray((GLuint)textureCoordinate);
    glDisableVertexAttribArray((GLuint)position);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    KezShader_deactivate(shader, KezMesh_IndividualTriangles, context);

    // Detached so that the shared framebuffer keeps no hold on the texture after the draw.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (surface) {
      // The ID is read while the surface is still held, before it goes back to its pool.
      result = KezIoSurfacePool_getId(surface);
      KezIoSurfacePool_disuse(surface, true);
    } else {
      result = texture;
    }
    glFlush();
  });
  // Runs even if the draw failed, because the shared objects exist by then. It happens once per
  // setup, so a setup after KezImageRenderer_fini registers the callback again.
  if (registerFini) KezAddCompositionFiniCallback(KezImageRenderer_fini);
  return result;
}

// Does nothing when no setup has taken place or on a second call. The buffer is released with the
// same target and size that setUpIfNeeded asked for.
void KezImageRenderer_fini(void) {
  KezGlContext_perform([](KezGlContextObj) {
    if (!ready) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (global.quadBuffer) KezGlPool_release(0, sizeof quadData, global.quadBuffer);
    glDeleteVertexArrays(1, &global.vertexArray);
    glDeleteFramebuffers(1, &global.framebuffer);
    global = {0, 0, 0};
    ready = false;
  });
}

}  // extern "C"

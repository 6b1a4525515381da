#pragma once
/**
 * KezImageRenderer: runs a shader over one full-frame quad and keeps what it drew.
 *
 * The output goes into a new texture from the texture pool (GL_TEXTURE_2D, or GL_TEXTURE_RECTANGLE
 * on request), into a texture the caller names, or into a surface from the surface pool whose ID
 * is returned. An opaque shader (`KezShader_isOpaque`) draws into an RGB texture that is not
 * cleared first; any other shader into an RGBA texture cleared to transparent black. The internal
 * format is `KezImageColorDepth_getGlInternalFormat` of GL_BGR or GL_BGRA at the colour depth.
 *
 * The uniforms `projectionMatrix`, `cameraMatrixInverse` and `modelviewMatrix` get the identity
 * and `useFisheyeProjection` 0; `aspectRatio` (width / height) and `viewportSize` (width, height)
 * are set where the program has them.
 *
 * All GL work runs inside `KezGlContext_perform` (calls may come from inside a perform block).
 * One framebuffer, one vertex array and one pooled quad buffer serve every render; they are made
 * on the first render and freed by `KezImageRenderer_fini`, which is registered as a composition
 * finalisation callback (a render after it makes them again). No render reads pixels back or
 * waits for the GPU.
 *
 * Sizes: each side must be at most 65535 pixels and within the GL texture limit; a larger one is
 * refused with an "Error:" line.
 */
#include <stdbool.h>

#include "KezGlContext.h"
#include "KezImage.h"
#include "KezImageColorDepth.h"
#include "KezShader.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The handle carries no state: `KezImageRenderer_make` returns NULL and `KezImageRenderer_draw`
/// ignores the handle it is given.
typedef void *KezImageRenderer;

extern const char *KezImageRenderer__moduleDetails;

KezImageRenderer KezImageRenderer_make(void);
/// `KezImageRenderer_render` with the handle ignored.
KezImage KezImageRenderer_draw(KezImageRenderer renderer, KezShader shader, unsigned int pixelsWide,
                               unsigned int pixelsHigh, KezImageColorDepth imageColorDepth);
/// A new image (reference count 0) of that size in a pooled GL_TEXTURE_2D texture into which the
/// shader was drawn; its scale factor is that of the shader's first image uniform (1 without
/// one). NULL when a dimension is 0 (no GL work), too large, or drawing failed. The shader is
/// neither retained nor released.
KezImage KezImageRenderer_render(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                 KezImageColorDepth imageColorDepth);
/// Draws the shader and returns the ID of the surface drawn into (`outputToIOSurface`: a pooled
/// surface, 8-bit BGRA, given back to the pool as handed on: the receiver calls
/// `KezIoSurfacePool_signal`), or else the name of the texture drawn into: the caller's
/// `outputToSpecificTexture` (of the target the flags select) or a new pooled texture (allocation
/// 1) that becomes the caller's. 0 when nothing could be drawn; a pooled texture or surface then
/// went back to its pool and a caller's texture is left as it was. The internal format chosen is
/// stored through `outputInternalFormat` when given.
unsigned int KezImageRenderer_draw_internal(KezShader shader, unsigned int pixelsWide, unsigned int pixelsHigh,
                                            KezImageColorDepth imageColorDepth, bool outputToIOSurface,
                                            bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                                            GLuint *outputInternalFormat);
/// Frees the shared framebuffer, vertex array and quad buffer (inside a perform block).
void KezImageRenderer_fini(void);

#ifdef __cplusplus
}
#endif

#pragma once
/**
 * The interprocess form of images: {"ioSurface": ID, "pixelsWide": W, "pixelsHigh": H,
 * "scaleFactor": S}, in that key order.
 *
 * Sending: the image is drawn once on the GPU into a pooled surface (8-bit BGRA, a rectangle
 * texture), which is given up as handed on; its pixels are also copied into the shared memory
 * named by the ID (KezIoSurface.h) so that another process can read them. The receiver signals
 * the surface (`KezIoSurfacePool_signal`) when it is done.
 *
 * Receiving: a surface of this process is looked up by ID; otherwise the shared memory of that
 * ID is mapped. The sizes of the JSON come from outside: they must be whole numbers from 1 to
 * 65535 within the GL limit and must match the surface's own size, and the ID must be a 32-bit
 * number other than 0; anything else gives NULL (0, false) with an "Error:" line. An ID with no
 * surface logs "Error: IOSurfaceLookup(%d) failed.".
 *
 * These functions draw through the rendering library's image renderer; a program that does not
 * link it gets NULL with an "Error:" line.
 */
#include <stdbool.h>

#include <json-c/json.h>

#include "KezGlContext.h"
#include "KezImage.h"
#include "KezIoSurface.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

/// The interprocess JSON of an image (a new object the caller puts), or NULL for a NULL image or
/// when the copy fails.
struct json_object *KezImage_getInterprocessJson(KezImage image);
/// Its JSON text (a new string the caller frees); a NULL image gives "null".
char *KezImage_getInterprocessString(KezImage image);

/// Reads the "ioSurface" form: a new GL_TEXTURE_2D image (reference count 0) copied out of the
/// surface at pixelsWide x pixelsHigh (0 takes the JSON's sizes), with the JSON's scale factor.
/// NULL for JSON without "ioSurface", bad sizes or IDs, or a failed copy.
KezImage KezImage_makeFromInterprocessJsonWithDimensions(struct json_object *js, unsigned long pixelsWide,
                                                         unsigned long pixelsHigh);

/// Free callback of the temporary images over a surface's texture: gives the texture back with
/// `KezGlTexturePool_disuse` (2, ...).
void KezImage_IOSurfaceTextureFree(KezImage image);

/// Receiving side for other code: binds the surface's pixels to the texture the provider gives
/// for (pixelsWide, pixelsHigh) as GL_TEXTURE_RECTANGLE (GL_RGBA8). Answers the texture, or 0 on
/// any failure (a failed look-up included). The sizes read are written out as they are read; the
/// surface looked up (NULL for one read from another process's shared memory) goes to
/// `outIOSurface`, and the caller signals and releases it.
GLuint KezImage_resolveInterprocessJsonUsingTextureProvider_f(
    struct json_object *js, GLuint (*textureProvider)(void *context, unsigned short pixelsWide, unsigned short pixelsHigh),
    void *providerContext, unsigned short *outPixelsWide, unsigned short *outPixelsHigh, KezIoSurfaceRef *outIOSurface);
/// Puts the surface's pixels into the caller's rectangle texture of pixelsWide x pixelsHigh: as
/// they are when the sizes match, else drawn stretched to the texture's size. The caller signals
/// and releases `outIOSurface`.
bool KezImage_resolveInterprocessJsonUsingClientTexture(struct json_object *js, GLuint texture, unsigned int pixelsWide,
                                                        unsigned int pixelsHigh, KezIoSurfaceRef *outIOSurface);
/// Draws the surface onto the framebuffer bound in the context (the calling thread's current
/// context; NULL runs in the shared context). `stretch` fills the viewport; otherwise one surface
/// pixel per viewport pixel, centred horizontally and aligned to the bottom. `flip` turns it
/// upside down.
bool KezImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, KezGlContextObj context, bool flip,
                                                     bool stretch);

#ifdef __cplusplus
}

/// Gives a texture name for a surface of that size (0: none).
typedef std::function<GLuint(unsigned short pixelsWide, unsigned short pixelsHigh)> KezImage_textureProvider;
/// The same as `KezImage_resolveInterprocessJsonUsingTextureProvider_f` with a block.
GLuint KezImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js,
                                                            const KezImage_textureProvider &textureProvider,
                                                            unsigned short *outPixelsWide,
                                                            unsigned short *outPixelsHigh,
                                                            KezIoSurfaceRef *outIOSurface);
#endif

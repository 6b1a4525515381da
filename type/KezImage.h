#pragma once
/**
 * KezImage: a reference-counted image held in one OpenGL texture of the shared context.
 *
 * An image is a pointer to a `_KezImage` record registered with the heap (NULL = no image); a new
 * image has a reference count of 0. The texture is counted in the texture pool while the image
 * lives and given back (or handed to the client's free callback) when it is freed. Images are
 * immutable once made, except for the wrap mode, which belongs to the shared texture.
 *
 * CPU copies of the pixels are read back on demand, once per pixel format, and cached inside the
 * image (`KezImage_getBuffer`): rows tightly packed, the first row the image's bottom row. Images
 * made from CPU pixels keep those pixels as the cached copy of their format.
 *
 * The JSON form {"pointer": address} names an image of this process; reading it accepts only the
 * address of a live image (anything else reads as NULL).
 */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezGlContext.h"
#include "KezColor.h"
#include "KezImageColorDepth.h"
#include "KezImageWrapMode.h"
#include "KezPoint2d.h"
#include "KezRectangle.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

struct KezImageCpuCache;

/// The image record. The first six fields are read directly by the renderers and filters.
struct _KezImage {
  GLuint glTextureName;
  GLuint glInternalFormat;
  GLuint glTextureTarget;  ///< GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE
  unsigned long pixelsWide;
  unsigned long pixelsHigh;
  float scaleFactor;  ///< 1 unless set
  void *freeCallbackContext;
  struct KezImageCpuCache *cpuCache;  ///< made on first need; owned by the image
};
typedef struct _KezImage *KezImage;

extern const char *KezImage__moduleDetails;

/// Told, when the last holder of a client-owned image lets go, with the image record.
typedef void (*KezImage_freeCallback)(KezImage image);

/// A new image over a 2D texture; NULL when the name, the width or the height is 0.
KezImage KezImage_make(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide, unsigned long pixelsHigh);
/// A new image over a texture the caller keeps; `freeCallback` (required) is told when the image
/// goes. NULL (with "Error: freeCallback may not be NULL." for a NULL callback) on bad arguments.
KezImage KezImage_makeClientOwned(GLuint glTextureName, GLuint glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, KezImage_freeCallback freeCallback, void *freeCallbackContext);
/// As `KezImage_makeClientOwned`, over a GL_TEXTURE_RECTANGLE texture.
KezImage KezImage_makeClientOwnedGlTextureRectangle(GLuint glTextureName, GLuint glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    KezImage_freeCallback freeCallback, void *freeCallbackContext);

KezImageColorDepth KezImage_getColorDepth(KezImage image);
KezImageWrapMode KezImage_getWrapMode(KezImage image);
void KezImage_setWrapMode(KezImage image, KezImageWrapMode wrapMode);
/// Center (0, 0), size (2, 2 × pixelsHigh / pixelsWide).
KezRectangle KezImage_getRectangle(KezImage image);
bool KezImage_isPopulated(KezImage image);
/// True for NULL, a zero dimension, or pixels whose alpha is 0 everywhere (false when the pixels
/// cannot be read).
bool KezImage_isEmpty(KezImage image);
/// True when every pixel's red, green and blue bytes are at most threshold (false for NULL, a
/// zero dimension or pixels that cannot be read).
bool KezImage_isBlackOrTransparent(KezImage image, unsigned char threshold);
/// The pixels in `requestedFormat` (owned by the image, valid while it lives), or NULL.
const unsigned char *KezImage_getBuffer(KezImage image, unsigned int requestedFormat);

/// Pixel-by-pixel equality of the BGRA bytes within a tolerance (false when pixels cannot be read).
bool KezImage_areEqualWithinTolerance(KezImage a, KezImage b, unsigned char tolerance);
bool KezImage_areEqual(KezImage a, KezImage b);
/// NULL sorts after every image; then by width, then by height.
bool KezImage_isLessThan(KezImage a, KezImage b);

/// A new image of one colour, drawn by the image renderer (NULL when a dimension is 0 or no
/// renderer is linked in).
KezImage KezImage_makeColorImage(KezColor color, unsigned long pixelsWide, unsigned long pixelsHigh);

/// The interprocess form (KezImageInterprocess.h): {"ioSurface": ID, "pixelsWide", "pixelsHigh",
/// "scaleFactor"}, or NULL for NULL or when the copy fails.
struct json_object *KezImage_getInterprocessJson(KezImage image);
char *KezImage_getInterprocessString(KezImage image);

KezImage KezImage_makeFromJson(struct json_object *js);
/// The "pointer" form at the requested size (0, 0 = the image's own); the "color" and "ioSurface"
/// forms (drawn by the image renderer when it is linked in) with "pixelsWide" and "pixelsHigh".
KezImage KezImage_makeFromJsonWithDimensions(struct json_object *js, unsigned long pixelsWide, unsigned long pixelsHigh);
struct json_object *KezImage_getJson(KezImage image);
char *KezImage_getSummary(KezImage image);
KezImage KezImage_makeFromString(const char *str);
char *KezImage_getString(KezImage image);
void KezImage_retain(KezImage image);
void KezImage_release(KezImage image);

/// The heap free function of images.
void KezImage_free(void *image);

/// Whether the pointer is an image of this module that is still alive.
bool KezImage_isLive(const void *pointer);

#ifdef __cplusplus
}

/// Frees uploaded pixels; receives the pixels pointer.
typedef std::function<void(void *pixels)> KezImage_pixelsFreeCallback;

/// A new 2D image uploaded from CPU pixels (tightly packed rows, the first row in memory the
/// image's bottom row). The image takes the pixels and calls `freeCallback` with them when it is
/// freed. NULL for NULL pixels, a zero dimension, a missing callback or an upload that fails;
/// then the pixels stay the caller's.
KezImage KezImage_makeFromBuffer(void *pixels, unsigned int format, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 KezImageColorDepth colorDepth, KezImage_pixelsFreeCallback freeCallback);
/// As `KezImage_makeFromBuffer` with rows `bytesPerRow` apart (0 = tightly packed).
KezImage KezImage_makeFromBufferWithStride(void *pixels, unsigned int format, unsigned long pixelsWide,
                                           unsigned long pixelsHigh, unsigned long bytesPerRow,
                                           KezImageColorDepth colorDepth, KezImage_pixelsFreeCallback freeCallback);
#endif

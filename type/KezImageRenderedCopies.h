#pragma once
/**
 * Rendered copies of images: copies drawn by a shader through the image renderer (the rendering
 * library's `KezImageRenderer`, which a program links in to use these; without it they log an
 * "Error:" line and give NULL). Colour images are `KezImage_makeColorImage` (KezImage.h).
 */
#include <stdbool.h>

#include "KezImage.h"

#ifdef __cplusplus
extern "C" {
#endif

/// A new image (reference count 0) drawn from the image with its alpha passed through, flipped
/// vertically on request, at pixelsWide x pixelsHigh (0 takes the source's) and the source's
/// colour depth; `forceAlpha` gives the copy an alpha channel even from an opaque source. NULL
/// for a NULL image, a texture target other than GL_TEXTURE_2D and GL_TEXTURE_RECTANGLE
/// ("Error: Unknown glTextureTarget %s"), or a failed render.
KezImage KezImage_makeCopy(KezImage image, bool flip, unsigned long pixelsWide, unsigned long pixelsHigh,
                           bool forceAlpha);
/// A new image (reference count 0) over a GL_TEXTURE_RECTANGLE texture holding a copy of the
/// image at its own size and colour depth, labelled with the texture's real internal format.
/// NULL for a NULL image or when the renderer could not draw.
KezImage KezImage_makeGlTextureRectangleCopy(KezImage image);

#ifdef __cplusplus
}
#endif

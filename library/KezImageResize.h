#pragma once
/**
 * KezImageResize: scales an image to a pixel size on the GPU, in one of four sizing modes:
 * stretch (fill the output), fit (the smaller scale factor, centred, transparent borders), fill
 * (the larger factor, centred, the overflow cropped) and proportional (shrink only, keeping the
 * aspect ratio; the output takes the computed size). GL_TEXTURE_2D and GL_TEXTURE_RECTANGLE
 * images are accepted. A `KezImageResize` serves one call at a time.
 */
#include <stdint.h>

#include "KezImage.h"
#include "KezInteger.h"
#include "KezPoint2d.h"
#include "KezShader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t  // any int value may arrive
#endif
{
  KezSizingMode_Stretch = 0,
  KezSizingMode_Fit = 1,
  KezSizingMode_Fill = 2,
  KezSizingMode_Proportional = 3,
} KezSizingMode;

/// The heap record (pointer name "ir"): the shaders for 2D and for rectangle images, retained.
struct _KezImageResize {
  KezShader shader;
  KezShader rectangleShader;
};
typedef struct _KezImageResize *KezImageResize;

extern const char *KezImageResize__moduleDetails;

/// A new resizer (reference count 0): retain it while using it.
KezImageResize KezImageResize_make(void);
void KezImageResize_free(void *resize);

/// A new image of the requested size (in the proportional mode, of the computed size) at the
/// source's colour depth. NULL for a NULL image or resizer, an unsupported texture target, or a
/// width or height below 1 outside the proportional mode (logged).
KezImage KezImageResize_resize(KezImage image, KezImageResize resize, KezSizingMode sizingMode, KezInteger width,
                               KezInteger height);

/// The sizing arithmetic: the output size (changed only by the proportional mode) and the shader's
/// `scale` and `offset` for a W x H source.
void KezImageResize_calculate(KezSizingMode sizingMode, unsigned long W, unsigned long H, KezInteger *width,
                              KezInteger *height, KezPoint2d *scale, KezPoint2d *offset);

#ifdef __cplusplus
}
#endif

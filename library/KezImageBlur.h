#pragma once
/**
 * KezImageBlur: blurs images on the GPU through the image renderer.
 *
 * Shapes: Gaussian (standard deviation 0.6 r, taps until a weight falls to 0.1/255), linear
 * (tent), box and disc. The separable shapes take two passes (x, then y); the disc one pass over
 * a two-dimensional kernel. Directional and radial (zoom or spin) blurs take one pass. Weights
 * are computed on the CPU per call and read by the shader from a one-row 32-bit float texture.
 *
 * Radii are in points (times the image's scale factor for pixels). A mask image scales the blur
 * per pixel by its lightness. With `expandBounds` the output grows on each side by the kernel's
 * reach (weight count - 1 pixels) and is transparent around the source.
 *
 * Results are new images (reference count 0) at the source's colour depth with its wrap mode;
 * a NULL image gives NULL; a radius below 0.0001 (or not a finite number, logged) gives the
 * source image itself. One `KezImageBlur` serves one call at a time; its shaders keep the last
 * call's images as uniforms until the next call or until the object is freed.
 */
#include <stdint.h>

#include "KezBoolean.h"
#include "KezImage.h"
#include "KezPoint2d.h"
#include "KezReal.h"
#include "KezShader.h"

#ifdef __cplusplus
#include <vector>
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t  // any int value may arrive
#endif
{
  KezBlurShape_Gaussian = 0,
  KezBlurShape_Linear = 1,
  KezBlurShape_Box = 2,
  KezBlurShape_Disc = 3,
} KezBlurShape;

/// Taps along the line to the centre (0) or along the circle around it (1); other values zoom.
typedef enum
#ifdef __cplusplus
    : int32_t  // any int value may arrive
#endif
{
  KezRadialBlurMode_Zoom = 0,
  KezRadialBlurMode_Rotate = 1,
} KezRadialBlurMode;

/// The heap record (pointer name "bi"): the blur shader and the disc blur shader, retained.
struct _KezImageBlur {
  KezShader shader;
  KezShader discShader;
};
typedef struct _KezImageBlur *KezImageBlur;

extern const char *KezImageBlur__moduleDetails;

/// A new blur object (reference count 0): retain it while using it.
KezImageBlur KezImageBlur_make(void);
void KezImageBlur_free(void *blur);

KezImage KezImageBlur_blur(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape, KezBoolean expandBounds,
                           KezReal radius, KezReal quality);
/// Blurs along one direction: angle in degrees (0 along +x, 90 along +y). Not symmetric: only the
/// taps behind the direction (the image smears along it).
KezImage KezImageBlur_blurDirectionally(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape,
                                        KezBoolean symmetric, KezBoolean expandBounds, KezReal radius, KezReal quality,
                                        KezReal angle);
/// Zoom or spin blur around a centre in Kez coordinates; symmetry 0 forward, 1 backward, 2 both.
KezImage KezImageBlur_blurRadially(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape,
                                   KezRadialBlurMode mode, int symmetry, KezPoint2d center, KezReal radius,
                                   KezReal quality, KezBoolean expandBounds);
/// A Gaussian blur with a blur object of its own.
KezImage KezImage_blur(KezImage image, KezReal radius);

/// The weights image (count x 1, GL_LUMINANCE, 32 bits per channel) for a radius in pixels;
/// pixel i holds the weight of the tap i pixels from the centre. Reference count 0.
KezImage KezImageBlur_calculateWeights(KezBlurShape shape, KezReal radius);

#ifdef __cplusplus
}

/// The weights that `KezImageBlur_calculateWeights` uploads (at most 16384).
std::vector<float> KezImageBlur_calculateWeightValues(KezBlurShape shape, KezReal radius);
#endif

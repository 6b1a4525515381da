#pragma once
/**
 * KezImageMapColors: recolours an image through a gradient on the GPU.
 *
 * Each pixel's luminance (0.299 R + 0.587 G + 0.114 B of its un-premultiplied colour) picks a
 * colour from a strip of the given colours spread evenly from dark (the first) to light (the
 * last), with linear filtering between neighbours; the pick is mixed with the pixel's own colour
 * by `amount` and multiplied by the pixel's alpha. A fully transparent pixel stays transparent
 * black. With one colour and amount 1 every pixel becomes that colour times its alpha.
 */
#include "KezColor.h"
#include "KezImage.h"
#include "KezReal.h"

#ifdef __cplusplus
#include <vector>
extern "C" {
#endif

extern const char *KezImageMapColors__moduleDetails;

/// A new image (reference count 0) of the same size and colour depth; the image itself when the
/// image is NULL or the list is NULL or empty (nothing to map through).
KezImage KezImage_mapColors(KezImage image, KezList_KezColor colors, KezReal amount);

#ifdef __cplusplus
}

/// The strip's bytes for colours in memory order B, G, R, A, premultiplied and truncated toward
/// zero (components clamped to 0..1 first).
std::vector<unsigned char> KezImageMapColors_stripBytes(const std::vector<KezColor> &colors);
#endif

#pragma once
/**
 * Gradient noise on the CPU: classic Perlin noise and simplex noise of one to four input
 * dimensions, each with one to four output components.
 *
 * Every entry point is named KezGradientNoise_<family>_<input>_<output>. With n the family's
 * noise of the input's dimension:
 *
 *   output KezReal     n(p)
 *   output KezPoint2d  (n(x), n(x + 1)) for a KezReal input; (n(p), n(-p)) for point inputs
 *   output KezPoint3d  (n(p - 1), n(p), n(p + 1))
 *   output KezPoint4d  (n(p - 1), n(p), n(p + 1), n(p + 2))
 *
 * where p + c adds c to every component, formed in the input's own precision (double for a
 * KezReal, float for the points).
 *
 * Perlin noise is 0 at every lattice point and repeats every 256 units along each axis;
 * simplex noise is 0 at the origin. Four-dimensional simplex noise is computed entirely in
 * single precision, so a GPU version in float can reproduce it.
 *
 * The functions are pure: no state, no allocation, no locks; any thread may call them.
 * A non-finite input gives a non-finite result (never a crash).
 */
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezReal.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The module's metadata text.
extern const char *KezGradientNoiseCommon__moduleDetails;

KezReal KezGradientNoise_perlin_KezReal_KezReal(KezReal x);
KezPoint2d KezGradientNoise_perlin_KezReal_KezPoint2d(KezReal x);
KezPoint3d KezGradientNoise_perlin_KezReal_KezPoint3d(KezReal x);
KezPoint4d KezGradientNoise_perlin_KezReal_KezPoint4d(KezReal x);
KezReal KezGradientNoise_perlin_KezPoint2d_KezReal(KezPoint2d p);
KezPoint2d KezGradientNoise_perlin_KezPoint2d_KezPoint2d(KezPoint2d p);
KezPoint3d KezGradientNoise_perlin_KezPoint2d_KezPoint3d(KezPoint2d p);
KezPoint4d KezGradientNoise_perlin_KezPoint2d_KezPoint4d(KezPoint2d p);
KezReal KezGradientNoise_perlin_KezPoint3d_KezReal(KezPoint3d p);
KezPoint2d KezGradientNoise_perlin_KezPoint3d_KezPoint2d(KezPoint3d p);
KezPoint3d KezGradientNoise_perlin_KezPoint3d_KezPoint3d(KezPoint3d p);
KezPoint4d KezGradientNoise_perlin_KezPoint3d_KezPoint4d(KezPoint3d p);
KezReal KezGradientNoise_perlin_KezPoint4d_KezReal(KezPoint4d p);
KezPoint2d KezGradientNoise_perlin_KezPoint4d_KezPoint2d(KezPoint4d p);
KezPoint3d KezGradientNoise_perlin_KezPoint4d_KezPoint3d(KezPoint4d p);
KezPoint4d KezGradientNoise_perlin_KezPoint4d_KezPoint4d(KezPoint4d p);

KezReal KezGradientNoise_simplex_KezReal_KezReal(KezReal x);
KezPoint2d KezGradientNoise_simplex_KezReal_KezPoint2d(KezReal x);
KezPoint3d KezGradientNoise_simplex_KezReal_KezPoint3d(KezReal x);
KezPoint4d KezGradientNoise_simplex_KezReal_KezPoint4d(KezReal x);
KezReal KezGradientNoise_simplex_KezPoint2d_KezReal(KezPoint2d p);
KezPoint2d KezGradientNoise_simplex_KezPoint2d_KezPoint2d(KezPoint2d p);
KezPoint3d KezGradientNoise_simplex_KezPoint2d_KezPoint3d(KezPoint2d p);
KezPoint4d KezGradientNoise_simplex_KezPoint2d_KezPoint4d(KezPoint2d p);
KezReal KezGradientNoise_simplex_KezPoint3d_KezReal(KezPoint3d p);
KezPoint2d KezGradientNoise_simplex_KezPoint3d_KezPoint2d(KezPoint3d p);
KezPoint3d KezGradientNoise_simplex_KezPoint3d_KezPoint3d(KezPoint3d p);
KezPoint4d KezGradientNoise_simplex_KezPoint3d_KezPoint4d(KezPoint3d p);
KezReal KezGradientNoise_simplex_KezPoint4d_KezReal(KezPoint4d p);
KezPoint2d KezGradientNoise_simplex_KezPoint4d_KezPoint2d(KezPoint4d p);
KezPoint3d KezGradientNoise_simplex_KezPoint4d_KezPoint3d(KezPoint4d p);
KezPoint4d KezGradientNoise_simplex_KezPoint4d_KezPoint4d(KezPoint4d p);

#ifdef __cplusplus
}
#endif

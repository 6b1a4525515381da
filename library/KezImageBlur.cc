/*
 * Blurs images by drawing them through one of two fragment shaders, with the falloff stored as a
 * one-row float image of weights. Each blur call runs the same path: setUp handles the trivial
 * cases and makes the weights and output size, the uniforms are set, renderPass draws, and the
 * weights are released. Gaussian, linear and box-like blurs run a horizontal and then a vertical
 * pass, while disc, directional and radial blurs need a single one. The non-disc modes share one
 * shader, so setBlurUniforms must run before a mode's own uniforms are set.
 */
#include "KezImageBlur.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "KezHeap.h"
#include "KezImageFilterCommon.h"
#include "KezImageRenderer.h"
#include "KezMesh.h"

extern "C" {
const char *KezImageBlur__moduleDetails =
    "{\"title\":\"KezImageBlur\",\"dependencies\":[\"KezImageRenderer\",\"KezInteger\",\"KezReal\"]}";
}

namespace {

// Upper bound for the weights on one side of the centre, and so for the width of the weight image
// and the length of the shader's tap loop.
const int kMaximumWeightCount = 16384;
// A tenth of one step of an 8-bit channel, about 0.00039; the Gaussian tail ends at the first
// weight that is not above it.
const double kGaussianCutoff = 0.1 / 255.;

// Shared by both shaders: the mapping of an output coordinate onto the source (which sits
// `inset` pixels inside the output) and a tap that is transparent outside an expanded source.
#define KEZ_BLUR_COMMON                                                                         \
  "uniform sampler2D texture;\n"                                                                \
  "uniform sampler2D gaussianWeights;\n"                                                        \
  "uniform sampler2D mask;\n"                                                                   \
  "uniform bool hasMask;\n"                                                                     \
  "uniform float width;\n"                                                                      \
  "uniform float height;\n"                                                                     \
  "uniform float inset;\n"                                                                      \
  "uniform float quality;\n"                                                                    \
  "uniform float aspectRatio;\n"                                                                \
  "varying vec2 fragmentTextureCoordinate;\n"                                                   \
  "vec2 sourceCoordinate(vec2 uv)\n"                                                            \
  "{\n"                                                                                         \
  "\treturn vec2((uv.x - inset / width) * width / (width - 2. * inset),\n"                      \
  "\t            (uv.y - inset / height) * height / (height - 2. * inset));\n"                  \
  "}\n"                                                                                         \
  "vec4 tap(vec2 p)\n"                                                                          \
  "{\n"                                                                                         \
  "\tif (inset > 0. && (p.x < 0. || p.x > 1. || p.y < 0. || p.y > 1.))\n"                       \
  "\t\treturn vec4(0.);\n"                                                                      \
  "\treturn KezGlsl_sample(texture, p);\n"                                                      \
  "}\n"                                                                                         \
  "float maskLightness(vec2 uv)\n"                                                              \
  "{\n"                                                                                         \
  "\treturn KezGlsl_rgbToHsl(KezGlsl_sample(mask, uv).rgb).z;\n"                                \
  "}\n"

// Walks outward from the centre tap, which is counted once, and divides by the summed weights, so
// the weights need not add up to 1. Symmetry 0 taps forward, 1 backward and 2 both ways. Quality
// thins the taps: with 10 weights and quality 0.5 there are 5 iterations, reading weights 0, 2, 4,
// 6 and 8. Below 0.75 a random offset per pixel breaks up the gaps between the sparser taps. A
// mask shortens the step by its lightness, so black leaves a pixel unblurred at full quality.
const char *blurFragmentSource =
    "#version 120\n"
    "#include \"KezGlslAlpha.glsl\"\n"
    "#include \"KezGlslRandom.glsl\"\n"
    "#include \"KezGlslHsl.glsl\"\n" KEZ_BLUR_COMMON
    "uniform bool radial;\n"
    "uniform bool zoom;\n"
    "uniform int gaussianWeightCount;\n"
    "uniform int symmetry;\n"
    "uniform vec2 center;\n"
    "uniform vec2 direction;\n"
    "float weight(float n)\n"
    "{\n"
    "\treturn texture2D(gaussianWeights, vec2((n + 0.5) / float(gaussianWeightCount), 0.5)).r;\n"
    "}\n"
    "vec2 rotated(vec2 n, float angle)\n"
    "{\n"
    "\tfloat c = cos(angle), s = sin(angle);\n"
    "\tvec2 r = vec2(n.x * c - n.y * s, n.x * s + n.y * c);\n"
    "\tr.y *= aspectRatio;\n"
    "\treturn r;\n"
    "}\n"
    "void main()\n"
    "{\n"
    "\tvec2 uv = sourceCoordinate(fragmentTextureCoordinate);\n"
    "\tvec2 dir = direction;\n"
    "\tif (zoom)\n"
    "\t\tdir *= uv - center;\n"
    "\tfloat scale = 1.;\n"
    "\tif (hasMask)\n"
    "\t{\n"
    "\t\tscale = maskLightness(uv);\n"
    "\t\tdir *= scale;\n"
    "\t}\n"
    "\tint iterations = int(ceil(float(gaussianWeightCount) * quality));\n"
    "\tvec2 fuzz = vec2(0.);\n"
    "\tif (quality < 0.75)\n"
    "\t{\n"
    "\t\tfuzz = KezGlsl_random2D2D(uv);\n"
    "\t\tif (symmetry == 0)\n"
    "\t\t\tfuzz *= 0.5;\n"
    "\t\telse if (symmetry == 1)\n"
    "\t\t\tfuzz *= -0.5;\n"
    "\t\telse\n"
    "\t\t\tfuzz -= vec2(0.5);\n"
    "\t\tfuzz = fuzz * dir * float(gaussianWeightCount) * 2. / (1. + float(iterations));\n"
    "\t}\n"
    "\tfloat w0 = weight(0.);\n"
    "\tfloat mixSum = w0;\n"
    "\tvec4 color = tap(uv + fuzz) * w0;\n"
    "\tif (radial)\n"
    "\t{\n"
    "\t\tvec2 n = uv - center;\n"
    "\t\tn.y /= aspectRatio;\n"
    "\t\tfloat d = distance(uv, center) * direction.x * scale;\n"
    "\t\tfor (int i = 1; i < iterations; ++i)\n"
    "\t\t{\n"
    "\t\t\tfloat s = floor(float(i) / quality);\n"
    "\t\t\tfloat w = weight(s);\n"
    "\t\t\tif (symmetry == 0 || symmetry == 2)\n"
    "\t\t\t{\n"
    "\t\t\t\tcolor += tap(rotated(n, s * d) + center + fuzz) * w;\n"
    "\t\t\t\tmixSum += w;\n"
    "\t\t\t}\n"
    "\t\t\tif (symmetry == 1 || symmetry == 2)\n"
    "\t\t\t{\n"
    "\t\t\t\tcolor += tap(rotated(n, -s * d) + center + fuzz) * w;\n"
    "\t\t\t\tmixSum += w;\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\telse\n"
    "\t{\n"
    "\t\tfor (int i = 1; i < iterations; ++i)\n"
    "\t\t{\n"
    "\t\t\tfloat s = floor(float(i) / quality);\n"
    "\t\t\tfloat w = weight(s);\n"
    "\t\t\tif (symmetry == 0 || symmetry == 2)\n"
    "\t\t\t{\n"
    "\t\t\t\tcolor += tap(uv + dir * s + fuzz) * w;\n"
    "\t\t\t\tmixSum += w;\n"
    "\t\t\t}\n"
    "\t\t\tif (symmetry == 1 || symmetry == 2)\n"
    "\t\t\t{\n"
    "\t\t\t\tcolor += tap(uv - dir * s + fuzz) * w;\n"
    "\t\t\t\tmixSum += w;\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "\tgl_FragColor = color / mixSum;\n"
    "}\n";

// Visits one quadrant and mirrors each tap into the other three; the x > 0 and y > 0 tests keep
// points on the axes from being counted twice. Taps lie 1 / quality pixels apart, so a radius of
// 10 at quality 0.5 gives p = 5 and offsets of 0, 2 to 10 pixels. The smoothstep softens the rim
// by `delta` on either side. Where a mask is black, R is 0 and only the centre tap remains, which
// the division by mixSum turns back into a plain copy.
const char *discBlurFragmentSource =
    "#version 120\n"
    "#include \"KezGlslAlpha.glsl\"\n"
    "#include \"KezGlslRandom.glsl\"\n"
    "#include \"KezGlslHsl.glsl\"\n" KEZ_BLUR_COMMON
    "uniform float radius;\n"
    "void main()\n"
    "{\n"
    "\tfloat delta = fwidth(fragmentTextureCoordinate.x) * width / 2.;\n"
    "\tvec2 uv = sourceCoordinate(fragmentTextureCoordinate);\n"
    "\tfloat R = radius;\n"
    "\tif (hasMask)\n"
    "\t\tR *= maskLightness(uv);\n"
    "\tif (quality < 0.75)\n"
    "\t\tuv += (KezGlsl_random2D2D(uv) - vec2(0.5)) * (0.75 - quality) * R / vec2(width, height) / 0.75;\n"
    "\tint p = int(ceil(R * quality));\n"
    "\tvec4 color = vec4(0.);\n"
    "\tfloat mixSum = 0.;\n"
    "\tfor (int y = 0; y <= p; ++y)\n"
    "\t\tfor (int x = 0; x <= p; ++x)\n"
    "\t\t{\n"
    "\t\t\tfloat dist = length(vec2(float(x), float(y)) / quality);\n"
    "\t\t\tfloat f = 1. - smoothstep(R - delta, R + delta, dist);\n"
    "\t\t\tvec2 o = vec2(float(x) / quality / width, float(y) / quality / height);\n"
    "\t\t\tvec4 sum = tap(uv + o);\n"
    "\t\t\tfloat taps = 1.;\n"
    "\t\t\tif (x > 0)\n"
    "\t\t\t{\n"
    "\t\t\t\tsum += tap(uv + vec2(-o.x, o.y));\n"
    "\t\t\t\ttaps += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tif (y > 0)\n"
    "\t\t\t{\n"
    "\t\t\t\tsum += tap(uv + vec2(o.x, -o.y));\n"
    "\t\t\t\ttaps += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tif (x > 0 && y > 0)\n"
    "\t\t\t{\n"
    "\t\t\t\tsum += tap(uv - o);\n"
    "\t\t\t\ttaps += 1.;\n"
    "\t\t\t}\n"
    "\t\t\tcolor += sum * f;\n"
    "\t\t\tmixSum += taps * f;\n"
    "\t\t}\n"
    "\tgl_FragColor = color / mixSum;\n"
    "}\n";

KezPoint2d point(double x, double y) {
  KezPoint2d p;
  p.x = (float)x;
  p.y = (float)y;
  return p;
}

// Clamps while still in double, so a huge count cannot overflow the conversion to int. A NaN would
// pass through both comparisons, which is why the weight calculation rejects it first.
int clampCount(double count) { return (int)std::min<double>(std::max<double>(count, 0), kMaximumWeightCount); }

/// What every blur starts with: the early returns, the weights and the output size.
struct BlurSetUp {
  // Retained by setUp once it returns true; the caller then has to release it on every path.
  KezImage weights = nullptr;
  // Pixels added on each side of the source, or 0 when the bounds are not expanded.
  double inset = 0;
  unsigned long width = 0, height = 0;
};

/// False when the call returns at once with `*early`.
bool setUp(KezImage image, KezBlurShape shape, KezBoolean expandBounds, double radius, double weightRadiusFactor,
           BlurSetUp &s, KezImage *early) {
  // No image gives no result, without a log entry.
  if (!image) {
    *early = nullptr;
    return false;
  }
  // The image itself comes back, not a copy. Negative infinity is not logged because it is treated
  // like any other negative radius, which the next test also answers with the unchanged image.
  if (isnan(radius) || isinf(radius)) {
    if (radius > 0 || isnan(radius)) KEZ_LOG("Error: Blur radius %g is not a finite number.", radius);
    *early = image;
    return false;
  }
  if (radius < 0.0001) {
    *early = image;
    return false;
  }
  // The weights advance pixel by pixel, so the radius is scaled to the image's pixels first: a
  // radius of 5 at a scale factor of 2 gives 10.
  double r = (double)image->scaleFactor * radius;
  s.weights = KezImageBlur_calculateWeights(shape, r * weightRadiusFactor);
  if (!s.weights) {
    *early = nullptr;
    return false;
  }
  KezImage_retain(s.weights);
  // The last weight lies pixelsWide - 1 pixels from the centre, which is how far colour can
  // spread. With 4 weights the inset is 3, and an image 100 pixels wide gives an output 106 wide.
  s.inset = expandBounds ? (double)s.weights->pixelsWide - 1 : 0;
  s.width = image->pixelsWide + 2 * (unsigned long)s.inset;
  s.height = image->pixelsHigh + 2 * (unsigned long)s.inset;
  return true;
}

// Width and height are those of the output; the shader takes 2 * inset off them to get back to the
// source's size. hasMask keeps the shader from sampling a mask when there is none.
void setCommonUniforms(KezShader shader, KezImage image, KezImage mask, const BlurSetUp &s) {
  KezShader_setUniform_KezReal(shader, "inset", s.inset);
  KezShader_setUniform_KezReal(shader, "width", (double)s.width);
  KezShader_setUniform_KezReal(shader, "height", (double)s.height);
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezImage(shader, "mask", mask);
  KezShader_setUniform_KezBoolean(shader, "hasMask", mask != nullptr);
}

// Also puts radial, symmetry and zoom back to the plain two-sided blur, so that no mode carries
// over from an earlier call on the shared shader. Callers set their own mode afterwards; set
// before, it would be overwritten here.
void setBlurUniforms(KezShader shader, KezImage image, KezImage mask, const BlurSetUp &s, double quality) {
  setCommonUniforms(shader, image, mask, s);
  KezShader_setUniform_KezImage(shader, "gaussianWeights", s.weights);
  KezShader_setUniform_KezInteger(shader, "gaussianWeightCount", (KezInteger)s.weights->pixelsWide);
  // At quality 0 the shader's loop does not run and only the centre tap is left. A NaN becomes 0
  // too, because fmax returns its other argument.
  KezShader_setUniform_KezReal(shader, "quality", fmin(fmax(quality, 0.), 1.));
  KezShader_setUniform_KezBoolean(shader, "radial", false);
  KezShader_setUniform_KezInteger(shader, "symmetry", 2);
  KezShader_setUniform_KezBoolean(shader, "zoom", false);
}

// `image` only supplies the colour depth and wrap mode; what is drawn comes from the uniforms set
// before.
KezImage renderPass(KezShader shader, const BlurSetUp &s, KezImage image) {
  // Either side may be at most 65535 pixels. Expanding the bounds can push an image over this
  // limit that would fit by itself.
  if (s.width > 65535 || s.height > 65535) {
    KEZ_LOG("Error: A blurred image of %lux%lu pixels is too large.", s.width, s.height);
    return nullptr;
  }
  KezImage result =
      KezImageRenderer_render(shader, (unsigned)s.width, (unsigned)s.height, KezImage_getColorDepth(image));
  if (result) KezImage_setWrapMode(result, KezImage_getWrapMode(image));
  return result;
}

}  // namespace

// Returns the weights for one side only: index 0 is the centre and index i the tap i pixels away.
// The list is empty for a NaN radius.
std::vector<float> KezImageBlur_calculateWeightValues(KezBlurShape shape, KezReal r) {
  std::vector<float> weights;
  if (isnan(r)) return weights;
  if (shape == KezBlurShape_Gaussian) {
    // Equals 1 / (sigma * sqrt 2) with sigma = 0.6 * r, the factor that erf needs to integrate a
    // Gaussian.
    double k = 1. / (r * 0.6 * 1.4142135623730951);
    std::vector<double> values;
    double previous = 1;
    // Each weight is the area of the bell curve over one pixel, from i - 0.5 to i + 0.5. The test
    // looks at the previous weight, so the first one at or below the cutoff is still stored. For r
    // = 1 this gives about 0.595, 0.196, 0.006 and 0.00002, then stops. Starting `previous` at 1
    // lets the first round run.
    for (int i = 0; previous > kGaussianCutoff && i < kMaximumWeightCount; ++i) {
      previous = 0.5 * (erf(k * (i + 0.5)) - erf(k * (i - 0.5)));
      values.push_back(previous);
    }
    weights.assign(values.begin(), values.end());
    // A lone centre tap copies the image; give it a weight that cannot vanish in float.
    if (weights.size() == 1) weights[0] = 1;
  } else if (shape == KezBlurShape_Linear) {
    // The ramp falls from 1 towards 0 at distance x. For r = 5, x is 8 and the 8 weights run 1,
    // 0.875 down to 0.125; rounding the count up from x never reaches a weight of 0 or less.
    double x = 1.4 * r + 1;
    int count = clampCount(ceil(x));
    for (int i = 0; i < count; ++i) weights.push_back((float)(1. - (double)(float)i / x));
  } else {
    // All other shapes, disc included, get a flat run whose last weight carries the fraction of
    // the radius: r = 2.5 gives 1, 1, 1, 0.5. A whole radius has fraction 0, so its last weight is
    // set to 1 instead, and r = 2 gives 1, 1, 1.
    int count = clampCount(ceil(r + 1));
    double fraction = r - floor(r);
    for (int i = 0; i < count; ++i) weights.push_back(i < count - 1 ? 1.f : (fraction == 0 ? 1.f : (float)fraction));
  }
  return weights;
}

extern "C" {

// Registered as the object's free function in KezImageBlur_make, so it runs through the reference
// counting and should not be called directly on a registered object.
void KezImageBlur_free(void *pointer) {
  auto *blur = (KezImageBlur)pointer;
  if (!blur) return;
  KezShader_release(blur->shader);
  KezShader_release(blur->discShader);
  free(blur);
}

KezImageBlur KezImageBlur_make(void) {
  auto *blur = (KezImageBlur)calloc(1, sizeof(_KezImageBlur));
  if (!blur) return nullptr;
  blur->shader = kez::imagefilter::makeFragmentShader("Blur Shader", blurFragmentSource);
  blur->discShader = kez::imagefilter::makeFragmentShader("Disc Blur Shader", discBlurFragmentSource);
  // From here on the object is reference counted; a user retains it and releases it when done, as
  // KezImage_blur does.
  KezRegisterF(blur, KezImageBlur_free, __FILE__, __LINE__, __func__, "bi");
  return blur;
}

// Packs the weights into an image one pixel high, one 32-bit luminance value per weight, which the
// shader reads back by index. NULL when there are no weights or no memory.
KezImage KezImageBlur_calculateWeights(KezBlurShape shape, KezReal radius) {
  std::vector<float> values = KezImageBlur_calculateWeightValues(shape, radius);
  if (values.empty()) return nullptr;
  // The pixels need a heap block of their own, because the vector is gone when this function
  // returns while the image goes on using them.
  auto *floats = (float *)malloc(values.size() * sizeof(float));
  if (!floats) return nullptr;
  std::copy(values.begin(), values.end(), floats);
  KezImage weights = KezImage_makeFromBuffer(floats, GL_LUMINANCE, values.size(), 1, KezImageColorDepth_32,
                                             [](void *pixels) { free(pixels); });
  // The callback frees the block on behalf of an image; when none was made, it has to be freed
  // here.
  if (!weights) free(floats);
  return weights;
}

// Returns the unchanged image for a tiny, negative or non-finite radius, and NULL when the blur
// object is missing or drawing fails.
KezImage KezImageBlur_blur(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape, KezBoolean expandBounds,
                           KezReal radius, KezReal quality) {
  BlurSetUp s;
  KezImage early = nullptr;
  if (!setUp(image, shape, expandBounds, radius, 1, s, &early)) return early;
  KezImage result = nullptr;
  // Falls through to the end instead of returning, so that the weights retained by setUp are still
  // released.
  if (!blur) {
    KEZ_LOG("Error: No blur object to blur with.");
  } else if (shape == KezBlurShape_Disc) {
    KezShader shader = blur->discShader;
    // The disc shader works out its own falloff from the radius; the weights only served setUp for
    // the size of the inset.
    setCommonUniforms(shader, image, mask, s);
    KezShader_setUniform_KezReal(shader, "radius", (double)image->scaleFactor * radius);
    // The lower bound is 0.01 rather than 0 because the disc shader divides by quality.
    KezShader_setUniform_KezReal(shader, "quality", fmin(fmax(quality, 0.01), 1.));
    // Expanded bounds add a border around the source where taps return transparent black, so the
    // shader has to draw with transparency.
    KezShader_setTransparent(shader, expandBounds != 0);
    result = renderPass(shader, s, image);
  } else {
    KezShader shader = blur->shader;
    setBlurUniforms(shader, image, mask, s, quality);
    KezShader_setTransparent(shader, expandBounds != 0);
    // First pass, horizontal: one step is one pixel of the source, since the shader has already
    // mapped its coordinates onto the source.
    KezShader_setUniform_KezPoint2d(shader, "direction", point(1. / (double)image->pixelsWide, 0));
    KezImage first = renderPass(shader, s, image);
    if (first) {
      // The intermediate image is held for the second pass and released right after it.
      KezImage_retain(first);
      // The first pass already added the border, so the second must map its input one to one; a
      // leftover inset would shift and shrink the picture again.
      KezShader_setUniform_KezReal(shader, "inset", 0);
      KezShader_setUniform_KezImage(shader, "texture", first);
      // The step now uses the output height, because `first` has that size: for a source 100
      // pixels high with an inset of 3, it is 1 / 106.
      KezShader_setUniform_KezPoint2d(shader, "direction", point(0, 1. / (double)s.height));
      result = renderPass(shader, s, image);
      KezImage_release(first);
    }
  }
  KezImage_release(s.weights);
  return result;
}

// Blurs along one line in a single pass, which is enough because nothing spreads across the line.
KezImage KezImageBlur_blurDirectionally(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape,
                                        KezBoolean symmetric, KezBoolean expandBounds, KezReal radius, KezReal quality,
                                        KezReal angle) {
  BlurSetUp s;
  KezImage early = nullptr;
  if (!setUp(image, shape, expandBounds, radius, 1, s, &early)) return early;
  KezImage result = nullptr;
  if (!blur) {
    KEZ_LOG("Error: No blur object to blur with.");
  } else {
    KezShader shader = blur->shader;
    setBlurUniforms(shader, image, mask, s, quality);
    // Without symmetry, taps are taken only against the direction, at uv - dir * s, so the colours
    // trail off along the angle.
    KezShader_setUniform_KezInteger(shader, "symmetry", symmetric ? 2 : 1);
    double a = angle * 3.141592653589793 / 180;
    // The angle is in degrees. Dividing each component by its own dimension makes a step one pixel
    // long at any angle, also in images that are not square.
    KezShader_setUniform_KezPoint2d(shader, "direction",
                                    point(cos(a) / (double)image->pixelsWide, sin(a) / (double)image->pixelsHigh));
    KezShader_setTransparent(shader, expandBounds != 0);
    result = renderPass(shader, s, image);
  }
  KezImage_release(s.weights);
  return result;
}

KezImage KezImageBlur_blurRadially(KezImageBlur blur, KezImage image, KezImage mask, KezBlurShape shape,
                                   KezRadialBlurMode mode, int symmetry, KezPoint2d center, KezReal radius,
                                   KezReal quality, KezBoolean expandBounds) {
  BlurSetUp s;
  KezImage early = nullptr;
  bool rotate = mode == KezRadialBlurMode_Rotate;
  // Rotation asks for weights for twice the radius, which lengthens the arc: a linear radius of 10
  // gives 29 weights instead of 15. With expanded bounds the inset grows along with it.
  if (!setUp(image, shape, expandBounds, radius, rotate ? 2 : 1, s, &early)) return early;
  KezImage result = nullptr;
  if (!blur) {
    KEZ_LOG("Error: No blur object to blur with.");
  } else {
    KezShader shader = blur->shader;
    setBlurUniforms(shader, image, mask, s, quality);
    // Rotation takes the shader's radial branch; any other mode stays in the straight branch and
    // becomes a zoom through the uniform below.
    KezShader_setUniform_KezBoolean(shader, "radial", rotate);
    KezShader_setUniform_KezInteger(shader, "symmetry", symmetry);
    // Scales the step by the pixel's offset from the centre, so the centre stays sharp and the
    // edges blur most. Rotation computes its taps without that step, so there it only affects the
    // random offset at low quality.
    KezShader_setUniform_KezBoolean(shader, "zoom", true);
    KezShader_setUniform_KezPoint2d(shader, "center", KezShader_samplerCoordinatesFromKezCoordinates(center, image));
    // The width in both components, so that zoom taps stay on the line through the centre.
    double step = 1. / (double)image->pixelsWide;
    // In a source 200 pixels wide, a pixel half the width from the centre moves 0.5 / 200 per zoom
    // step, which is half a pixel. Rotation reads only the x component, as its angle per step.
    KezShader_setUniform_KezPoint2d(shader, "direction", point(step, step));
    KezShader_setTransparent(shader, expandBounds != 0);
    result = renderPass(shader, s, image);
  }
  KezImage_release(s.weights);
  return result;
}

// One-off Gaussian blur at full quality, with no mask and unchanged bounds. It builds and drops
// both shaders on every call, so code that blurs repeatedly does better to keep a KezImageBlur.
// For a negligible radius the result is `image` itself.
KezImage KezImage_blur(KezImage image, KezReal radius) {
  KezImageBlur blur = KezImageBlur_make();
  KezRetain(blur);
  KezImage result = KezImageBlur_blur(blur, image, nullptr, KezBlurShape_Gaussian, false, radius, 1);
  KezRelease(blur);
  return result;
}

}  // extern "C"

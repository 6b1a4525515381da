// The built-in shaders of the shader module: makers, conversions, value setters and the
// gradient strip.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezShader.h"
#include "KezShaderSources.h"

extern "C" {

// Both are writable globals: assigning another string to one changes what later readers of the
// pointer see, so treat them as shared state.
const char *KezShader_defaultVertexSource = KezShaderSource_V1;
const char *KezShader_defaultVertexSourceWithColors = KezShaderSource_V2;

}

namespace {

constexpr int Triangles = KezMesh_IndividualTriangles;
constexpr int Lines = KezMesh_IndividualLines;
constexpr int Points = KezMesh_Points;

// Registers the point and line variants, which share one vertex and one fragment source and differ
// just in the geometry stage: G1 for points, G2 for lines. Each is declared to put out 2
// primitives. Triangles are not covered here, so every maker that calls this adds its triangle
// source itself.
void addPointAndLine(KezShader shader, const char *vertex, const char *fragment) {
  KezShader_addSource(shader, Points, vertex, KezShaderSource_G1, fragment);
  KezShader_addSource(shader, Lines, vertex, KezShaderSource_G2, fragment);
  KezShader_setExpectedOutputPrimitiveCount(shader, Points, 2);
  KezShader_setExpectedOutputPrimitiveCount(shader, Lines, 2);
}

// Components are stored as given, with no clamping, so rgba(42, 42, 42, 42) keeps 42 in each
// field.
KezColor rgba(float r, float g, float b, float a) {
  KezColor c;
  c.r = r, c.g = g, c.b = b, c.a = a;
  return c;
}

// Values outside the range land on the nearer end: -0.5 gives 0 and 1.7 gives 1.
double clamp01(double v) { return std::clamp(v, 0., 1.); }

KezPoint2d point2d(float x, float y) {
  KezPoint2d p;
  p.x = x, p.y = y;
  return p;
}

// Maps coordinates running from -1 to 1 onto 0 to 1: (-1, 1) becomes (0, 1) and the centre (0, 0)
// becomes (0.5, 0.5). Points outside that square are not clamped and land outside 0 to 1.
KezPoint2d toTextureCoordinates(KezPoint2d p) { return point2d((p.x + 1) * 0.5f, (p.y + 1) * 0.5f); }

}  // namespace

extern "C" {

// The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. Later
// calls return the same shader, so a uniform set on the result changes it for every user of the
// default shader.
KezShader KezShader_makeDefaultShader(void) {
  static KezShader shader = [] {
    KezShader s = KezShader_makeSingleton("Default Shader (Checkerboard)");
    addPointAndLine(s, KezShaderSource_V3, KezShaderSource_F12);
    KezShader_addSource(s, Triangles, nullptr, nullptr, KezShaderSource_F11);
    KezShader_setUniform_KezColor(s, "blah", rgba(42, 42, 42, 42));
    return s;
  }();
  return shader;
}

// The points and lines take vertex source V3 and the triangles V4, but all three share fragment
// source L1, so a uniform that L1 reads has to be set just once.
KezShader KezShader_makeLitColorShader(KezColor diffuseColor, KezColor highlightColor, KezReal shininess) {
  KezShader shader = KezShader_make("Color Shader (Lit)");
  addPointAndLine(shader, KezShaderSource_V3, KezShaderSource_L1);
  KezShader_addSource(shader, Triangles, KezShaderSource_V4, nullptr, KezShaderSource_L1);
  KezShader_setUniform_KezColor(shader, "diffuseColor", diffuseColor);
  KezShader_setUniform_KezColor(shader, "specularColor", highlightColor);
  // Turns shininess into an exponent that rises steeply near 1: 0 gives about 1, 0.9 gives about
  // 10 and 1 gives 10000. The extra 0.0001 keeps a shininess of exactly 1 from dividing by zero;
  // callers should stay within 0 to 1, as the result turns negative above 1.0001.
  KezShader_setUniform_KezReal(shader, "specularPower", 1 / (1.0001 - shininess));
  return shader;
}

KezShader KezShader_makeLitImageShader(KezImage image, KezReal alpha, KezColor highlightColor, KezReal shininess) {
  // Returns before anything is allocated, so callers have to be ready for a null shader.
  if (!image) return nullptr;
  KezShader shader = KezShader_make("Image Shader (Lit)");
  addPointAndLine(shader, KezShaderSource_V6, KezShaderSource_L2);
  KezShader_addSource(shader, Triangles, KezShaderSource_V5, nullptr, KezShaderSource_L2);
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezReal(shader, "alpha", alpha);
  KezShader_setUniform_KezColor(shader, "specularColor", highlightColor);
  KezShader_setUniform_KezReal(shader, "specularPower", 1 / (1.0001 - shininess));
  return shader;
}

// There is no early return for a null image here, unlike in the lit maker: the image goes on to
// the uniform setter as it is.
KezShader KezShader_makeUnlitImageShader(KezImage image, KezReal alpha) {
  KezShader shader = KezShader_make("Image Shader (Unlit)");
  addPointAndLine(shader, KezShaderSource_V3, KezShaderSource_F2);
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_F1);
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezReal(shader, "alpha", alpha);
  KezShader_setUniform_KezColor(shader, "blah", rgba(42, 42, 42, 42));
  return shader;
}

// Registers a triangle source and no point or line sources. The flip flag is settled at creation
// by picking one of two fragment sources; it is not a uniform, so changing it later takes a new
// shader.
KezShader KezShader_makeUnlitAlphaPassthruImageShader(KezImage image, bool flip) {
  KezShader shader = KezShader_make("Image Shader (Unlit, AlphaPassthru)");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, flip ? KezShaderSource_F4 : KezShaderSource_F3);
  KezShader_setUniform_KezImage(shader, "texture", image);
  return shader;
}

KezShader KezShader_makeGlTextureRectangleShader(KezImage image, KezReal alpha) {
  // The check has to come first because the image's size fields are read below.
  if (!image) return nullptr;
  KezShader shader = KezShader_make("Image Shader (GL_TEXTURE_RECTANGLE)");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_F5);
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezReal(shader, "alpha", alpha);
  // Rectangle textures are addressed in pixels rather than from 0 to 1, hence the size uniform. It
  // is read from the image once, so putting an image of another size into "texture" later also
  // calls for a new "textureSize".
  KezShader_setUniform_KezPoint2d(shader, "textureSize", point2d((float)image->pixelsWide, (float)image->pixelsHigh));
  return shader;
}

KezShader KezShader_makeGlTextureRectangleAlphaPassthruShader(KezImage image, bool flip) {
  if (!image) return nullptr;
  KezShader shader = KezShader_make("Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, flip ? KezShaderSource_F7 : KezShaderSource_F6);
  KezShader_setUniform_KezImage(shader, "texture", image);
  // As in the maker above, the size is a snapshot of this image and has to be set again if the
  // texture is swapped for one of another size.
  KezShader_setUniform_KezPoint2d(shader, "textureSize", point2d((float)image->pixelsWide, (float)image->pixelsHigh));
  return shader;
}

KezShader KezShader_makeUnlitColorShader(KezColor color) {
  KezShader shader = KezShader_make("Color Shader (Unlit)");
  addPointAndLine(shader, KezShaderSource_V3, KezShaderSource_F9);
  KezShader_addSource(shader, Triangles, KezShaderSource_V7, nullptr, KezShaderSource_F8);
  KezShader_setUniform_KezColor(shader, "color", color);
  return shader;
}

// One fragment source, F10, serves points, lines and triangles alike, so an edit to it affects all
// three.
KezShader KezShader_makeUnlitCircleShader(KezColor color, KezReal sharpness) {
  KezShader shader = KezShader_make("Circle Shader");
  addPointAndLine(shader, KezShaderSource_V3, KezShaderSource_F10);
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_F10);
  KezShader_setUniform_KezColor(shader, "color", color);
  KezShader_setUniform_KezReal(shader, "sharpness", clamp01(sharpness));
  // The scale is written straight into the shader's field after creation. The rounded rectangle
  // makers use 0.5 as well, while the checkmark maker uses 1.
  shader->objectScale = 0.5f;
  return shader;
}

KezShader KezShader_makeUnlitCheckmarkShader(KezColor color, KezColor outlineColor, float outlineThickness) {
  KezShader shader = KezShader_make("Checkmark Shader");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L3);
  KezShader_setUniform_KezColor(shader, "color", color);
  KezShader_setUniform_KezColor(shader, "lineColor", outlineColor);
  KezShader_setUniform_KezReal(shader, "thickness", outlineThickness);
  shader->objectScale = 1;
  return shader;
}

// Sharpness and roundness are forced into 0 to 1, but the aspect is passed on unchanged, so its
// range is up to the caller.
KezShader KezShader_makeUnlitRoundedRectangleShader(KezColor color, KezReal sharpness, KezReal roundness, KezReal aspect) {
  KezShader shader = KezShader_make("Rounded Rectangle Shader");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L4);
  KezShader_setUniform_KezColor(shader, "color", color);
  KezShader_setUniform_KezReal(shader, "sharpness", clamp01(sharpness));
  KezShader_setUniform_KezReal(shader, "roundness", clamp01(roundness));
  KezShader_setUniform_KezReal(shader, "aspect", aspect);
  shader->objectScale = 0.5f;
  return shader;
}

// Progress and aspect go to the shader unclamped, unlike sharpness and roundness. All the values
// are ordinary uniforms, so a moving track can update "progress" on the same shader instead of
// making a new one.
KezShader KezShader_makeUnlitRoundedRectangleTrackShader(KezColor backgroundColor, KezColor activeColor, KezReal sharpness,
                                                         KezReal roundness, KezReal aspect, bool isHorizontal,
                                                         KezReal progress) {
  KezShader shader = KezShader_make("Rounded Rectangle Track Shader");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L5);
  KezShader_setUniform_KezColor(shader, "backgroundColor", backgroundColor);
  KezShader_setUniform_KezColor(shader, "activeColor", activeColor);
  KezShader_setUniform_KezReal(shader, "sharpness", clamp01(sharpness));
  KezShader_setUniform_KezReal(shader, "roundness", clamp01(roundness));
  KezShader_setUniform_KezReal(shader, "aspect", aspect);
  KezShader_setUniform_KezBoolean(shader, "isHorizontal", isHorizontal);
  KezShader_setUniform_KezReal(shader, "progress", progress);
  shader->objectScale = 0.5f;
  return shader;
}

KezShader KezShader_makeLitImageDetailsShader(KezImage image, KezReal alpha, KezImage specularImage, KezImage normalImage) {
  // All three images are required; if one is missing the result is null and no shader is made.
  if (!image || !specularImage || !normalImage) return nullptr;
  KezShader shader = KezShader_make("Image Details Shader (Lit)");
  addPointAndLine(shader, KezShaderSource_V6, KezShaderSource_L7);
  // This is the one maker here that gives triangles a geometry source. The triangles also use the
  // same vertex source as the points and lines.
  KezShader_addSource(shader, Triangles, KezShaderSource_V6, KezShaderSource_L6, KezShaderSource_L7);
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezReal(shader, "alpha", alpha);
  KezShader_setUniform_KezImage(shader, "specularImage", specularImage);
  KezShader_setUniform_KezImage(shader, "normalImage", normalImage);
  KezShader_setUniform_KezColor(shader, "blah", rgba(42, 42, 42, 42));
  return shader;
}

// Sets no uniforms: the colours, end points and noise come from
// KezShader_setLinearGradientShaderValues, which has to be called before the gradient has anything
// to show.
KezShader KezShader_makeLinearGradientShader(void) {
  KezShader shader = KezShader_make("Linear Gradient Shader");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L8);
  return shader;
}

// The uniforms come from KezShader_setRadialGradientShaderValues, in the same two-step way as for
// the linear gradient.
KezShader KezShader_makeRadialGradientShader(void) {
  KezShader shader = KezShader_make("Radial Gradient Shader");
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L9);
  return shader;
}

// Marked as transparent by hand, and left without uniforms until
// KezShader_setFrostedGlassShaderValues supplies them.
KezShader KezShader_makeFrostedGlassShader(void) {
  KezShader shader = KezShader_make("Frosted Glass Shader");
  addPointAndLine(shader, KezShaderSource_V8, KezShaderSource_L11);
  KezShader_addSource(shader, Triangles, nullptr, nullptr, KezShaderSource_L10);
  KezShader_setTransparent(shader, true);
  return shader;
}

// A shader that is passed in comes back as the same object, not a copy. Null gives the shared
// default shader, so the result should not be changed on the assumption that it is private.
KezShader KezShader_make_KezShader(KezShader shader) { return shader ? shader : KezShader_makeDefaultShader(); }

// The highlight is white, and a shininess of 0.9 works out to a specular exponent of about 10.
KezShader KezShader_make_KezColor(KezColor color) {
  return KezShader_makeLitColorShader(color, rgba(1, 1, 1, 1), 0.9);
}

KezShader KezShader_make_KezImage(KezImage image) {
  if (!image) return nullptr;
  return KezShader_makeLitImageShader(image, 1, rgba(1, 1, 1, 1), 0.9);
}

// Draws the colours into an image one pixel high, blending between neighbours, and hands it to the
// shader with its two counts. The uniforms are set last, so each early return leaves the previous
// strip and its counts matching each other.
void KezShader_setGradientStrip(KezShader shader, KezList_KezColor colors) {
  if (!shader) return;
  uint64_t n = KezListGetCount_KezColor(colors);
  // Without colours there is no strip to make; the uniforms stay as they were.
  if (!n || n > 1000000) return;
  // Each of the n - 1 gaps gets 16 pixels and the last colour gets one more: 16 * (n - 1) + 1. One
  // colour gives 1 pixel, two give 17 and three give 33.
  unsigned long width = 16 * n - 15;
  // The alpha byte is left out when every colour is opaque. This flag decides the bytes per pixel,
  // the fourth byte written and the image format, and these three must agree.
  bool opaque = KezColor_areAllOpaque(colors);
  unsigned bytesPerPixel = opaque ? 3 : 4;
  auto *pixels = (unsigned char *)malloc(width * bytesPerPixel);
  if (!pixels) return;
  // Truncates instead of rounding, so 0.5 becomes 127. Clamping before the cast keeps a value
  // above 1 at 255 instead of letting it wrap.
  auto toByte = [](double v) { return (unsigned char)std::clamp<long>((long)std::trunc(v * 255), 0, 255); };
  for (unsigned long k = 0; k < width; ++k) {
    // List positions start at 1. With three colours, pixel 20 gives c = 2 and t = 4/16 = 0.25, a
    // quarter of the way from the second colour to the third.
    uint64_t c = k / 16 + 1;
    double t = (double)(k % 16) * 0.0625;
    KezColor a = KezListGetValue_KezColor(colors, c);
    // On the last pixel c + 1 is one past the end of the list, so the getter has to accept that
    // index. There t is 0, so a finite colour returned for it adds nothing.
    KezColor b = KezListGetValue_KezColor(colors, c + 1);
    double alpha = t * b.a + (1 - t) * a.a;
    // Keeps the divisions below finite where both colours are fully transparent, without changing
    // the sign of alpha.
    double divisor = std::fabs(alpha) < 0.000001 ? std::copysign(0.000001, alpha) : alpha;
    // Each channel is weighted by its alpha, so a transparent colour does not tint its neighbour.
    // Halfway from opaque red to fully transparent blue, alpha is 0.5, red is 0.5 / 0.5 = 1 and
    // blue is 0.
    double red = (t * b.r * b.a + (1 - t) * a.r * a.a) / divisor;
    double green = (t * b.g * b.a + (1 - t) * a.g * a.a) / divisor;
    double blue = (t * b.b * b.a + (1 - t) * a.b * a.a) / divisor;
    unsigned char *p = pixels + k * bytesPerPixel;
    // Bytes go in blue, green, red order to match GL_BGR and GL_BGRA below. The colours are stored
    // multiplied by alpha, so red 1 at alpha 0.5 is written as 127.
    p[0] = toByte(blue * alpha);
    p[1] = toByte(green * alpha);
    p[2] = toByte(red * alpha);
    if (!opaque) p[3] = toByte(alpha);
  }
  KezImage strip = KezImage_makeFromBuffer(pixels, opaque ? GL_BGR : GL_BGRA, width, 1, KezImageColorDepth_8,
                                           [](void *p) { free(p); });
  // Without an image the buffer still belongs to this function. Otherwise it is left to the
  // callback passed above and must not be freed here.
  if (!strip) {
    free(pixels);
    return;
  }
  KezShader_setUniform_KezImage(shader, "gradientStrip", strip);
  KezShader_setUniform_KezReal(shader, "inputColorCount", (double)n);
  KezShader_setUniform_KezReal(shader, "stripColorCount", (double)width);
}

void KezShader_setLinearGradientShaderValues(KezShader shader, KezList_KezColor colors, KezPoint2d start, KezPoint2d end,
                                             KezReal aspect, KezReal noiseAmount) {
  if (!shader) return;
  // If this returns early, for example on an empty list, the lines below still run: the positions
  // and noise change while the old colours stay.
  KezShader_setGradientStrip(shader, colors);
  KezShader_setUniform_KezPoint2d(shader, "start", toTextureCoordinates(start));
  KezShader_setUniform_KezPoint2d(shader, "end", toTextureCoordinates(end));
  // The shader receives the inverse, so an aspect of 2 is sent as 0.5; the aspect must not be 0 if
  // the uniform is to be finite.
  KezShader_setUniform_KezReal(shader, "aspect", 1 / aspect);
  // The noise is scaled down by ten and negative amounts count as none: 5 gives 0.5 and -3 gives
  // 0.
  KezShader_setUniform_KezReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
}

void KezShader_setRadialGradientShaderValues(KezShader shader, KezList_KezColor colors, KezPoint2d center, KezReal radius,
                                             KezReal width, KezReal height, KezReal noiseAmount) {
  if (!shader) return;
  KezShader_setGradientStrip(shader, colors);
  KezShader_setUniform_KezPoint2d(shader, "center", toTextureCoordinates(center));
  // Halved for the same reason as the centre: 2 units of the input span 1 unit of texture space,
  // so a radius of 1 becomes 0.5. Negative radii become 0.
  KezShader_setUniform_KezReal(shader, "radius", radius > 0 ? radius * 0.5 : 0);
  // Expresses the height relative to the width: 400 by 200 gives (1, 0.5). The width has to be
  // non-zero.
  KezShader_setUniform_KezPoint2d(shader, "scale", point2d(1, (float)(height / (float)width)));
  KezShader_setUniform_KezReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
}

void KezShader_setFrostedGlassShaderValues(KezShader shader, KezColor color, KezReal brightness, KezPoint2d noiseCenter,
                                           KezReal noiseTime, KezReal noiseAmount, KezReal noiseScale,
                                           KezReal chromaticAberration, KezInteger levels, KezInteger iterations,
                                           KezReal roughness, KezReal spacing, float aspectRatio) {
  if (!shader) return;
  KezPoint4d c;
  // Brightness scales the three colour channels but not alpha, and nothing is clamped: 0.8 at
  // brightness 2 is sent as 1.6.
  c.x = (float)(color.r * brightness), c.y = (float)(color.g * brightness), c.z = (float)(color.b * brightness);
  c.w = color.a;
  KezShader_setUniform_KezPoint4d(shader, "color", c);
  // Same mapping as toTextureCoordinates, with y also stretched by the aspect ratio: a centre of
  // (0, 0) at ratio 1.5 becomes (0.5, 0.75).
  KezShader_setUniform_KezPoint2d(shader, "noisePosition",
                                  point2d((noiseCenter.x + 1) * 0.5f, (noiseCenter.y + 1) * 0.5f * aspectRatio));
  KezShader_setUniform_KezReal(shader, "noiseTime", noiseTime);
  KezShader_setUniform_KezReal(shader, "noiseAmount", std::max(0., noiseAmount / 10));
  // A scale near zero is moved to 0.000001 with its sign kept, so the reciprocal sent below stays
  // within a million either way. A scale of 4 is sent as 0.25.
  if (std::fabs(noiseScale) < 0.000001) noiseScale = std::copysign(0.000001, noiseScale);
  KezShader_setUniform_KezReal(shader, "noiseScale", 1 / noiseScale);
  KezShader_setUniform_KezReal(shader, "chromaticAberration", std::clamp(chromaticAberration, 0., 2.));
  // Zero and negative counts become 1, here and for the levels below; there is no upper limit.
  KezShader_setUniform_KezInteger(shader, "iterations", iterations > 0 ? iterations : 1);
  KezShader_setUniform_KezInteger(shader, "levels", levels > 0 ? levels : 1);
  KezShader_setUniform_KezReal(shader, "roughness", roughness);
  KezShader_setUniform_KezReal(shader, "spacing", spacing);
}

}  // extern "C"

/*
 * Resizes an image by drawing it once through one of two fragment shaders, one per supported
 * texture target. The sizing step turns the mode and both sizes into an output size, a `scale` and
 * an `offset`, which the shader uses to map output positions back to the source. Each resizer
 * reuses its two shaders, so the uniforms one call sets must be drawn before another call changes
 * them.
 */
#include "KezImageResize.h"

#include <stdlib.h>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezImageFilterCommon.h"
#include "KezImageRenderer.h"
#include "KezMesh.h"

extern "C" {
const char *KezImageResize__moduleDetails =
    "{\"title\":\"KezImageResize\",\"dependencies\":[\"KezImageRenderer\"]}";
}

namespace {

const char *resizeFragmentSource =
    "#version 120\n"
    "#include \"KezGlslAlpha.glsl\"\n"
    "uniform sampler2D texture;\n"
    "uniform vec2 scale;\n"
    "uniform vec2 offset;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main()\n"
    "{\n"
    "\tvec2 uv = (fragmentTextureCoordinate - offset) * scale;\n"
    "\tif (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)\n"
    "\t\tgl_FragColor = vec4(0.);\n"
    "\telse\n"
    "\t\tgl_FragColor = KezGlsl_sample(texture, uv);\n"
    "}\n";

// A rectangle texture is addressed in pixels, so the border test uses the 0 to 1 coordinate and
// only the sample position is multiplied by `textureSize`: 0.5 across a 640 pixel wide source
// samples at 320.
const char *resizeRectangleFragmentSource =
    "#version 120\n"
    "#include \"KezGlslAlpha.glsl\"\n"
    "uniform sampler2DRect texture;\n"
    "uniform vec2 textureSize;\n"
    "uniform vec2 scale;\n"
    "uniform vec2 offset;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main()\n"
    "{\n"
    "\tvec2 uv = (fragmentTextureCoordinate - offset) * scale;\n"
    "\tif (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)\n"
    "\t\tgl_FragColor = vec4(0.);\n"
    "\telse\n"
    "\t\tgl_FragColor = KezGlsl_sampleRect(texture, uv * textureSize);\n"
    "}\n";

KezPoint2d point(float x, float y) {
  KezPoint2d p;
  p.x = x;
  p.y = y;
  return p;
}

}  // namespace

extern "C" {

void KezImageResize_free(void *pointer) {
  auto *resize = (KezImageResize)pointer;
  if (!resize) return;
  KezShader_release(resize->shader);
  KezShader_release(resize->rectangleShader);
  free(resize);
}

KezImageResize KezImageResize_make(void) {
  auto *resize = (KezImageResize)calloc(1, sizeof(_KezImageResize));
  if (!resize) return nullptr;
  resize->shader = kez::imagefilter::makeFragmentShader("Resize Image Shader", resizeFragmentSource);
  resize->rectangleShader = kez::imagefilter::makeFragmentShader("Resize Image Shader (Rect)", resizeRectangleFragmentSource);
  KezRegisterF(resize, KezImageResize_free, __FILE__, __LINE__, __func__, "ir");
  return resize;
}

void KezImageResize_calculate(KezSizingMode sizingMode, unsigned long W, unsigned long H, KezInteger *widthInOut,
                              KezInteger *heightInOut, KezPoint2d *scale, KezPoint2d *offset) {
  KezInteger width = *widthInOut, height = *heightInOut;
  if (sizingMode == KezSizingMode_Proportional) {
    // Never enlarges; a size below 0 counts as 0.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    KezInteger h = (KezInteger)H, w = (KezInteger)W;
    // The cast needs the clamp above: a negative width would become a huge unsigned value and skip
    // the shrink. For 400 x 300 into 100 x 50 this step gives 100 x 75, and the height step then
    // gives 66 x 50.
    if ((uint64_t)W > (uint64_t)width) {
      h = (KezInteger)((float)h * ((float)width / (float)W));
      w = width;
    }
    if (h > height) {
      w = (KezInteger)((float)w * ((float)height / (float)h));
      h = height;
    }
    // Truncation or a bound of 0 can leave a side at 0, as for 1000 x 1 into 100 x 100, where the
    // height comes to 0.1. At least one pixel is kept so that the result can be drawn.
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    width = w;
    height = h;
  }
  float sx = (float)width / (float)W, sy = (float)height / (float)H;
  float fw = (float)width, fh = (float)height;
  *scale = point(1, 1);
  *offset = point(0, 0);
  bool fit = sizingMode == KezSizingMode_Fit, fill = sizingMode == KezSizingMode_Fill;
  if (fit || fill) {
    // For 200 x 100 into 100 x 100, sx is 0.5 and sy is 1. Fit goes vertical with scale 2 and
    // offset 0.25, so the image covers y from 0.25 to 0.75. Fill goes horizontal with scale 0.5
    // and offset -0.5, so the output shows x from 0.25 to 0.75 of the source.
    bool vertical = fit ? (sy > sx && fh > sx * (float)H) : sx > sy;
    if (vertical) {
      *scale = point(1, fh / (sx * (float)H));
      *offset = point(0, (fh - sx * (float)H) * 0.5f / fh);
    } else {
      *scale = point(fw / (sy * (float)W), 1);
      *offset = point((fw - sy * (float)W) * 0.5f / fw, 0);
    }
  }
  *widthInOut = width;
  *heightInOut = height;
}

KezImage KezImageResize_resize(KezImage image, KezImageResize resize, KezSizingMode sizingMode, KezInteger width,
                               KezInteger height) {
  if (!image) return nullptr;
  if (!resize) {
    KEZ_LOG("Error: No resizer to resize with.");
    return nullptr;
  }
  KezPoint2d scale, offset;
  KezImageResize_calculate(sizingMode, image->pixelsWide, image->pixelsHigh, &width, &height, &scale, &offset);
  // Tested after the sizing, so in the proportional mode the computed size counts, not the
  // requested one.
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    KEZ_LOG("Error: Can't resize an image to %lldx%lld pixels.", (long long)width, (long long)height);
    return nullptr;
  }
  KezShader shader;
  if (image->glTextureTarget == GL_TEXTURE_RECTANGLE) {
    shader = resize->rectangleShader;
    KezShader_setUniform_KezPoint2d(shader, "textureSize", point((float)image->pixelsWide, (float)image->pixelsHigh));
  } else if (image->glTextureTarget == GL_TEXTURE_2D) {
    shader = resize->shader;
  } else {
    char *name = KezGl_stringForConstant(image->glTextureTarget);
    KEZ_LOG("Error: Unknown texture target %s.", name);
    free(name);
    return nullptr;
  }
  KezShader_setUniform_KezImage(shader, "texture", image);
  KezShader_setUniform_KezPoint2d(shader, "scale", scale);
  KezShader_setUniform_KezPoint2d(shader, "offset", offset);
  // Set on every call because the shader is reused: the borders of a fit need alpha, while the
  // other modes cover the whole output.
  KezShader_setTransparent(shader, sizingMode == KezSizingMode_Fit);
  return KezImageRenderer_render(shader, (unsigned)width, (unsigned)height, KezImage_getColorDepth(image));
}

}  // extern "C"

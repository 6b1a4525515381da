/*
 * Uploads the colour list as a one-row texture and lets a fragment shader look up each pixel's
 * luminance in it. KezImage_mapColors collects the list, has KezImageMapColors_stripBytes turn it
 * into bytes, wraps those as an image and passes both images to KezImageRenderer_render. The final
 * size and colour depth come from the source image.
 */
#include "KezImageColorMapper.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "KezHeap.h"
#include "KezImageFilterCommon.h"
#include "KezImageRenderer.h"
#include "KezList_KezColor.h"
#include "KezMesh.h"
#include "KezShader.h"

extern "C" {
const char *KezImageMapColors__moduleDetails =
    "{\"title\":\"KezImageMapColors\",\"dependencies\":[\"KezImageRenderer\"]}";
}

namespace {

// gw is half a texel of the strip, so luminance 0 to 1 lands between the centres of the first and
// last texels. With 4 colours gw is 0.125 and the lookup runs from 0.125 to 0.875; with one colour
// it stays at 0.5.
const char *mapColorsFragmentSource =
    "#version 120\n"
    "uniform sampler2D image;\n"
    "uniform sampler2D gradientStrip;\n"
    "uniform float gradientCount;\n"
    "uniform float amount;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main()\n"
    "{\n"
    "\tvec4 orig = texture2D(image, fragmentTextureCoordinate);\n"
    "\tif (orig.a <= 0.)\n"
    "\t{\n"
    "\t\tgl_FragColor = vec4(0.);\n"
    "\t\treturn;\n"
    "\t}\n"
    "\tfloat lum = dot(orig.rgb / orig.a, vec3(0.299, 0.587, 0.114));\n"
    "\tfloat gw = (1. / gradientCount) / 2.;\n"
    "\tlum = lum * (1. - 2. * gw) + gw;\n"
    "\tvec4 color = texture2D(gradientStrip, vec2(clamp(lum, gw, 1. - gw), 0.5));\n"
    "\tgl_FragColor = mix(orig, color, amount) * orig.a;\n"
    "}\n";

unsigned char channelByte(double value) {
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return (unsigned char)(value * 255);
}

}  // namespace

// Red 1, green 0.5, blue 0 at alpha 0.5 gives the bytes 0, 63, 127, 127. The order has to match
// the GL_BGRA passed with the strip.
std::vector<unsigned char> KezImageMapColors_stripBytes(const std::vector<KezColor> &colors) {
  std::vector<unsigned char> bytes;
  bytes.reserve(colors.size() * 4);
  auto unit = [](float v) { return v > 0 ? (v < 1 ? (double)v : 1.) : 0.; };
  for (const KezColor &c : colors) {
    double a = unit(c.a);
    bytes.push_back(channelByte(a * unit(c.b)));
    bytes.push_back(channelByte(a * unit(c.g)));
    bytes.push_back(channelByte(a * unit(c.r)));
    bytes.push_back(channelByte(a));
  }
  return bytes;
}

extern "C" {

KezImage KezImage_mapColors(KezImage image, KezList_KezColor colors, KezReal amount) {
  if (!image || !colors) return image;
  uint64_t count = KezListGetCount_KezColor(colors);
  if (count == 0) return image;
  if (count > 16384) {
    KEZ_LOG("Error: Can't map colours through %llu colours (at most 16384).", (unsigned long long)count);
    return image;
  }
  std::vector<KezColor> values;
  values.reserve(count);
  // List indices start at 1.
  for (uint64_t i = 1; i <= count; ++i) values.push_back(KezListGetValue_KezColor(colors, i));
  std::vector<unsigned char> bytes = KezImageMapColors_stripBytes(values);
  auto *pixels = (unsigned char *)malloc(bytes.size());
  if (!pixels) return nullptr;
  memcpy(pixels, bytes.data(), bytes.size());
  // Once the strip exists, its callback frees the malloc'd pixels; if making it fails, they are
  // freed below.
  KezImage strip = KezImage_makeFromBuffer(pixels, GL_BGRA, count, 1, KezImageColorDepth_8,
                                           [](void *p) { free(p); });
  if (!strip) {
    free(pixels);
    return nullptr;
  }

  KezShader shader = kez::imagefilter::makeFragmentShader("Map Image Colors Shader", mapColorsFragmentSource);
  KezShader_setUniform_KezImage(shader, "image", image);
  KezShader_setUniform_KezImage(shader, "gradientStrip", strip);
  KezShader_setUniform_KezReal(shader, "gradientCount", (KezReal)count);
  KezShader_setUniform_KezReal(shader, "amount", amount);
  // Capped before narrowing to unsigned, so a huge side can't wrap to a small one. A side of 65536
  // still exceeds the renderer's limit and is refused there.
  KezImage result = KezImageRenderer_render(shader, (unsigned)std::min<unsigned long>(image->pixelsWide, 65536),
                                            (unsigned)std::min<unsigned long>(image->pixelsHigh, 65536),
                                            KezImage_getColorDepth(image));
  KezShader_release(shader);
  return result;
}

}  // extern "C"

/*
 * Builds images from raw bytes and reads them back through GL for comparison. Linking it in also
 * selects the surfaceless display for the whole test program, before any test runs. The readers
 * return an empty vector for a null image.
 */
#include "KezImageTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
class SurfacelessEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// Registered during static initialisation, so it is in place before the tests run; GoogleTest owns
// and deletes the object.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new SurfacelessEnvironment);
}  // namespace

KezImage imageFromBgra(const std::vector<uint8_t> &bgra, unsigned long width, unsigned long height) {
  auto *pixels = (uint8_t *)malloc(bgra.size());
  memcpy(pixels, bgra.data(), bgra.size());
  KezImage image = KezImage_makeFromBuffer(pixels, GL_BGRA, width, height, KezImageColorDepth_8,
                                           [](void *p) { free(p); });
  // Without an image, the copy is treated as still owned here.
  if (!image) free(pixels);
  return image;
}

std::vector<uint8_t> pixelsOf(KezImage image) {
  if (!image) return {};
  return KezGlTest_readTextureInBlock(image->glTextureTarget, image->glTextureName, (int)image->pixelsWide,
                                      (int)image->pixelsHigh);
}

// Channels come in RGBA order, unlike the BGRA bytes of pixelsOf, and the target is left with no
// texture bound.
std::vector<float> floatPixelsOf(KezImage image) {
  std::vector<float> values;
  if (!image) return values;
  values.resize(image->pixelsWide * image->pixelsHigh * 4);
  KezGlContext_perform([&](KezGlContextObj) {
    glBindTexture(image->glTextureTarget, image->glTextureName);
    glGetTexImage(image->glTextureTarget, 0, GL_RGBA, GL_FLOAT, values.data());
    glBindTexture(image->glTextureTarget, 0);
  });
  return values;
}

::testing::AssertionResult bytesNear(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int tolerance) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes differ: " << a.size() << " vs " << b.size();
  // A difference equal to the tolerance passes, and only the first byte beyond it is reported.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs((int)a[i] - (int)b[i]) > tolerance) {
      std::ostringstream s;
      // Byte 9, for example, is reported as pixel 2, channel 1.
      s << "byte " << i << " (pixel " << i / 4 << ", channel " << i % 4 << "): " << (int)a[i] << " vs " << (int)b[i];
      return ::testing::AssertionFailure() << s.str();
    }
  return ::testing::AssertionSuccess();
}

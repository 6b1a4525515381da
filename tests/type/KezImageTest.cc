// Images: uploads and read-backs per format, strides, predicates, order, JSON and summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KezHeap.h"
#include "KezImage.h"
#include "KezImageInterprocess.h"
#include "KezImageRenderedCopies.h"
#include "KezShaderTestSupport.h"

namespace {

// An image uploaded from a copy of `pixels` (the image frees it).
KezImage upload(const std::vector<uint8_t> &pixels, GLenum format, unsigned long w, unsigned long h,
                unsigned long bytesPerRow = 0, KezImageColorDepth depth = KezImageColorDepth_8) {
  // The copy lives on the heap because the image can keep the pointer long after the caller's
  // vector is gone; the callback passed below frees it.
  void *copy = malloc(pixels.size());
  memcpy(copy, pixels.data(), pixels.size());
  KezImage image = KezImage_makeFromBufferWithStride(copy, format, w, h, bytesPerRow, depth, [](void *p) { free(p); });
  // When no image comes back, nobody has taken the buffer, so it is freed here. With an image, the
  // callback alone may free it, or it would be freed twice.
  if (!image) free(copy);
  return image;
}

// Bytes that step by 7 modulo 256: 3, 10, 17, 24 and so on. As 7 is odd, no value repeats within
// 256 bytes, so a swapped channel or a shifted row shows up in a comparison.
std::vector<uint8_t> pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(i * 7 + 3);
  return bytes;
}

}  // namespace

TEST(GpuImage, UploadedPixelsAreTheCachedCopyAndReadBackPerFormat) {
  std::vector<uint8_t> bgra = pattern(4 * 3 * 4);
  KezImage image = upload(bgra, GL_BGRA, 4, 3);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  // Asking for the format of the upload must give the uploaded bytes, and asking again must give
  // the same pointer, not a fresh copy.
  const unsigned char *same = KezImage_getBuffer(image, GL_BGRA);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(0, memcmp(same, bgra.data(), bgra.size()));
  EXPECT_EQ(same, KezImage_getBuffer(image, GL_BGRA));

  const unsigned char *rgba = KezImage_getBuffer(image, GL_RGBA);
  ASSERT_NE(rgba, nullptr);
  // Each format has its own buffer, so the BGRA pointer stays valid next to the RGBA one, and the
  // loop below can compare the two.
  EXPECT_NE(rgba, same);
  EXPECT_EQ(rgba, KezImage_getBuffer(image, GL_RGBA));
  // Red and blue trade places while green and alpha stay. Pixel 0 is 3, 10, 17, 24 as BGRA and
  // must read 17, 10, 3, 24 as RGBA.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(rgba[i * 4 + 0], bgra[i * 4 + 2]);
    EXPECT_EQ(rgba[i * 4 + 1], bgra[i * 4 + 1]);
    EXPECT_EQ(rgba[i * 4 + 2], bgra[i * 4 + 0]);
    EXPECT_EQ(rgba[i * 4 + 3], bgra[i * 4 + 3]);
  }
  const unsigned char *rgb = KezImage_getBuffer(image, GL_RGB);  // 12-byte rows: packed tightly
  ASSERT_NE(rgb, nullptr);
  // Pixel 5 is in the second row, so a wrong row length would move it. Its red is byte 15 of the
  // RGB buffer and byte 22 of the BGRA one, where the pattern holds 22 * 7 + 3 = 157.
  EXPECT_EQ(rgb[3 * 5 + 0], bgra[5 * 4 + 2]);
  KezImage_release(image);
}

TEST(GpuImage, OneByOneLuminanceReadsBack) {
  // Blue 200, green 10, red 20, opaque. Three different colours tell a single channel from a mix:
  // their sum would be 230, not 20.
  KezImage image = upload({200, 10, 20, 255}, GL_BGRA, 1, 1);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  const unsigned char *luminance = KezImage_getBuffer(image, GL_LUMINANCE);
  ASSERT_NE(luminance, nullptr);
  EXPECT_EQ(luminance[0], 20);  // the red channel
  KezImage_release(image);
}

// Padded rows: GL must read each row where it starts, whatever the stride.
TEST(GpuImage, PaddedStridesUploadWithoutShear) {
  // Ten BGRA pixels fill 40 bytes. Strides of 40, 44 and 48 are whole pixels and are accepted; 42
  // and 45 are no multiple of 4, and 36 is shorter than a row, so these give no image.
  struct Case {
    unsigned long bytesPerRow;
    bool made;
  } cases[] = {{40, true}, {44, true}, {48, true}, {42, false}, {45, false}, {36, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytesPerRow);
    std::vector<uint8_t> padded = pattern(c.bytesPerRow * 3);
    KezLogCapture log;
    KezImage image = upload(padded, GL_BGRA, 10, 3, c.bytesPerRow);
    ASSERT_EQ(image != nullptr, c.made);
    if (!image) {
      EXPECT_TRUE(log.contains("Not sure how to handle this stride:"));
      continue;
    }
    KezImage_retain(image);
    const unsigned char *tight = KezImage_getBuffer(image, GL_BGRA);
    ASSERT_NE(tight, nullptr);
    // The read-back is packed, so row 2 starts at byte 80, while in the upload it starts at 88
    // with a stride of 44. Just the 40 pixel bytes are compared, as the padding is not part of the
    // image.
    for (int row = 0; row < 3; ++row) EXPECT_EQ(0, memcmp(tight + row * 40, padded.data() + row * c.bytesPerRow, 40));
    KezImage_release(image);
  }
}

TEST(GpuImage, DeepUploadsAreNotServedAsBytes) {
  // Half floats of 1.0 (0x3c00) and 0.5 (0x3800): read back as bytes 255 and 128.
  std::vector<uint16_t> half(2 * 2 * 4);
  // Even indexes get 0.5 and odd ones 1.0, so blue and red should read about 128, and green and
  // alpha 255.
  for (size_t i = 0; i < half.size(); ++i) half[i] = i % 2 ? 0x3c00 : 0x3800;
  std::vector<uint8_t> bytes(half.size() * 2);
  memcpy(bytes.data(), half.data(), bytes.size());
  KezImage image = upload(bytes, GL_BGRA, 2, 2, 0, KezImageColorDepth_16);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  EXPECT_EQ(KezImage_getColorDepth(image), KezImageColorDepth_16);
  const unsigned char *bgra = KezImage_getBuffer(image, GL_BGRA);
  ASSERT_NE(bgra, nullptr);
  // The upload has two bytes per channel, so handing it out as it came would give halves of floats
  // here. The tolerance of 1 is for 0.5 * 255 = 127.5, which may round either way.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(bgra[i], i % 2 ? 255 : 128, 1) << i;
  KezImage_release(image);
}

TEST(GpuImage, BadArgumentsGiveNull) {
  std::vector<uint8_t> pixels = pattern(16);
  EXPECT_EQ(upload(pixels, GL_BGRA, 0, 4), nullptr);
  EXPECT_EQ(KezImage_make(0, GL_RGBA, 4, 4), nullptr);
  EXPECT_EQ(KezImage_make(5, GL_RGBA, 0, 4), nullptr);
  {
    KezLogCapture log;
    // The texture name and the size are zero as well, yet the missing callback must be what the
    // log reports.
    EXPECT_EQ(KezImage_makeClientOwned(0, GL_RGBA, 0, 0, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("Error: freeCallback may not be NULL."));
  }
  {
    KezLogCapture log;
    void *big = calloc(4, 20000);
    // One row of 20000 pixels, 80000 bytes, must be refused. The buffer then still belongs to the
    // test, which frees it on the next line; a callback run by the failed call would make that a
    // double free.
    EXPECT_EQ(KezImage_makeFromBuffer(big, GL_BGRA, 20000, 1, KezImageColorDepth_8, [](void *p) { free(p); }), nullptr);
    free(big);
    EXPECT_TRUE(log.contains("Error:"));
  }
  {
    KezLogCapture log;
    void *p = malloc(16);
    // Without a free callback no image is made and the buffer is left alone, so the same pointer
    // can be passed a second time and freed once at the end.
    EXPECT_EQ(KezImage_makeFromBuffer(p, GL_BGRA, 2, 2, KezImageColorDepth_8, nullptr), nullptr);
    EXPECT_EQ(KezImage_makeFromBuffer(p, GL_BGRA, 2, 2, KezImageColorDepth_8, nullptr), nullptr);
    free(p);
  }
}

TEST(GpuImage, PredicatesLookAtEveryChannel) {
  // Opaque black is not empty, since its alpha is 255, but it does count as black. The blue of 5
  // in the last row is below the threshold of 10 used in the loop.
  struct Case {
    std::vector<uint8_t> pixel;  // B, G, R, A
    bool empty;
    bool blackOrTransparent;
  } cases[] = {
      {{0, 0, 0, 0}, true, true},
      {{0, 0, 0, 255}, false, true},
      {{0, 200, 0, 255}, false, false},  // pure green is not black
      {{200, 0, 0, 255}, false, false},
      {{0, 0, 5, 255}, false, true},  // within the threshold
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
    KezImage image = upload(pixels, GL_BGRA, 2, 2);
    ASSERT_NE(image, nullptr);
    KezImage_retain(image);
    EXPECT_EQ(KezImage_isEmpty(image), c.empty);
    EXPECT_EQ(KezImage_isBlackOrTransparent(image, 10), c.blackOrTransparent);
    KezImage_release(image);
  }
  // The two predicates part ways on a null image: it is empty, but not black or transparent.
  EXPECT_TRUE(KezImage_isEmpty(nullptr));
  EXPECT_FALSE(KezImage_isBlackOrTransparent(nullptr, 0));
}

TEST(GpuImage, EqualityAndOrder) {
  KezImage a = upload(pattern(16), GL_BGRA, 2, 2), b = upload(pattern(16), GL_BGRA, 2, 2);
  std::vector<uint8_t> other = pattern(16);
  // Byte 5 goes from 5 * 7 + 3 = 38 to 41. The difference of 3 breaks exact equality but is still
  // within a tolerance of 3, so the limit is inclusive.
  other[5] += 3;
  KezImage c = upload(other, GL_BGRA, 2, 2);
  for (KezImage i : {a, b, c}) KezImage_retain(i);
  EXPECT_TRUE(KezImage_areEqual(a, b));
  EXPECT_FALSE(KezImage_areEqual(a, c));
  EXPECT_TRUE(KezImage_areEqualWithinTolerance(a, c, 3));
  EXPECT_TRUE(KezImage_areEqual(nullptr, nullptr));
  EXPECT_FALSE(KezImage_areEqual(a, nullptr));

  // Both use the texture of `a`, so their sizes set them apart. Width decides: 10 comes before 20,
  // although the first has 1000 pixels and the second 20. Ordering by height or area would turn
  // the result round.
  KezImage tall = KezImage_make(a->glTextureName, GL_RGBA, 10, 100), wide = KezImage_make(a->glTextureName, GL_RGBA, 20, 1);
  KezImage_retain(tall);
  KezImage_retain(wide);
  EXPECT_TRUE(KezImage_isLessThan(tall, wide));
  EXPECT_FALSE(KezImage_isLessThan(wide, tall));
  // A null image sorts after a real one and is not less than itself, which keeps the order strict.
  EXPECT_TRUE(KezImage_isLessThan(a, nullptr));
  EXPECT_FALSE(KezImage_isLessThan(nullptr, a));
  EXPECT_FALSE(KezImage_isLessThan(nullptr, nullptr));
  for (KezImage i : {a, b, c, tall, wide}) KezImage_release(i);
}

TEST(GpuImage, ColourDepthOfUnknownFormatsIsLogged) {
  KezImage image = gpuTypesImage(GL_DEPTH_COMPONENT16, 2, 2);
  KezImage_retain(image);
  KezLogCapture log;
  // A format without a known depth still gets an answer, 8 bits, and the log names the format in
  // hexadecimal and by its constant.
  EXPECT_EQ(KezImage_getColorDepth(image), KezImageColorDepth_8);
  EXPECT_TRUE(log.contains("Error: Unknown glInternalFormat 81a5 (GL_DEPTH_COMPONENT16)"));
  KezImage_release(image);
}

TEST(GpuImage, DepthImagesAreReadOnlyAsDepth) {
  KezImage image = gpuTypesImage(GL_DEPTH_COMPONENT, 2, 2);
  KezImage_retain(image);
  KezLogCapture log;
  // A depth image has no colour to convert, so a BGRA request gives null and an error that names
  // the format to ask for.
  EXPECT_EQ(KezImage_getBuffer(image, GL_BGRA), nullptr);
  EXPECT_TRUE(log.contains("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16."));
  KezImage_release(image);
}

TEST(GpuImage, PointerJsonNamesOnlyLiveImages) {
  KezImage image = upload(pattern(16), GL_BGRA, 2, 2);
  KezImage_retain(image);
  // The text holds the image's address and is kept past the last release, to be read again once
  // that address is stale.
  char *text = KezImage_getString(image);
  EXPECT_EQ(KezImage_makeFromString(text), image);
  json_object *js = KezImage_getJson(image);
  // Asking for the image's own size returns the very same image. Another size, as in the next
  // call, makes a new image that shares the texture.
  EXPECT_EQ(KezImage_makeFromJsonWithDimensions(js, 2, 2), image);
  KezImage view = KezImage_makeFromJsonWithDimensions(js, 1, 1);
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view, image);
  EXPECT_EQ(view->glTextureName, image->glTextureName);
  KezImage_retain(view);
  KezImage_release(view);
  json_object_put(js);
  // This is the last reference, so the image is gone from here on. The view was released before
  // it, while the texture they share was still there.
  KezImage_release(image);

  KezLogCapture log;
  EXPECT_EQ(KezImage_makeFromString(text), nullptr);  // freed by now
  // The address of this variable can be read but holds no image, so the reader has to know which
  // images are alive and cannot just look at the memory.
  int local = 0;
  char bogus[64];
  snprintf(bogus, sizeof bogus, "{\"pointer\":%lld}", (long long)(intptr_t)&local);
  EXPECT_EQ(KezImage_makeFromString(bogus), nullptr);
  EXPECT_EQ(KezImage_makeFromString("{\"pointer\":12345}"), nullptr);
  EXPECT_EQ(KezImage_makeFromString("{\"pointer\":0}"), nullptr);
  EXPECT_EQ(KezImage_makeFromString("null"), nullptr);
  EXPECT_EQ(KezImage_makeFromString("{\"pixelsWide\":4,\"pixelsHigh\":0,\"color\":{}}"), nullptr);
  EXPECT_TRUE(log.contains("Error:"));
  free(text);
  char *null = KezImage_getString(nullptr);
  EXPECT_STREQ(null, "null");
  free(null);
}

TEST(GpuImage, Summary) {
  KezImage image = gpuTypesImage(GL_RGBA, 640, 480);
  KezImage_retain(image);
  char *summary = KezImage_getSummary(image);
  // No scale was given, so it shows as 1x. The texture ID differs from run to run and is taken
  // from the image.
  std::string expected = "<div>640×480 pixels @ 1x</div><div>RGBA, each channel 8-bit unsigned integer</div>"
                         "<div>OpenGL: GL_TEXTURE_2D, GL_RGBA, ID " + std::to_string(image->glTextureName) + "</div>";
  EXPECT_EQ(summary, expected);
  free(summary);
  KezImage_release(image);
  summary = KezImage_getSummary(nullptr);
  EXPECT_STREQ(summary, "No image");
  free(summary);
}

TEST(GpuImage, WrapModeIsSetOnTheTexture) {
  KezImage image = upload(pattern(16), GL_BGRA, 2, 2);
  KezImage_retain(image);
  // Each mode is read back right after it is set, so each must fully replace the one before. None
  // comes straight after Clamp and must be told apart from it.
  for (KezImageWrapMode mode : {KezImageWrapMode_Repeat, KezImageWrapMode_Mirror, KezImageWrapMode_Clamp, KezImageWrapMode_None}) {
    KezImage_setWrapMode(image, mode);
    EXPECT_EQ(KezImage_getWrapMode(image), mode);
  }
  KezImage_release(image);
}

// Threads asking for the same format share one read-back.
TEST(GpuImage, ConcurrentReadBacksGiveOneBuffer) {
  KezImage image = upload(pattern(8 * 8 * 4), GL_BGRA, 8, 8);
  ASSERT_NE(image, nullptr);
  KezImage_retain(image);
  // Each thread writes its own slot, so the vector needs no lock; the slots are read after the
  // joins. The upload is BGRA and the request RGBA, so the uploaded copy cannot serve as the
  // answer.
  std::vector<const unsigned char *> answers(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = KezImage_getBuffer(image, GL_RGBA); });
  for (auto &t : threads) t.join();
  ASSERT_NE(answers[0], nullptr);
  for (auto *answer : answers) EXPECT_EQ(answer, answers[0]);
  KezImage_release(image);
}

// The reader hands the other forms on; what cannot be read gives NULL with an error.
TEST(GpuImage, OtherJsonFormsGiveNullWhenUnreadable) {
  json_object *none = KezImage_getInterprocessJson(nullptr);
  EXPECT_EQ(none, nullptr);
  char *null = KezImage_getInterprocessString(nullptr);
  EXPECT_STREQ(null, "null");
  free(null);

  KezLogCapture log;
  // The surface number is expected to match no existing surface. The texts after it fail for other
  // reasons: a height of zero, no member that says where the pixels come from, and a width of
  // 70000.
  EXPECT_EQ(KezImage_makeFromString("{\"ioSurface\":987654,\"pixelsWide\":4,\"pixelsHigh\":4,\"scaleFactor\":2}"), nullptr);
  EXPECT_TRUE(log.contains("Error:"));
  EXPECT_EQ(KezImage_makeFromString("{\"ioSurface\":1,\"pixelsWide\":4,\"pixelsHigh\":0}"), nullptr);
  EXPECT_EQ(KezImage_makeFromString("{\"pixelsWide\":4,\"pixelsHigh\":2}"), nullptr);
  EXPECT_EQ(KezImage_makeFromString("{\"pixelsWide\":70000,\"pixelsHigh\":2,\"color\":{}}"), nullptr);

  KezImage odd = gpuTypesImage(GL_RGBA, 2, 2);
  KezImage_retain(odd);
  // The target is changed by hand to reach the branch for unknown targets. It is put back before
  // the release, so that the image is let go with the target it was made with.
  odd->glTextureTarget = GL_TEXTURE_3D;
  EXPECT_EQ(KezImage_makeCopy(odd, false, 0, 0, false), nullptr);
  EXPECT_TRUE(log.contains("Error: Unknown glTextureTarget GL_TEXTURE_3D"));
  odd->glTextureTarget = GL_TEXTURE_2D;
  KezImage_release(odd);
}

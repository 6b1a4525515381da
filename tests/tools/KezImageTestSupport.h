#pragma once
// Helpers of the image-renderer tests: images from BGRA bytes, pixels read back, log capture.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImage.h"

/// A new 2D image (reference count 0) from BGRA bytes, bottom row first.
KezImage imageFromBgra(const std::vector<uint8_t> &bgra, unsigned long width, unsigned long height);
/// The image's pixels as BGRA bytes, bottom row first.
std::vector<uint8_t> pixelsOf(KezImage image);
/// The image's pixels as RGBA floats, bottom row first.
std::vector<float> floatPixelsOf(KezImage image);
/// Whether every byte of a and b differs by at most tolerance (and the sizes agree).
::testing::AssertionResult bytesNear(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int tolerance);

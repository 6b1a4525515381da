#pragma once
// Shared helpers of the GPU-type tests: the headless context and drawing a shader over a quad.
#include <gtest/gtest.h>

#include <vector>

#include "KezGlPool.h"
#include "KezGlTestSupport.h"
#include "KezMesh.h"
#include "KezShader.h"

class GpuTypesEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};

/// Draws the shader's program for `mode` over a mesh into a new width × height RGBA texture
/// cleared to transparent black, with identity projection and camera and the given model matrix
/// (the shared quad spans -0.5..0.5, so scale 2 fills the frame). Returns the BGRA pixels, or an
/// empty vector when activation failed.
std::vector<uint8_t> gpuTypesDraw(KezShader shader, int mode, KezMesh mesh, int width, int height, float scale = 2,
                                  float primitiveHalfSize = 0);

/// A new image over a 2D texture from the pool with storage of that internal format and size.
KezImage gpuTypesImage(GLenum internalFormat, unsigned long pixelsWide, unsigned long pixelsHigh);
/// A new client-owned rectangle image over a pool texture, given back to the pool when it goes.
KezImage gpuTypesRectangleImage(unsigned long pixelsWide, unsigned long pixelsHigh);

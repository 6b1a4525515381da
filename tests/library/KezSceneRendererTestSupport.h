#pragma once
// Helpers of the renderer tests: the headless context, held values, scenes and read-back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezImage.h"
#include "KezList_KezSceneObject.h"
#include "KezMesh.h"
#include "KezSceneObject.h"
#include "KezSceneRenderer.h"
#include "KezShader.h"

/// Retains a heap value for the scope.
template <typename T>
struct RendererHeld {
  T value;
  explicit RendererHeld(T v = nullptr) : value(v) {
    if (v) KezRetain(v);
  }
  ~RendererHeld() { reset(nullptr); }
  void reset(T v) {
    if (v) KezRetain(v);
    if (value) KezRelease(value);
    value = v;
  }
  RendererHeld(const RendererHeld &) = delete;
  RendererHeld &operator=(const RendererHeld &) = delete;
  operator T() const { return value; }
};

/// A group (identity transform) of the given objects.
KezSceneObject rendererGroup(std::initializer_list<KezSceneObject> objects);
/// A transform with translation, Euler rotation (degrees) and scale.
KezTransform rendererTransform(KezPoint3d translation, KezPoint3d rotationDegrees = {0, 0, 0},
                               KezPoint3d scale = {1, 1, 1});
/// An unlit colour object over the shared quad (-0.5..0.5, facing +Z).
KezSceneObject rendererQuad(KezColor color, KezTransform transform);
/// A points mesh of the given positions (3 floats each).
KezMesh rendererPoints(const std::vector<float> &positions, double primitiveSize);

/// Renders the renderer's scene at width × height into an 8-bit image; returns its BGRA pixels
/// (bottom row first), empty when the render failed.
std::vector<uint8_t> rendererRender(KezSceneRenderer renderer, int width, int height,
                                    KezMultisample multisample = KezMultisample_Off, bool withDepth = false);
/// The depth texture of a depth image as floats, bottom row first.
std::vector<float> rendererReadDepth(KezImage depthImage);
/// The pixel (x, y) of BGRA pixels as {b, g, r, a}.
std::vector<int> rendererPixel(const std::vector<uint8_t> &pixels, int width, int x, int y);
/// Where a world point lands in the frame (pixel coordinates, origin bottom left).
KezPoint2d rendererProject(const float projection[16], const float cameraInverse[16], KezPoint3d world, int width,
                           int height);

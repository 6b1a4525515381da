/*
 * Gives renderer tests a surfaceless GL context, builders for small scenes and ways to read back
 * what was drawn. A test builds objects, hands them to a renderer, and gets colour bytes from the
 * render helper, which sets the projection for the frame size before it draws. The projection
 * helper repeats the camera arithmetic on the CPU, so a test can work out which pixel to look at.
 */
#include "KezSceneRendererTestSupport.h"

#include <cmath>

#include "KezGlPool.h"

namespace {
class RendererEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// The initializer registers the environment before main runs, so googletest calls its SetUp ahead
// of the first test. Googletest owns the object and deletes it.
testing::Environment *const rendererEnvironment = testing::AddGlobalTestEnvironment(new RendererEnvironment);
}  // namespace

KezSceneObject rendererGroup(std::initializer_list<KezSceneObject> objects) {
  KezList_KezSceneObject list = KezListCreate_KezSceneObject();
  for (KezSceneObject o : objects) KezListAppendValue_KezSceneObject(list, o);
  return KezSceneObject_makeGroup(list, KezTransform_makeIdentity());
}

KezTransform rendererTransform(KezPoint3d translation, KezPoint3d rotationDegrees, KezPoint3d scale) {
  const float k = (float)M_PI / 180.f;
  return KezTransform_makeEuler(
      translation, KezPoint3d_make(rotationDegrees.x * k, rotationDegrees.y * k, rotationDegrees.z * k), scale);
}

KezSceneObject rendererQuad(KezColor color, KezTransform transform) {
  return KezSceneObject_makeMesh(KezMesh_makeQuad(), KezShader_makeUnlitColorShader(color), transform);
}

KezMesh rendererPoints(const std::vector<float> &positions, double primitiveSize) {
  // Three floats make a point, so six floats give n = 2.
  unsigned n = (unsigned)(positions.size() / 3);
  float *p = nullptr;
  KezMesh_allocateCPUBuffers(n, &p, nullptr, nullptr, nullptr, 0, nullptr);
  for (size_t i = 0; i < positions.size(); ++i) p[i] = positions[i];
  KezMesh mesh = KezMesh_makeFromCPUBuffers(n, p, nullptr, nullptr, nullptr, 0, nullptr, KezMesh_Points);
  KezMesh_setPrimitiveSize(mesh, primitiveSize);
  return mesh;
}

std::vector<uint8_t> rendererRender(KezSceneRenderer renderer, int width, int height, KezMultisample multisample,
                                    bool withDepth) {
  KezSceneRenderer_regenerateProjectionMatrix(renderer, (unsigned)width, (unsigned)height);
  KezImage image = nullptr, depth = nullptr;
  KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, multisample, withDepth ? &depth : nullptr,
                                 false);
  // Holding both images before the null check releases them on either return path; a null is
  // accepted. The pixels are read before the holders go out of scope.
  RendererHeld<KezImage> heldImage(image), heldDepth(depth);
  if (!image) return {};
  EXPECT_EQ(image->pixelsWide, (unsigned long)width);
  EXPECT_EQ(image->pixelsHigh, (unsigned long)height);
  return KezGlTest_readTextureInBlock(GL_TEXTURE_2D, image->glTextureName, width, height);
}

std::vector<float> rendererReadDepth(KezImage depthImage) {
  std::vector<float> depth(depthImage->pixelsWide * depthImage->pixelsHigh);
  KezGlContext_perform([&](KezGlContextObj) {
    // The caller's texture binding is put back afterwards, so the read leaves that piece of
    // context state as it was.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, depthImage->glTextureName);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
  });
  return depth;
}

std::vector<int> rendererPixel(const std::vector<uint8_t> &pixels, int width, int x, int y) {
  return KezGlTest_pixel(pixels, width, x, y);
}

KezPoint2d rendererProject(const float p[16], const float c[16], KezPoint3d w, int width, int height) {
  // The matrices are column-major: elements 12 to 14 are the translation, and the point's fourth
  // component is taken as 1.
  float v[4] = {c[0] * w.x + c[4] * w.y + c[8] * w.z + c[12], c[1] * w.x + c[5] * w.y + c[9] * w.z + c[13],
                c[2] * w.x + c[6] * w.y + c[10] * w.z + c[14], 1};
  float clip[4];
  for (int r = 0; r < 4; ++r) clip[r] = p[r] * v[0] + p[4 + r] * v[1] + p[8 + r] * v[2] + p[12 + r] * v[3];
  // After the divide by w, -1..1 maps to 0..size: an x of 0 in a frame 200 wide lands at 100.
  return KezPoint2d{(clip[0] / clip[3] * 0.5f + 0.5f) * (float)width, (clip[1] / clip[3] * 0.5f + 0.5f) * (float)height};
}

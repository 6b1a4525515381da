// The scene renderer on the headless context: where things land, draw order, multisampling,
// culling, depth images, targets, GL state, memory limit and camera choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "KezGlPool.h"
#include "KezSceneRendererInternal.h"
#include "KezSceneRendererTestSupport.h"

namespace {

// Given as RGBA, while the pixels read back are BGRA: red is expected as {0, 0, 255, 255} and
// green as {0, 255, 0, 255}.
const KezColor red{1, 0, 0, 1}, green{0, 1, 0, 1};

class SceneRenderer : public testing::Test {
 protected:
  // A new renderer for each test, so that no root, camera name or uploaded list carries over from
  // another one.
  void SetUp() override { renderer.reset(KezSceneRenderer_make(1)); }
  RendererHeld<KezSceneRenderer> renderer;
};

// Channels are compared in BGRA order. The tolerance of 2 absorbs rounding, as for 0.5, which may
// be stored as 127 or 128. The ASSERT leaves only this helper; the calling test goes on.
void expectPixel(const std::vector<uint8_t> &pixels, int width, int x, int y, std::vector<int> bgra, int tolerance = 2) {
  ASSERT_FALSE(pixels.empty());
  std::vector<int> p = rendererPixel(pixels, width, x, y);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], bgra[i], tolerance) << "pixel (" << x << ", " << y << ") channel " << i;
}

}  // namespace

TEST_F(SceneRenderer, WithoutRootOrSizeTheTargetIsClearOrMissing) {
  // No root has been set yet. The picture must still arrive in full size, 8 × 6 × 4 = 192 bytes,
  // all of them zero.
  auto pixels = rendererRender(renderer, 8, 6);
  ASSERT_EQ(pixels.size(), 8u * 6 * 4);
  for (uint8_t b : pixels) ASSERT_EQ(b, 0);

  // A marker that is not null, so the check below proves that the call itself wrote the null. It
  // must never be used as an image.
  KezImage image = (KezImage)1;
  KezSceneRenderer_regenerateProjectionMatrix(renderer, 0, 0);
  KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, KezMultisample_Off, nullptr, false);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(KezSceneRenderer_renderToIOSurface(renderer, KezImageColorDepth_8, KezMultisample_Off, false), nullptr);
}

// Points of a grid land where the default camera's projection puts them.
TEST_F(SceneRenderer, PointGridLandsAtProjectedPixels) {
  const int W = 64, H = 48;
  std::vector<float> positions;
  // Four columns at x = -0.6, -0.2, 0.2 and 0.6 by three rows at y = -0.3, 0 and 0.3, all at z =
  // -0.5, which is 1.5 in front of the default camera.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) positions.insert(positions.end(), {-0.6f + 0.4f * i, -0.3f + 0.3f * j, -0.5f});
  RendererHeld<KezSceneObject> grid(KezSceneObject_makeMesh(rendererPoints(positions, 0.1),
                                                             KezShader_makeUnlitColorShader(green),
                                                             KezTransform_makeIdentity()));
  RendererHeld<KezSceneObject> root(rendererGroup({grid}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto pixels = rendererRender(renderer, W, H);
  ASSERT_FALSE(pixels.empty());

  float projection[16], inverse[16];
  // The scene holds no camera, so the renderer falls back to the default one. Building the same
  // camera here gives the same matrices without asking the renderer for them.
  RendererHeld<KezSceneObject> camera(KezSceneObject_makeDefaultCamera());
  ASSERT_TRUE(KezSceneRenderer_computeProjection(camera, W, H, true, projection, inverse));
  int lit = 0;
  for (size_t k = 0; k < positions.size(); k += 3) {
    // For x = -0.6 at distance 1.5 the projection gives -0.4, and (-0.4 + 1) / 2 × 64 = 19.2, so
    // the point is looked for in pixel column 19.
    KezPoint2d at = rendererProject(projection, inverse, {positions[k], positions[k + 1], positions[k + 2]}, W, H);
    expectPixel(pixels, W, (int)floorf(at.x), (int)floorf(at.y), {0, 255, 0, 255});
  }
  // Every fourth byte, starting at 3, is alpha, so this counts the pixels that were touched
  // whatever their colour.
  for (size_t i = 3; i < pixels.size(); i += 4) lit += pixels[i] > 0;
  // 12 small squares (about 2 × 2 pixels each), nothing else.
  EXPECT_GE(lit, 12 * 2);
  // The bounds, 24 to 108 pixels, leave room for how a small square falls on the pixel grid, yet
  // catch missing or oversized points.
  EXPECT_LE(lit, 12 * 9);
  // Between two points of a row the frame stays clear.
  KezPoint2d a = rendererProject(projection, inverse, {-0.6f, -0.3f, -0.5f}, W, H);
  KezPoint2d b = rendererProject(projection, inverse, {-0.2f, -0.3f, -0.5f}, W, H);
  // The two columns are 19.2 and about 27.7, so the pixel tested is in column 23, well away from
  // both points.
  expectPixel(pixels, W, (int)((a.x + b.x) / 2), (int)a.y, {0, 0, 0, 0});
}

// Transparent objects go far to near with a depth buffer, in tree order without one.
TEST_F(SceneRenderer, TransparentObjectsBlendFarToNear) {
  const KezColor halfRed{1, 0, 0, 0.5f}, halfBlue{0, 0, 1, 0.5f};
  RendererHeld<KezSceneObject> nearQuad(rendererQuad(halfRed, rendererTransform({0, 0, -0.5f}, {0, 0, 0}, {4, 4, 1})));
  RendererHeld<KezSceneObject> farQuad(rendererQuad(halfBlue, rendererTransform({0, 0, -2}, {0, 0, 0}, {12, 12, 1})));
  // The near quad comes first in the tree. Drawing in tree order would therefore put blue on top,
  // and the two expected colours tell the orders apart.
  RendererHeld<KezSceneObject> root(rendererGroup({nearQuad, farQuad}));
  // Near (red) over far (blue): R 0.5, B 0.5 × 0.5, A 0.75.
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto sorted = rendererRender(renderer, 16, 16, KezMultisample_Off, true);
  expectPixel(sorted, 16, 8, 8, {64, 0, 128, 191});
  // Without depth: tree order, so blue lands over red.
  KezSceneRenderer_setRootSceneObject(renderer, root);
  // The root is set again beforehand because that is what makes the next render upload and build
  // its lists anew. Blue over red gives B 0.5, R 0.5 × 0.5 and A 0.75.
  auto treeOrder = rendererRender(renderer, 16, 16, KezMultisample_Off, false);
  expectPixel(treeOrder, 16, 8, 8, {128, 0, 64, 191});
}

// Opaque objects near to far and transparent ones far to near, stably, in the uploaded lists.
TEST_F(SceneRenderer, UploadSplitsAndSortsByDistance) {
  const KezColor halfRed{1, 0, 0, 0.5f};
  // Both kinds use z = -4, -1 and -4, at distances 5, 2 and 5 from the default camera. The equal
  // pair shows whether the sort is stable.
  RendererHeld<KezSceneObject> a(rendererQuad(red, rendererTransform({0, 0, -4}))),
      b(rendererQuad(red, rendererTransform({0, 0, -1}))), c(rendererQuad(red, rendererTransform({0, 0, -4}))),
      ta(rendererQuad(halfRed, rendererTransform({0, 0, -4}))), tb(rendererQuad(halfRed, rendererTransform({0, 0, -1}))),
      tc(rendererQuad(halfRed, rendererTransform({0, 0, -4})));
  // Opaque and transparent objects alternate, so the split has to pick them apart and still keep
  // the tree order within each kind.
  RendererHeld<KezSceneObject> root(rendererGroup({a, ta, b, tb, c, tc}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  ASSERT_FALSE(rendererRender(renderer, 8, 8, KezMultisample_Off, true).empty());
  KezSceneRendererInternal *r = renderer;
  // The copies in the root's list are the objects themselves.
  auto name = [&](KezSceneObject o) -> char {
    KezList_KezSceneObject children = KezSceneObject_getChildObjects(root);
    // List positions start at 1 and string positions at 0, hence i - 1. Capitals stand for the
    // opaque objects; '?' in a result means an entry that is no child of the root.
    for (uint64_t i = 1; i <= 6; ++i)
      if (KezListGetValue_KezSceneObject(children, i) == o) return "AaBbCc"[i - 1];
    return '?';
  };
  std::string opaque, transparent;
  for (auto &e : r->renderListOpaque) opaque += name(e.sceneObject);
  for (auto &e : r->renderListTransparent) transparent += name(e.sceneObject);
  // B is nearest and comes first; A and C tie and stay in tree order. In the transparent list the
  // far pair a, c comes before b.
  EXPECT_EQ(opaque, "BAC");
  EXPECT_EQ(transparent, "acb");
  // Without a depth buffer every object goes into the opaque list in tree order.
  KezSceneRenderer_setRootSceneObject(renderer, root);
  ASSERT_FALSE(rendererRender(renderer, 8, 8, KezMultisample_Off, false).empty());
  // Only the opaque string is built again; the transparent list is checked directly for being
  // empty.
  opaque.clear();
  for (auto &e : r->renderListOpaque) opaque += name(e.sceneObject);
  EXPECT_EQ(opaque, "AaBbCc");
  EXPECT_TRUE(r->renderListTransparent.empty());
}

TEST_F(SceneRenderer, UploadsOncePerRootAndSharesVertexArrays) {
  // The three objects share one mesh but use two shaders. That makes two mesh and shader pairs: a
  // and b use the first, c the second.
  KezShader shader = KezShader_makeUnlitColorShader(red), other = KezShader_makeUnlitColorShader(green);
  KezMesh quad = KezMesh_makeQuad();
  RendererHeld<KezSceneObject> a(KezSceneObject_makeMesh(quad, shader, rendererTransform({-0.5f, 0, 0}))),
      b(KezSceneObject_makeMesh(quad, shader, rendererTransform({0.5f, 0, 0}))),
      c(KezSceneObject_makeMesh(quad, other, rendererTransform({0, 0.5f, 0})));
  RendererHeld<KezSceneObject> root(rendererGroup({a, b, c}));
  KezSceneRendererInternal *r = renderer;
  KezSceneRenderer_setRootSceneObject(renderer, root);
  rendererRender(renderer, 8, 8);
  // The second render has no new root in between, so it must reuse the first upload and leave the
  // counter at 1.
  rendererRender(renderer, 8, 8);
  EXPECT_EQ(r->uploadCount, 1u);
  EXPECT_EQ(r->meshShaderItems.size(), 2u);
  // The three quads lie equally far from the camera, each 0.5 off its axis at z = 0. Positions 0,
  // 1 and 2 are therefore a, b and c whether or not the list was sorted.
  EXPECT_EQ(r->renderListOpaque[0].objectRecord->vertexArray, r->renderListOpaque[1].objectRecord->vertexArray);
  EXPECT_NE(r->renderListOpaque[0].objectRecord->vertexArray, r->renderListOpaque[2].objectRecord->vertexArray);
  // Setting the very same root again still counts as a change and leads to a second upload.
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto pixels = rendererRender(renderer, 8, 8);
  EXPECT_EQ(r->uploadCount, 2u);
  // The group has no shader and is not drawn; its children are.
  EXPECT_EQ(r->renderListOpaque.size(), 3u);
  // Pixel column 1 has its centre at x = -0.625 in the plane of the quads, which is on a, the red
  // quad shifted to the left.
  expectPixel(pixels, 8, 1, 4, {0, 0, 255, 255});
}

// A multisampled render resolves edge pixels to partial coverage; without it every pixel is all
// or nothing.
TEST_F(SceneRenderer, MultisampledEdgeShowsPartialCoverage) {
  // Turned by 30 degrees, the edges run diagonally across the pixel grid and cut through many
  // pixels. Edges parallel to the grid could fall on pixel borders and show no partial coverage.
  RendererHeld<KezSceneObject> quad(rendererQuad(red, rendererTransform({0, 0, -0.5f}, {0, 0, 30}, {0.6f, 0.6f, 1})));
  RendererHeld<KezSceneObject> root(rendererGroup({quad}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto countPartial = [](const std::vector<uint8_t> &pixels) {
    int partial = 0;
    // Partial means an alpha strictly between 0 and 255. Clear background and fully covered pixels
    // both stay out of the count.
    for (size_t i = 3; i < pixels.size(); i += 4) partial += pixels[i] > 0 && pixels[i] < 255;
    return partial;
  };
  // Both depth settings are tried, because the resolve must work with and without a depth buffer
  // attached.
  for (bool depth : {false, true}) {
    auto multisampled = rendererRender(renderer, 32, 32, KezMultisample_4, depth);
    ASSERT_FALSE(multisampled.empty());
    EXPECT_GT(countPartial(multisampled), 8) << "depth " << depth;
    expectPixel(multisampled, 32, 16, 16, {0, 0, 255, 255});
    auto plain = rendererRender(renderer, 32, 32, KezMultisample_Off, depth);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(countPartial(plain), 0) << "depth " << depth;
    expectPixel(plain, 32, 16, 16, {0, 0, 255, 255});
  }
  // "2" is served with what the context supports.
  auto two = rendererRender(renderer, 32, 32, KezMultisample_2, true);
  EXPECT_GT(countPartial(two), 8);
}

TEST_F(SceneRenderer, BackFacesAreCulledByWinding) {
  // Turning by 180 degrees shows the back of the quad. Back culling then hides it and front
  // culling shows it, with the opposite result at 0 degrees. In the last case a transparent shader
  // keeps the back visible although back culling is asked for.
  struct Case {
    float yRotation;
    KezMesh_FaceCulling culling;
    bool transparentShader;
    bool visible;
  } cases[] = {{0, KezMesh_FaceCulling_Back, false, true},   {180, KezMesh_FaceCulling_Back, false, false},
               {180, KezMesh_FaceCulling_None, false, true}, {0, KezMesh_FaceCulling_Front, false, false},
               {180, KezMesh_FaceCulling_Front, false, true}, {180, KezMesh_FaceCulling_Back, true, true}};
  for (const Case &c : cases) {
    // The culling mode is set on a copy, so the mesh returned by KezMesh_makeQuad keeps its own.
    KezMesh mesh = KezMesh_copy(KezMesh_makeQuad());
    KezMesh_setFaceCulling(mesh, c.culling);
    KezShader shader = KezShader_makeUnlitColorShader(red);
    KezShader_setTransparent(shader, c.transparentShader);
    RendererHeld<KezSceneObject> quad(
        KezSceneObject_makeMesh(mesh, shader, rendererTransform({0, 0, -0.5f}, {0, c.yRotation, 0})));
    // The root here is the mesh object itself, without a group around it: a root with a shader is
    // drawn like a child.
    KezSceneRenderer_setRootSceneObject(renderer, quad);
    auto pixels = rendererRender(renderer, 8, 8);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(rendererPixel(pixels, 8, 4, 4)[3], c.visible ? 255 : 0)
        << "rotation " << c.yRotation << " culling " << c.culling << " transparent " << c.transparentShader;
  }
}

TEST_F(SceneRenderer, DepthImagesPlainAndInverted) {
  RendererHeld<KezSceneObject> quad(rendererQuad(red, rendererTransform({0, 0, -1}, {0, 0, 0}, {0.5f, 0.5f, 1})));
  KezSceneRenderer_setRootSceneObject(renderer, quad);
  // renderToImage takes no size; it uses the one set here, so this call has to come first.
  KezSceneRenderer_regenerateProjectionMatrix(renderer, 16, 16);
  for (bool invert : {false, true}) {
    for (KezMultisample ms : {KezMultisample_Off, KezMultisample_4}) {
      KezImage image = nullptr, depth = nullptr;
      KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, ms, &depth, invert);
      // Takes over both images at once, so they are released at the end of each round, even when
      // an ASSERT below leaves the test.
      RendererHeld<KezImage> heldImage(image), heldDepth(depth);
      ASSERT_NE(depth, nullptr);
      EXPECT_EQ(depth->glInternalFormat, (GLuint)GL_DEPTH_COMPONENT);
      auto values = rendererReadDepth(depth);
      // Value 0 is a corner the quad does not reach. The other is row 8, column 8 of the 16 × 16
      // picture, on the quad.
      float background = values[0], centre = values[8 * 16 + 8];
      SCOPED_TRACE(std::string("invert ") + (invert ? "yes" : "no") + " samples " + std::to_string(ms));
      EXPECT_FLOAT_EQ(background, invert ? 0 : 1);
      // With the camera at z = 1 and the quad at z = -1 (distance 2): window depth of the
      // default projection.
      float n = 0.1f, f = 10, zEye = -2;
      // The projection for zEye = -2, divided by w = 2: (2.040404 - 0.202020) / 2 = 0.919192.
      // Mapped from -1..1 to 0..1 this is 0.959596, and 0.040404 when inverted.
      float ndc = ((n + f) / (n - f) * zEye + 2 * n * f / (n - f)) / -zEye;
      float expected = ndc * 0.5f + 0.5f;
      EXPECT_NEAR(centre, invert ? 1 - expected : expected, 2e-4);
    }
  }
}

// A render of another kind after a multisampled one with depth must not keep the old
// attachments: the picture comes out whole each time.
TEST_F(SceneRenderer, AttachmentsFollowEachRendersKind) {
  RendererHeld<KezSceneObject> quad(rendererQuad(green, rendererTransform({0, 0, -0.5f}, {0, 0, 0}, {0.5f, 0.5f, 1})));
  KezSceneRenderer_setRootSceneObject(renderer, quad);
  // Every step changes the sample count from the one before, some also switch depth on or off, and
  // the fifth changes the size. Their order matters, since each step must cope with what the
  // previous one left attached.
  struct Step {
    KezMultisample ms;
    bool depth;
    int size;
  } steps[] = {{KezMultisample_4, true, 16}, {KezMultisample_Off, false, 16}, {KezMultisample_4, false, 16},
               {KezMultisample_Off, true, 16}, {KezMultisample_4, true, 24}, {KezMultisample_Off, false, 24}};
  for (const Step &s : steps) {
    auto pixels = rendererRender(renderer, s.size, s.size, s.ms, s.depth);
    SCOPED_TRACE("samples " + std::to_string(s.ms) + " depth " + std::to_string(s.depth));
    expectPixel(pixels, s.size, s.size / 2, s.size / 2, {0, 255, 0, 255});
    // The quad does not reach the corner, so anything but clear there would come from an earlier
    // picture or a missed clear.
    expectPixel(pixels, s.size, 0, 0, {0, 0, 0, 0});
    // GL errors belong to a context, so the query has to run inside a block that has one current.
    // Reading the error also resets it for the next step.
    KezGlContext_perform([](KezGlContextObj) { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); });
  }
}

TEST_F(SceneRenderer, RendersIntoAPooledSurface) {
  RendererHeld<KezSceneObject> quad(rendererQuad(red, rendererTransform({0, 0, -0.5f}, {0, 0, 0}, {4, 4, 1})));
  KezSceneRenderer_setRootSceneObject(renderer, quad);
  KezSceneRenderer_regenerateProjectionMatrix(renderer, 20, 10);
  for (bool depth : {false, true}) {
    // The two rounds differ in colour depth as well as in the depth buffer, so 16 bits per channel
    // is tried together with depth.
    void *surface = KezSceneRenderer_renderToIOSurface(renderer, depth ? KezImageColorDepth_16 : KezImageColorDepth_8,
                                                       KezMultisample_4, depth);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(KezIoSurfacePool_getWidth(surface), 20);
    EXPECT_EQ(KezIoSurfacePool_getHeight(surface), 10);
    auto pixels = KezGlTest_readTextureInBlock(GL_TEXTURE_RECTANGLE, KezIoSurfacePool_getTexture(surface), 20, 10);
    expectPixel(pixels, 20, 10, 5, {0, 0, 255, 255});
    // Hands the surface back to the pool. This has to follow the reading, because the pool may
    // then give the surface to another user.
    KezIoSurfacePool_disuse(surface, false);
    KezGlContext_perform([](KezGlContextObj) { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); });
  }
}

TEST_F(SceneRenderer, RenderThatDoesNotFitInMemoryFails) {
  RendererHeld<KezSceneObject> quad(rendererQuad(red, KezTransform_makeIdentity()));
  KezSceneRenderer_setRootSceneObject(renderer, quad);
  KezSceneRenderer_regenerateProjectionMatrix(renderer, 64, 48);
  // Even one sample per pixel needs 64 × 48 × 4 = 12288 bytes, so a limit of 1000 makes both
  // renders below fail.
  setenv("KEZ_GL_MAXIMUM_TEXTURE_BYTES", "1000", 1);
  // Markers that are not null. A failed render must overwrite both with null, or a caller would go
  // on with a stale pointer.
  KezImage image = (KezImage)1, depth = (KezImage)1;
  void *surface = nullptr;
  {
    KezLogCapture log;
    KezSceneRenderer_renderToImage(renderer, &image, KezImageColorDepth_8, KezMultisample_4, &depth, true);
    surface = KezSceneRenderer_renderToIOSurface(renderer, KezImageColorDepth_8, KezMultisample_Off, false);
    EXPECT_TRUE(log.contains("Not enough graphics memory for a 64x48 (4 bytes/pixel * 4 sample) render with depth "
                             "buffer.  Requires 0 MB, have 0 MB."));
    // The second render uses no multisampling and no depth. Its message counts 1 sample and lacks
    // the words about the depth buffer, so it cannot be mistaken for the first.
    EXPECT_TRUE(log.contains("Not enough graphics memory for a 64x48 (4 bytes/pixel * 1 sample) render."));
  }
  // Lifted before the last render, and so that the limit does not reach later tests in the same
  // process.
  unsetenv("KEZ_GL_MAXIMUM_TEXTURE_BYTES");
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(depth, nullptr);
  EXPECT_EQ(surface, nullptr);
  // Enough memory again: the same renderer renders.
  EXPECT_FALSE(rendererRender(renderer, 64, 48).empty());
}

// Whatever blend mode, culling and transparency the objects asked for, the context is back in
// its default state after the render.
TEST_F(SceneRenderer, LeavesTheDefaultGlState) {
  KezMesh front = KezMesh_copy(KezMesh_makeQuad());
  // Between them the two objects ask for front culling, a transparent shader, subtract and
  // multiply. Each of these moves the context away from a default checked below.
  KezMesh_setFaceCulling(front, KezMesh_FaceCulling_Front);
  KezShader transparent = KezShader_makeUnlitColorShader(KezColor{1, 1, 1, 0.5f});
  KezShader_setTransparent(transparent, true);
  RendererHeld<KezSceneObject> a(KezSceneObject_makeMesh(front, KezShader_makeUnlitColorShader(red),
                                                         rendererTransform({0, 0, -1}))),
      b(KezSceneObject_makeMesh(KezMesh_makeQuad(), transparent, rendererTransform({0, 0, -2})));
  KezSceneObject_setBlendMode(a, KezBlendMode_Subtract);
  KezSceneObject_setBlendMode(b, KezBlendMode_Multiply);
  RendererHeld<KezSceneObject> root(rendererGroup({a, b}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  // The render and the queries share one block, so the state is read in the same context before
  // other work can change it.
  KezGlContext_perform([&](KezGlContextObj) {
    EXPECT_FALSE(rendererRender(renderer, 8, 8, KezMultisample_4, true).empty());
    // Starts as the wrong answer, so a query that writes nothing fails the check.
    GLboolean depthMask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_TRUE(depthMask);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE));
    EXPECT_FALSE(glIsEnabled(GL_SAMPLE_ALPHA_TO_ONE));
    GLint value = 0;
    // Ordinary blending here is for premultiplied colour: the source counts in full and the target
    // by 1 - alpha. The last two rows require that no framebuffer or vertex array stays bound.
    const std::pair<GLenum, GLint> expected[] = {
        {GL_CULL_FACE_MODE, GL_BACK},         {GL_BLEND_SRC_RGB, GL_ONE},
        {GL_BLEND_DST_RGB, GL_ONE_MINUS_SRC_ALPHA}, {GL_BLEND_SRC_ALPHA, GL_ONE},
        {GL_BLEND_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD},
        {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD}, {GL_DEPTH_FUNC, GL_LESS},
        {GL_FRAMEBUFFER_BINDING, 0},          {GL_VERTEX_ARRAY_BINDING, 0}};
    for (auto [name, want] : expected) {
      glGetIntegerv(name, &value);
      EXPECT_EQ(value, want) << std::hex << name;
    }
  });
}

// The blend table: subtract takes the object's colour away from what is there.
TEST_F(SceneRenderer, SubtractBlendTakesColourAway) {
  RendererHeld<KezSceneObject> white(rendererQuad(KezColor{1, 1, 1, 1}, rendererTransform({0, 0, -2}, {}, {8, 8, 1})));
  RendererHeld<KezSceneObject> minusRed(rendererQuad(KezColor{1, 0, 0, 1}, rendererTransform({0, 0, -1}, {}, {8, 8, 1})));
  // The object is opaque red, and subtract removes exactly its red channel from the white behind
  // it.
  KezSceneObject_setBlendMode(minusRed, KezBlendMode_Subtract);
  RendererHeld<KezSceneObject> root(rendererGroup({white, minusRed}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto pixels = rendererRender(renderer, 8, 8);
  // RGB: white − red = cyan; alpha: 1 + 1·(1 − 1) = 1.
  expectPixel(pixels, 8, 4, 4, {255, 255, 0, 255});

  // A mode without factors of its own (screen) drawn after the subtract blends as normal, not
  // with the factors the subtract left behind.
  RendererHeld<KezSceneObject> green(rendererQuad(KezColor{0, 1, 0, 1}, rendererTransform({0, 0, -0.5f}, {}, {8, 8, 1})));
  KezSceneObject_setBlendMode(green, KezBlendMode_Screen);
  RendererHeld<KezSceneObject> withScreen(rendererGroup({white, minusRed, green}));
  KezSceneRenderer_setRootSceneObject(renderer, withScreen);
  // With the subtract factors still in place, cyan minus green would leave blue, {255, 0, 0, 255}.
  // Normal blending of an opaque green covers everything beneath it.
  expectPixel(rendererRender(renderer, 8, 8), 8, 4, 4, {0, 255, 0, 255});
}

TEST_F(SceneRenderer, ChoosesTheCameraByName) {
  RendererHeld<KezSceneObject> left(KezSceneObject_makePerspectiveCamera(KezText_make("camera left"),
                                                                         rendererTransform({-1, 0, 3}), 60, 0.1f, 10));
  RendererHeld<KezSceneObject> right(KezSceneObject_makePerspectiveCamera(KezText_make("camera right"),
                                                                          rendererTransform({1, 0, 3}), 60, 0.1f, 10));
  RendererHeld<KezSceneObject> unnamed(
      KezSceneObject_makePerspectiveCamera(nullptr, rendererTransform({0, 2, 3}), 60, 0.1f, 10));
  // The unnamed camera sits in a translated group: its world position is (0, 2, 3) + (0, 0, 1).
  RendererHeld<KezSceneObject> inner(rendererGroup({unnamed}));
  KezSceneObject_setTransform(inner, rendererTransform({0, 0, 1}));
  RendererHeld<KezSceneObject> named(rendererGroup({left, right}));
  RendererHeld<KezSceneObject> nested(rendererGroup({inner}));
  KezSceneRendererInternal *r = renderer;
  // A part of the name is enough: "left" finds "camera left". With no match or no name, the first
  // camera of the named group is used. The unnamed camera is used when no name is asked for;
  // asking for "left" there ends at (0, 0, 1), where the default camera stands.
  struct Case {
    KezSceneObject root;
    const char *name;
    KezPoint3d position;
  } cases[] = {{named, "left", {-1, 0, 3}},
               {named, "right", {1, 0, 3}},
               {named, "centre", {-1, 0, 3}},
               {named, nullptr, {-1, 0, 3}},
               {nested, nullptr, {0, 2, 4}},
               {nested, "left", {0, 0, 1}}};
  for (const Case &c : cases) {
    KezSceneRenderer_setCameraName(renderer, c.name ? KezText_make(c.name) : nullptr, true);
    KezSceneRenderer_setRootSceneObject(renderer, c.root);
    // If each search added the group's translation to the result of the last one, z would reach 6
    // after three rounds instead of 4.
    for (int i = 0; i < 3; ++i) rendererRender(renderer, 8, 8);  // repeated searches do not move it
    KezPoint3d p = KezSceneObject_getTranslation(r->camera);
    EXPECT_NEAR(p.x, c.position.x, 1e-5) << (c.name ? c.name : "(null)");
    EXPECT_NEAR(p.y, c.position.y, 1e-5) << (c.name ? c.name : "(null)");
    EXPECT_NEAR(p.z, c.position.z, 1e-5) << (c.name ? c.name : "(null)");
  }
  // A scene without cameras uses the default camera.
  RendererHeld<KezSceneObject> plain(rendererGroup({}));
  KezSceneRenderer_setRootSceneObject(renderer, plain);
  // The previous case left the name "left" in place, so the default camera is chosen here although
  // a name is still asked for.
  rendererRender(renderer, 8, 8);
  EXPECT_STREQ(KezSceneObject_getName(r->camera), "default camera");
  KezSceneRenderer_setCameraName(renderer, nullptr, true);
}

// A NULL root clears the target and holds the default lights; a root with a light uses its own.
TEST_F(SceneRenderer, LightsOfTheSceneOrTheDefaults) {
  KezSceneRendererInternal *r = renderer;
  KezSceneRenderer_setRootSceneObject(renderer, nullptr);
  auto pixels = rendererRender(renderer, 4, 4);
  ASSERT_FALSE(pixels.empty());
  for (uint8_t b : pixels) ASSERT_EQ(b, 0);
  // With no scene the renderer still holds three point lights, no spot light and a faint ambient
  // light.
  EXPECT_EQ(KezListGetCount_KezSceneObject(r->pointLights), 3u);
  EXPECT_EQ(KezListGetCount_KezSceneObject(r->spotLights), 0u);
  EXPECT_FLOAT_EQ(r->ambientBrightness, 0.05f);

  RendererHeld<KezSceneObject> light(
      KezSceneObject_makePointLight(KezColor{1, 0, 0, 1}, 0.5f, KezPoint3d{0, 1, 0}, 3, 0.2f));
  RendererHeld<KezSceneObject> root(rendererGroup({light}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  rendererRender(renderer, 4, 4);
  // One light, not four: the scene's lights replace the defaults and are not added to them.
  ASSERT_EQ(KezListGetCount_KezSceneObject(r->pointLights), 1u);
  // The brightness of 0.5 identifies the entry as the light made above. List positions start at 1.
  EXPECT_FLOAT_EQ(KezSceneObject_getLightBrightness(KezListGetValue_KezSceneObject(r->pointLights, 1)), 0.5f);
}

// A fisheye camera draws what is in front of it at the frame's centre.
TEST_F(SceneRenderer, FisheyeCameraDrawsAheadAtTheCentre) {
  RendererHeld<KezSceneObject> camera(
      KezSceneObject_makeFisheyeCamera(KezText_make("fish"), rendererTransform({0, 0, 1}), 180, 1, 0.5));
  RendererHeld<KezSceneObject> quad(rendererQuad(green, rendererTransform({0, 0, -1}, {}, {0.5f, 0.5f, 1})));
  // The camera is part of the scene. No name has been set on this renderer, so the search takes it
  // as the first camera found.
  RendererHeld<KezSceneObject> root(rendererGroup({camera, quad}));
  KezSceneRenderer_setRootSceneObject(renderer, root);
  auto pixels = rendererRender(renderer, 32, 32);
  expectPixel(pixels, 32, 16, 16, {0, 255, 0, 255});
  // The quad is too small to reach the corner, so a picture filled by mistake would fail here.
  expectPixel(pixels, 32, 1, 1, {0, 0, 0, 0});
}

// Real-size objects take their size from their "texture" image: without one nothing is drawn;
// with one the image covers its own number of pixels.
TEST_F(SceneRenderer, RealSizeObjectsAreDrawnPixelForPixel) {
  RendererHeld<KezSceneObject> plain(rendererQuad(red, rendererTransform({0, 0, -0.5f}, {}, {2, 2, 1})));
  KezSceneObject_setRealSize(plain, true);
  KezSceneRenderer_setRootSceneObject(renderer, plain);
  auto nothing = rendererRender(renderer, 32, 32);
  ASSERT_FALSE(nothing.empty());
  // The quad has a colour but no image, hence no pixel size to take, and its scale of 2 must not
  // be used instead.
  for (uint8_t b : nothing) ASSERT_EQ(b, 0);

  // Allocated with malloc because the image gets a callback that calls free on it. From then on
  // the image owns the buffer, and the test must not free it.
  auto *bytes = (uint8_t *)malloc(6 * 4 * 4);
  // 24 opaque green pixels in BGRA order. Full alpha matters, because the count below goes by
  // alpha.
  for (int i = 0; i < 24; ++i) bytes[4 * i] = 0, bytes[4 * i + 1] = 255, bytes[4 * i + 2] = 0, bytes[4 * i + 3] = 255;
  KezImage image = KezImage_makeFromBuffer(bytes, GL_BGRA, 6, 4, KezImageColorDepth_8, [](void *p) { free(p); });
  ASSERT_NE(image, nullptr);
  RendererHeld<KezSceneObject> sized(KezSceneObject_makeMesh(KezMesh_makeQuad(), KezShader_makeUnlitImageShader(image, 1),
                                                             rendererTransform({0, 0, -0.5f}, {}, {2, 2, 1})));
  KezSceneObject_setRealSize(sized, true);
  KezSceneRenderer_setRootSceneObject(renderer, sized);
  auto pixels = rendererRender(renderer, 32, 32);
  int lit = 0;
  for (size_t i = 3; i < pixels.size(); i += 4) lit += pixels[i] > 128;
  // Exactly 6 × 4 pixels, the size of the image. The scale of 2 in the transform and the distance
  // from the camera must leave no trace in the count.
  EXPECT_EQ(lit, 24);
}

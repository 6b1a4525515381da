// Layers in a program that links no rendering library: drop shadows fall back to the image layer
// alone, and text objects without a shader have no rectangle.
#include <gtest/gtest.h>

#include <cmath>

#include "KezGlTestSupport.h"
#include "KezHeap.h"
#include "KezLayer.h"
#include "KezList_KezSceneObject.h"

namespace {

// GoogleTest runs this SetUp before the first test, so the surfaceless call is made before a test
// touches an image or a layer.
class SceneNoLibraryEnvironment : public testing::Environment {
 public:
  void SetUp() override { KezGlTest_useSurfaceless(); }
};
// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
testing::Environment *const sceneNoLibraryEnvironment =
    testing::AddGlobalTestEnvironment(new SceneNoLibraryEnvironment);

// Stands in as the release callback for texture name 1, which this test never creates, so there is
// nothing to free.
void keepTexture(KezImage) {}

}  // namespace

TEST(SceneLayersWithoutLibrary, ShadowFallsBackToTheImageLayer) {
  KezImage image = KezImage_makeClientOwned(1, GL_RGBA8, 40, 20, keepTexture, nullptr);
  KezRetain(image);
  KezText name = KezText_make("alone");
  KezRetain(name);
  KezLogCapture log;
  KezLayer layer = KezLayer_makeWithShadow(name, image, KezPoint2d_make(0.5f, 0), 0, 2, 1, KezColor{0, 0, 0, 1}, 1, 0,
                                           0.1);
  KezRetain(layer);
  ASSERT_EQ(KezSceneObject_getType(layer), KezSceneObjectSubType_Mesh);
  EXPECT_STREQ(KezSceneObject_getName(layer), "alone");
  EXPECT_FLOAT_EQ(KezSceneObject_getTranslation(layer).x, 0.5f);
  // The very same image pointer must come back: the fallback layer samples the original image, not
  // a blurred or copied one.
  EXPECT_EQ(KezShader_getUniform_KezImage(KezSceneObject_getShader(layer), "texture"), image);
  EXPECT_TRUE(log.contains("Error:"));
  KezRelease(layer);
  KezRelease(name);
  KezRelease(image);
}

TEST(SceneLayersWithoutLibrary, TextWithoutLayoutHasNoRectangle) {
  KezText text = KezText_make("words");
  KezRetain(text);
  KezLayer textObject = KezSceneObject_makeText(text, KezFont_makeDefault(), true, INFINITY);
  KezLayer group = KezLayer_makeGroup2(textObject, KezLayer_makeColor(nullptr, KezColor{1, 1, 1, 1},
                                                                      KezPoint2d_make(2, 0), 0, 1, 1),
                                       KezTransform2d_makeIdentity());
  KezRetain(group);
  // A NaN centre is how a missing rectangle is reported.
  EXPECT_TRUE(std::isnan(KezLayer_getBoundingRectangle(textObject, 640, 480, 1).center.x));
  KezRectangle r = KezLayer_getBoundingRectangle(group, 640, 480, 1);
  // Only the colour layer counts: centre 2 and width 1 come from it, and the text's NaN must not
  // spread into the group.
  EXPECT_FLOAT_EQ(r.center.x, 2);
  EXPECT_FLOAT_EQ(r.size.x, 1);
  KezRelease(group);
  KezRelease(text);
}

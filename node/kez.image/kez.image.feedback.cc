// kez.image.feedback
#include "kez.image/kez.image.feedback.h"

#include <cmath>
#include <cstdint>

#include "KezColor.h"
#include "KezHeap.h"
#include "KezLayer.h"
#include "KezList_KezLayer.h"
#include "KezMultisample.h"
#include "KezNodeInstance.h"
#include "KezPoint2d.h"
#include "KezSceneRenderer.h"
#include "KezText.h"

namespace {

// Blends an image with the node's last output by drawing both as layers of one scene. Init makes
// the instance and retains its renderer; each event builds one group from the new image and one
// from the previous output, renders them under a common root and keeps the result for the next
// event; fini releases what the instance holds. Each event therefore depends on the one before it:
// one that ends with a null result clears the history, and the next starts without a trail.
struct FeedbackInstance {
  KezSceneRenderer renderer;  // retained
  KezImage previousImage;     // retained, or NULL before the first render
};

// A layer list holding one layer showing `image` (or a 1 × 1 transparent image when there is
// none), centred, `2 × image width / outputWidth` units wide.
KezList_KezLayer makeLayerList(const char *name, KezImage image, KezInteger outputWidth, double alpha,
                               KezLayer *layerOut) {
  KezImage transparent = image ? nullptr : KezImage_makeColorImage(KezColor_makeWithRGBA(0, 0, 0, 0), 1, 1);
  if (!image) image = transparent;
  // The output is 2 units wide, so a 960-pixel image in a 1920-pixel output becomes 2 * 960 / 1920
  // = 1 unit wide, half the width.
  const double size = image ? 2. * (double)image->pixelsWide / (double)outputWidth : 0;
  KezLayer layer = KezLayer_make(KezText_make(name), image, KezPoint2d_make(0, 0), 0, size, 0, alpha);
  if (!layer && transparent) {
    // Nothing holds the transparent image if the layer could not be made.
    KezRetain(transparent);
    KezRelease(transparent);
  }
  KezList_KezLayer list = KezListCreate_KezLayer();
  KezListAppendValue_KezLayer(list, layer);
  if (layerOut) *layerOut = layer;
  return list;
}

}  // namespace

extern "C" {

const char *kez_image_feedback__moduleDetails =
    "{\"title\": \"Blend Image with Feedback\", \"keywords\": [\"combine\", \"mix\", \"fade\", \"merge\", \"layer\", "
    "\"composite\", \"feedback\"], \"version\": \"1.1.0\", \"dependencies\": [\"KezLayer\", \"KezSceneRenderer\"], "
    "\"node\": {\"exampleCompositions\": [\"LeaveTrails.kez\"]}}";

void *kez_image_feedback__nodeInstanceInit(void) {
  FeedbackInstance *instance = KEZ_NODE_MAKE_INSTANCE(FeedbackInstance, "instance");
  if (!instance) return nullptr;
  instance->renderer = KezSceneRenderer_make(1);
  KezRetain(instance->renderer);
  return instance;
}

// A null image alone does not stop the node: the previous output is then blended with a
// transparent pixel, so the trail is still redrawn.
void kez_image_feedback__nodeInstanceEvent(void **instance, KezImage image, KezTransform2d imageTransform,
                                           KezTransform2d feedbackTransform, KezReal feedbackOpacity,
                                           KezBlendMode feedbackBlendMode, KezBoolean pixelAligned,
                                           KezBoolean imageInForeground, KezInteger width, KezInteger height,
                                           KezImageColorDepth colorDepth, KezImage *feedbackImage) {
  FeedbackInstance *context = kezNodeInstance<FeedbackInstance>(instance);
  if (!context) return;
  KezImage previous = context->previousImage;
  if (!image && !previous) {
    *feedbackImage = nullptr;
    return;
  }
  KezImage sizeSource = image ? image : previous;
  // A width or height of 0 takes that side from the source image: 0 and 720 with a 1920 × 1080
  // image give 1920 × 720.
  const KezInteger W = width ? width : (KezInteger)sizeSource->pixelsWide;
  const KezInteger H = height ? height : (KezInteger)sizeSource->pixelsHigh;

  KezImage result = nullptr;
  // Sizes are passed on as 32-bit pixel counts: a size that is not positive or does not fit
  // cannot be rendered (rather than wrapping around), which counts as a failed render.
  if (W <= 0 || H <= 0 || W > (KezInteger)UINT32_MAX || H > (KezInteger)UINT32_MAX) {
    KEZ_LOG("Error: Can't blend an image of %lldx%lld pixels.", W, H);
  } else {
    KezList_KezLayer newImageList = makeLayerList("New Image", image, W, 1, nullptr);
    KezLayer feedbackLayer = nullptr;
    // A previous output that is also W pixels wide becomes exactly 2 units wide, so it covers the
    // whole view before the placement moves it.
    KezList_KezLayer feedbackList = makeLayerList("Feedback Image", previous, W,
                                                  kez_image_feedback__feedbackAlpha(feedbackOpacity), &feedbackLayer);
    KezSceneObject_setBlendMode(feedbackLayer, feedbackBlendMode);
    const KezTransform2d placement = kez_image_feedback__feedbackPlacement(feedbackTransform, pixelAligned, W);

    // The group added second is drawn in front.
    KezList_KezLayer groups = KezListCreate_KezLayer();
    KezLayer newImageGroup = KezLayer_makeGroup(newImageList, imageTransform);
    KezLayer feedbackGroup = KezLayer_makeGroup(feedbackList, placement);
    if (imageInForeground) {
      KezListAppendValue_KezLayer(groups, feedbackGroup);
      KezListAppendValue_KezLayer(groups, newImageGroup);
    } else {
      KezListAppendValue_KezLayer(groups, newImageGroup);
      KezListAppendValue_KezLayer(groups, feedbackGroup);
    }
    KezSceneRenderer_setRootSceneObject(context->renderer,
                                        KezLayer_makeGroup(groups, KezTransform2d_makeIdentity()));
    // Must come before the render, since W and H can differ from those of the last event.
    KezSceneRenderer_regenerateProjectionMatrix(context->renderer, (unsigned int)W, (unsigned int)H);
    KezSceneRenderer_renderToImage(context->renderer, &result, colorDepth, KezMultisample_Off, nullptr, false);

    // The groups hold their own lists of the layers; these lists are held by nothing else.
    for (KezList_KezLayer list : {newImageList, feedbackList, groups}) {
      // Only a release that brings the count back to zero frees an object, so a list that nobody
      // holds is retained first.
      KezRetain(list);
      KezRelease(list);
    }
  }

  *feedbackImage = result;
  // The instance's own reference keeps this output alive until the next event draws it as
  // feedback.
  if (result) KezRetain(result);
  // The previous output was an input of the render above, so it can be let go only now.
  if (previous) KezRelease(previous);
  context->previousImage = result;
}

void kez_image_feedback__nodeInstanceFini(void **instance) {
  FeedbackInstance *context = kezNodeInstance<FeedbackInstance>(instance);
  if (!context) return;
  KezRelease(context->renderer);
  context->renderer = nullptr;
  if (context->previousImage) KezRelease(context->previousImage);
  context->previousImage = nullptr;
}

}  // extern "C"

// The curve lifts middle values: 0.5 gives 1 - 0.125 = 0.875, and 0.9 gives 0.999, while 0 and 1
// stay as they are. Nothing is clamped, so 1.5 gives 1.125.
double kez_image_feedback__feedbackAlpha(double feedbackOpacity) {
  const double remaining = 1. - feedbackOpacity;
  return 1. - remaining * remaining * remaining;
}

KezTransform2d kez_image_feedback__feedbackPlacement(KezTransform2d feedbackTransform, bool pixelAligned,
                                                     KezInteger outputWidth) {
  if (!pixelAligned) return feedbackTransform;
  // One pixel in units: 2 / 1000 = 0.002 for an output 1000 pixels wide, where a translation of
  // 0.005 / 2 = 0.0025 snaps to 0.002. The width must not be 0; the event function checks that
  // before it calls.
  const float pixel = (float)(2. / (double)outputWidth);
  return KezTransform2d_make(KezPoint2d_snap(feedbackTransform.translation, KezPoint2d_make(0, 0),
                                             KezPoint2d_make(pixel, pixel)),
                             KezReal_snap(feedbackTransform.rotation, 0, M_PI / 2), KezPoint2d_make(1, 1));
}

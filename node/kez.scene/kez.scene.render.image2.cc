// kez.scene.render.image2
#include "kez.scene/kez.scene.render.image2.h"

#include <cstdint>

#include "KezHeap.h"
#include "KezNodeInstance.h"
#include "KezSceneObject.h"
#include "KezSceneRenderer.h"
#include "KezTransform.h"

namespace {
// Keeps one renderer per node instance and reuses it for every event. An event first gives it the
// scene and the camera name, then checks the size, and only for a usable size sets the projection
// and renders both images. Init has to come before the first event, and fini gives up the
// reference that init took.
struct RenderImageInstance {
  KezSceneRenderer renderer;  // retained
};
}  // namespace

extern "C" {

const char *kez_scene_render_image2__moduleDetails =
    "{\"title\": \"Render Scene to Image\", \"keywords\": [\"draw\", \"graphics\", \"3D\", \"object\", \"opengl\", "
    "\"scenegraph\", \"convert\"], \"version\": \"2.0.0\", \"dependencies\": [\"KezSceneRenderer\"], "
    "\"node\": {\"exampleCompositions\": [\"RenderSceneToImage.kez\"]}}";

void *kez_scene_render_image2__nodeInstanceInit(void) {
  RenderImageInstance *instance = KEZ_NODE_MAKE_INSTANCE(RenderImageInstance, "context");
  if (!instance) return nullptr;
  instance->renderer = KezSceneRenderer_make(1);
  KezRetain(instance->renderer);
  return instance;
}

void kez_scene_render_image2__nodeInstanceEvent(void **instance, KezList_KezSceneObject objects, KezInteger width,
                                                KezInteger height, KezImageColorDepth colorDepth,
                                                KezMultisample multisampling, KezText cameraName, KezImage *image,
                                                KezImage *depthImage) {
  RenderImageInstance *context = kezNodeInstance<RenderImageInstance>(instance);
  if (!context) return;
  // The renderer takes a single root, so the list is wrapped in a group; the identity transform
  // leaves the objects where their own transforms put them.
  KezSceneRenderer_setRootSceneObject(context->renderer,
                                      KezSceneObject_makeGroup(objects, KezTransform_makeIdentity()));
  KezSceneRenderer_setCameraName(context->renderer, cameraName, true);

  // Sizes are passed on as 32-bit pixel counts; a size that is not positive or does not fit
  // would otherwise wrap around (-1 to 4294967295, 2^32 + 64 to 64).
  if (width <= 0 || height <= 0 || width > (KezInteger)UINT32_MAX || height > (KezInteger)UINT32_MAX) {
    // A size of 0 gives null images without a message, while a negative or oversized one is
    // logged: 0x600 is silent, -1x600 is not.
    if (width < 0 || height < 0 || width > (KezInteger)UINT32_MAX || height > (KezInteger)UINT32_MAX)
      KEZ_LOG("Error: Can't render a scene of %lldx%lld pixels.", width, height);
    *image = nullptr;
    *depthImage = nullptr;
    return;
  }
  // The casts lose nothing after the range check above. The projection is set before rendering
  // because it depends on this event's size.
  KezSceneRenderer_regenerateProjectionMatrix(context->renderer, (unsigned int)width, (unsigned int)height);
  KezSceneRenderer_renderToImage(context->renderer, image, colorDepth, multisampling, depthImage, true);
}

void kez_scene_render_image2__nodeInstanceFini(void **instance) {
  RenderImageInstance *context = kezNodeInstance<RenderImageInstance>(instance);
  if (!context) return;
  KezRelease(context->renderer);
  context->renderer = nullptr;
}

}  // extern "C"

#pragma once
// kez.scene.render.image2: renders a list of scene objects into a colour image and an inverted
// depth image of the given size in pixels.
#include "KezImage.h"
#include "KezImageColorDepth.h"
#include "KezInteger.h"
#include "KezList_KezSceneObject.h"
#include "KezMultisample.h"
#include "KezText.h"

extern "C" {
extern const char *kez_scene_render_image2__moduleDetails;
void *kez_scene_render_image2__nodeInstanceInit(void);
/// A width or height of 0 or less, or beyond what a render target can have, gives NULL images.
void kez_scene_render_image2__nodeInstanceEvent(void **instance, KezList_KezSceneObject objects, KezInteger width,
                                                KezInteger height, KezImageColorDepth colorDepth,
                                                KezMultisample multisampling, KezText cameraName, KezImage *image,
                                                KezImage *depthImage);
void kez_scene_render_image2__nodeInstanceFini(void **instance);
}

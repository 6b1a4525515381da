// kez.image.render.window2: shows the composition's image in an output window.
//
// The instance opens the window at init and closes it at fini. Each event puts the new image into
// the quad's shader, applies the window settings that came with the event and asks for a redraw;
// the window's layer calls back (on its draw queue) for a surface, into which the instance's scene
// renderer draws the quad. When the image has just the frame's size, the window's layer is lent the
// image's own texture instead (held until the layer has drawn it), which saves a full-frame copy.
// A semaphore serialises the use of the renderer and the quad between the
// events and the callbacks.
#include <math.h>
#include <stdlib.h>

#include "KezDispatch.h"
#include "KezHeap.h"
#include "KezGlContext.h"
#include "KezImage.h"
#include "KezIoSurface.h"
#include "KezList_KezWindowProperty.h"
#include "KezMesh.h"
#include "KezRenderedLayers.h"
#include "KezSceneObject.h"
#include "KezSceneRenderer.h"
#include "KezShader.h"
#include "KezTransform.h"
#include "KezWindow.h"
#include "KezWindowDescription.h"

namespace {

struct RenderWindowContext {
  KezWindowOpenGl window;
  KezSceneRenderer renderer;  ///< made for the window's backing scale factor
  bool aspectRatioOverridden;
  KezDispatchSemaphore semaphore;
  KezSceneObject quad;  ///< the renderer's root: the unit quad with the unlit image shader
  bool closed;          ///< set by the close's completion; callbacks then do nothing
  KezImage image;       ///< the quad's image, retained
  unsigned int pixelsWide, pixelsHigh;  ///< the last resize's size
};

RenderWindowContext *contextOf(void *userData) { return static_cast<RenderWindowContext *>(userData); }

void releaseLentImage(void *image) { KezImage_release(static_cast<KezImage>(image)); }

/// A surface that lends the image's texture to the window, when the quad would draw the image
/// one texel per pixel (a 2D image of the frame's size); NULL otherwise.
void *lendImage(RenderWindowContext *c) {
  KezImage image = c->image;
  if (!image || image->glTextureTarget != GL_TEXTURE_2D || !image->glTextureName || !c->pixelsWide ||
      !c->pixelsHigh || c->pixelsWide > 65535 || c->pixelsHigh > 65535 || image->pixelsWide != c->pixelsWide ||
      image->pixelsHigh != c->pixelsHigh)
    return nullptr;
  void *surface = nullptr;
  KezImage_retain(image);
  KezGlContext_perform([&](KezGlContextObj context) {
    surface = KezIoSurfacePool_useTexture(context, image->glTextureName, GL_TEXTURE_2D, (unsigned short)c->pixelsWide,
                                          (unsigned short)c->pixelsHigh, releaseLentImage, image);
  });
  if (!surface) KezImage_release(image);
  return surface;
}

void lock(RenderWindowContext *c) { KezDispatchSemaphore_wait(c->semaphore, KEZ_DISPATCH_TIME_FOREVER); }
void unlock(RenderWindowContext *c) { KezDispatchSemaphore_signal(c->semaphore); }

/// The image's size in points: a scale factor that is not a positive number counts as 1, and the
/// quotient is kept within what an unsigned 32-bit integer holds.
unsigned int pointsOf(unsigned long pixels, float scaleFactor) {
  if (!(scaleFactor > 0) || !isfinite(scaleFactor)) scaleFactor = 1;
  float points = (float)pixels / scaleFactor;
  if (!(points > 0)) return 0;
  if (points >= 4294967295.f) return 4294967295u;
  return (unsigned int)points;
}

}  // namespace

extern "C" {

const char *kez_image_render_window2__moduleDetails =
    "{\"title\": \"Render Image to Window\", \"keywords\": [\"draw\", \"graphics\", \"display\", \"view\", "
    "\"screen\", \"full screen\", \"fullscreen\"], \"version\": \"4.0.0\", \"dependencies\": "
    "[\"KezSceneRenderer\", \"KezWindow\"], \"node\": {\"exampleCompositions\": [\"ShowImageInWindow.kez\"]}}";

void kez_image_render_window_init(void *userData, float backingScaleFactor) {
  // No other callback or event can use the instance yet: no semaphore.
  RenderWindowContext *c = contextOf(userData);
  c->renderer = KezSceneRenderer_make(backingScaleFactor);
  KezRetain(c->renderer);
  c->quad = KezSceneObject_makeMesh(KezMesh_makeQuadWithoutNormals(), KezShader_makeUnlitImageShader(nullptr, 1),
                                    KezTransform_makeIdentity());
  KezSceneObject_retain(c->quad);
  KezSceneRenderer_setRootSceneObject(c->renderer, c->quad);
}

void kez_image_render_window_updateBacking(void *userData, float backingScaleFactor) {
  RenderWindowContext *c = contextOf(userData);
  lock(c);
  if (!c->closed) {
    KezRelease(c->renderer);
    c->renderer = KezSceneRenderer_make(backingScaleFactor);
    KezRetain(c->renderer);
    KezSceneRenderer_setRootSceneObject(c->renderer, c->quad);
  }
  unlock(c);
}

void kez_image_render_window_resize(void *userData, unsigned int pixelsWide, unsigned int pixelsHigh) {
  RenderWindowContext *c = contextOf(userData);
  lock(c);
  if (!c->closed) {
    KezSceneRenderer_regenerateProjectionMatrix(c->renderer, pixelsWide, pixelsHigh);
    c->pixelsWide = pixelsWide;
    c->pixelsHigh = pixelsHigh;
  }
  unlock(c);
}

void *kez_image_render_window_draw(void *userData) {
  RenderWindowContext *c = contextOf(userData);
  void *surface = nullptr;
  lock(c);
  if (!c->closed && c->renderer) {
    surface = lendImage(c);
    if (!surface)
      surface = KezSceneRenderer_renderToIOSurface(c->renderer, KezImageColorDepth_8, KezMultisample_Off, false);
  }
  unlock(c);
  return surface;
}

void *kez_image_render_window2__nodeInstanceInit(void) {
  auto *c = static_cast<RenderWindowContext *>(calloc(1, sizeof(RenderWindowContext)));
  KezRegisterF(c, free, __FILE__, __LINE__, __func__, "context");
  c->semaphore = KezDispatchSemaphore_create(1);
  c->window = KezWindowOpenGl_make(kez_image_render_window_init, kez_image_render_window_updateBacking,
                                   kez_image_render_window_resize, kez_image_render_window_draw, c);
  KezRetain(c->window);
  c->aspectRatioOverridden = false;
  return c;
}

void kez_image_render_window2__nodeInstanceTriggerStart(void **instance, void (*updatedWindow)(KezRenderedLayers)) {
  KezWindowOpenGl_enableTriggers(contextOf(*instance)->window, updatedWindow);
}

void kez_image_render_window2__nodeInstanceEvent(void **instance, KezImage image, KezWindowDescription setWindowDescription,
                                                 bool setWindowDescriptionEvent, void (*)(KezRenderedLayers)) {
  RenderWindowContext *c = contextOf(*instance);
  if (setWindowDescriptionEvent) {
    KezList_KezWindowProperty properties = KezWindowDescription_getWindowProperties(setWindowDescription);
    uint64_t count = KezListGetCount_KezWindowProperty(properties);
    for (uint64_t i = 1; i <= count; ++i) {
      KezWindowPropertyType type = KezListGetValue_KezWindowProperty(properties, i).type;
      if (type == KezWindowProperty_Size || type == KezWindowProperty_AspectRatio)
        c->aspectRatioOverridden = true;
      else if (type == KezWindowProperty_AspectRatioReset)
        c->aspectRatioOverridden = false;
    }
    KezWindowOpenGl_setProperties(c->window, properties);
  }

  lock(c);
  if (c->quad) {
    KezShader_setUniform_KezImage(KezSceneObject_getShader(c->quad), "texture", image);
    if (image) KezImage_retain(image);
    if (c->image) KezImage_release(c->image);
    c->image = image;
    if (image && image->pixelsWide && image->pixelsHigh) {
      // One unit wide before scaling: the full width of the view, in the image's proportions.
      KezSceneObject_setScale(c->quad, KezPoint3d_make(2, 2.f * (float)image->pixelsHigh / (float)image->pixelsWide, 1));
      if (!c->aspectRatioOverridden)
        KezWindowOpenGl_setAspectRatio(c->window, pointsOf(image->pixelsWide, image->scaleFactor),
                                       pointsOf(image->pixelsHigh, image->scaleFactor));
    }
    if (c->renderer) KezSceneRenderer_setRootSceneObject(c->renderer, c->quad);
  }
  unlock(c);

  KezWindowOpenGl_redraw(c->window);
}

void kez_image_render_window2__nodeInstanceTriggerStop(void **instance) {
  KezWindowOpenGl_disableTriggers(contextOf(*instance)->window);
}

void kez_image_render_window2__nodeInstanceFini(void **instance) {
  RenderWindowContext *c = contextOf(*instance);
  KezRetain(c);
  KezWindowOpenGl window = c->window;
  KezWindowOpenGl_close(window, [c] {
    // A draw callback under way finishes before the renderer and the quad go.
    lock(c);
    c->closed = true;
    KezRelease(c->renderer);
    c->renderer = nullptr;
    KezSceneObject_release(c->quad);
    c->quad = nullptr;
    if (c->image) KezImage_release(c->image);
    c->image = nullptr;
    unlock(c);
    KezDispatchSemaphore_release(c->semaphore);
    c->semaphore = nullptr;
    KezRelease(c);
  });
  KezRelease(window);
}

}  // extern "C"

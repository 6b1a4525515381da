// kez.image.render.window2: shows the composition's image in an output window.
//
// The instance opens the window at init and closes it at fini. Each event hands the new image to
// the quad shader, applies the window settings that came with the event and asks for a redraw; the
// window's layer calls back (on its draw queue) for a surface, into which the shader is drawn at
// the size of the last resize. A semaphore serialises the use of the shader and the size between
// the events and the callbacks.
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "KezDispatch.h"
#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezImage.h"
#include "KezImageRenderer.h"
#include "KezList_KezWindowProperty.h"
#include "KezRenderedLayers.h"
#include "KezShader.h"
#include "KezWindow.h"
#include "KezWindowDescription.h"

namespace {

struct RenderWindowContext {
  KezWindowOpenGl window;
  KezShader shader;  ///< the unlit image shader, holding the image in its "texture" uniform
  float backingScaleFactor;
  bool aspectRatioOverridden;
  KezDispatchSemaphore semaphore;
  unsigned int pixelsWide, pixelsHigh;  ///< of the last resize
  bool closed;                          ///< set by the close's completion; callbacks then do nothing
};

RenderWindowContext *contextOf(void *userData) { return static_cast<RenderWindowContext *>(userData); }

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
  RenderWindowContext *c = contextOf(userData);
  c->backingScaleFactor = backingScaleFactor;
  c->shader = KezShader_makeUnlitImageShader(nullptr, 1);
  KezShader_retain(c->shader);
}

void kez_image_render_window_updateBacking(void *userData, float backingScaleFactor) {
  RenderWindowContext *c = contextOf(userData);
  lock(c);
  c->backingScaleFactor = backingScaleFactor;
  unlock(c);
}

void kez_image_render_window_resize(void *userData, unsigned int pixelsWide, unsigned int pixelsHigh) {
  RenderWindowContext *c = contextOf(userData);
  lock(c);
  c->pixelsWide = pixelsWide;
  c->pixelsHigh = pixelsHigh;
  unlock(c);
}

void *kez_image_render_window_draw(void *userData) {
  RenderWindowContext *c = contextOf(userData);
  void *item = nullptr;
  lock(c);
  unsigned int w = c->pixelsWide, h = c->pixelsHigh;
  if (!c->closed && c->shader && w && h && w <= 65535 && h <= 65535) {
    KezGlContext_perform([&](KezGlContextObj context) {
      GLuint texture = 0;
      item = KezIoSurfacePool_use(context, (unsigned short)w, (unsigned short)h, &texture);
      if (!item) return;
      if (!texture || !KezImageRenderer_draw_internal(c->shader, w, h, KezImageColorDepth_8, false, true, texture,
                                                      nullptr)) {
        KezIoSurfacePool_disuse(item, false);
        item = nullptr;
      }
    });
  }
  unlock(c);
  return item;
}

void *kez_image_render_window2__nodeInstanceInit(void) {
  auto *c = static_cast<RenderWindowContext *>(calloc(1, sizeof(RenderWindowContext)));
  KezRegisterF(c, free, __FILE__, __LINE__, __func__, "context");
  c->semaphore = KezDispatchSemaphore_create(1);
  c->backingScaleFactor = 1;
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
  if (c->shader) KezShader_setUniform_KezImage(c->shader, "texture", image);
  if (image && image->pixelsWide && image->pixelsHigh && !c->aspectRatioOverridden)
    KezWindowOpenGl_setAspectRatio(c->window, pointsOf(image->pixelsWide, image->scaleFactor),
                                   pointsOf(image->pixelsHigh, image->scaleFactor));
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
    // A draw callback under way finishes before the shader goes.
    lock(c);
    c->closed = true;
    KezShader_release(c->shader);
    c->shader = nullptr;
    unlock(c);
    KezDispatchSemaphore_release(c->semaphore);
    c->semaphore = nullptr;
    KezRelease(c);
  });
  KezRelease(window);
}

}  // extern "C"

/*
 * Renders a scene-object tree into pooled textures, either as images or as an IOSurface, using one
 * renderer's framebuffers, camera and viewport. A caller sets a root object and a viewport size; a
 * render then enters the GL context, reads that size and passes through
 * KezSceneRenderer_renderInternal, which checks limits and memory, takes textures, draws and
 * resolves multisampling. The scenegraph mutex guards the root, camera and viewport against
 * setters on other threads. Code that needs both the GL context and this mutex enters the context
 * first, and the mutex is not recursive, so nothing called under it may lock it again.
 */
#include "KezSceneRenderer.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "KezGlPool.h"
#include "KezHeap.h"
#include "KezPlatformPreferences.h"
#include "KezSceneRendererInternal.h"

extern "C" {
const char *KezSceneRenderer__moduleDetails =
    "{\"title\":\"KezSceneRenderer\",\"dependencies\":[\"KezSceneObject\",\"KezImage\",\"KezMesh\",\"KezShader\","
    "\"KezGlContext\",\"KezGlPool\",\"OpenGL.framework\"]}";
}

namespace {

/// A stand-in for the platform's renderer ID: a hash of the GL_RENDERER text.
int rendererId() {
  const GLubyte *name = glGetString(GL_RENDERER);
  if (!name) return 0;
  return (int)(std::hash<std::string>{}(reinterpret_cast<const char *>(name)) & 0x7fffffff);
}

// The size of one multisampled renderbuffer in bytes. A 1920 × 1080 depth buffer with 4 samples at
// 4 bytes counts as 4 * 1920 * 1080 * 4 = 33177600. Storage with zero samples counts as nothing,
// which lets setStorage and destroy report it without a special case.
unsigned long storageBytes(const KezSceneRendererRenderbufferStorage &storage) {
  if (!storage.samples) return 0;
  unsigned bytes = storage.internalFormat == GL_DEPTH_COMPONENT16 ? 2
                   : storage.internalFormat == GL_DEPTH_COMPONENT24 || storage.internalFormat == GL_DEPTH_COMPONENT32 ||
                           storage.internalFormat == GL_DEPTH_COMPONENT32F
                       ? 4
                       : KezGlTexture_getBytesPerPixel(storage.internalFormat, GL_BGRA);
  return (unsigned long)storage.samples * (unsigned long)storage.width * (unsigned long)storage.height * bytes;
}

/// Renderbuffer storage for multisampled renders, given only when it differs from the last.
void setStorage(GLuint renderbuffer, KezSceneRendererRenderbufferStorage &storage, GLsizei samples,
                GLenum internalFormat, GLsizei width, GLsizei height) {
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // Giving storage again makes GL allocate anew, so a run of renders with the same size, format
  // and samples skips it.
  if (storage.samples != samples || storage.internalFormat != internalFormat || storage.width != width ||
      storage.height != height) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    // Accounted with the pools' memory: samples × pixels × bytes per pixel.
    KezGlPool_logVRAMFreed(storageBytes(storage));
    // The old description must be reported as freed before this line overwrites it, and the new
    // one is reported after, which keeps the running total balanced.
    storage = {samples, internalFormat, width, height};
    KezGlPool_logVRAMAllocated(storageBytes(storage));
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

/// The sized colour format that multisampled storage uses for an internal format.
GLenum sizedColorFormat(GLint internalFormat) {
  switch (internalFormat) {
    case GL_RGBA:
      return GL_RGBA8;
    case GL_RGB:
      return GL_RGB8;
    // Other formats pass through unchanged.
    default:
      return (GLenum)internalFormat;
  }
}

/// The sized format of the pool's depth textures, which the multisampled depth storage must
/// match for the resolve blit. Asked of the first depth texture and kept.
GLenum depthStorageFormat(GLuint depthTexture) {
  // The answer is kept for the life of the process, so later calls ignore their argument. It rests
  // on the pool's depth textures all being made with the same GL_DEPTH_COMPONENT request.
  static GLenum format = 0;
  if (format) return format;
  GLint previous = 0, bits = 0, type = 0;
  // The caller's texture binding is saved here and put back after the queries, so asking for the
  // format leaves no trace in the GL state.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, depthTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &bits);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_TYPE, &type);
  glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
  // A reported size of 0, as well as 24, ends in the 24-bit format.
  if (bits <= 16 && bits > 0)
    format = GL_DEPTH_COMPONENT16;
  else if (bits == 32)
    format = type == GL_FLOAT ? GL_DEPTH_COMPONENT32F : GL_DEPTH_COMPONENT32;
  else
    format = GL_DEPTH_COMPONENT24;
  return format;
}

// Width and height are read under one lock, so they belong to the same call of
// KezSceneRenderer_regenerateProjectionMatrix. The lock is released on return, which it must be,
// because renderInternal locks the same mutex.
void getViewport(KezSceneRendererInternal *r, unsigned *width, unsigned *height) {
  std::lock_guard<std::mutex> lock(r->scenegraphSemaphore);
  *width = r->viewportWidth;
  *height = r->viewportHeight;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handle, root, camera and viewport

extern "C" {

KezSceneRenderer KezSceneRenderer_make(float backingScaleFactor) {
  auto *r = new KezSceneRendererInternal;
  // Registers the new renderer with KezSceneRenderer_destroy as its free function; that function
  // ends with the delete matching the `new` above.
  KezRegisterF(r, KezSceneRenderer_destroy, __FILE__, __LINE__, __func__, "sceneRenderer");
  r->glState = KezSceneRenderer_defaultGlState;
  r->camera = KezSceneObject_makeDefaultCamera();
  // The renderer holds its own reference to whichever camera is current. findCameraOrDefault and
  // destroy both release that reference, so it must be taken here as well.
  KezSceneObject_retain(r->camera);
  r->backingScaleFactor = backingScaleFactor;
  // Only names are created here. Storage and attachments follow at the first render, when size,
  // format and sample count are known.
  KezGlContext_perform([&](KezGlContextObj) {
    glGenRenderbuffers(1, &r->multisampledColorRenderbuffer);
    glGenRenderbuffers(1, &r->multisampledDepthRenderbuffer);
    glGenFramebuffers(1, &r->outputFramebuffer);
    glGenFramebuffers(1, &r->resolveFramebuffer);
    r->glContextRendererID = rendererId();
  });
  return r;
}

void KezSceneRenderer_destroy(void *renderer) {
  auto *r = static_cast<KezSceneRendererInternal *>(renderer);
  if (!r) return;
  // The GL context first, then the renderer's lock, as every render takes them.
  KezGlContext_perform([&](KezGlContextObj context) {
    // The guard lives inside the lambda, so the mutex is unlocked before the `delete` below
    // destroys it.
    std::lock_guard<std::mutex> lock(r->scenegraphSemaphore);
    if (r->rootSceneObjectValid) KezSceneObject_release(r->rootSceneObject);
    // The uploaded root has its own reference, separate from the one on the root set by the
    // caller. The render lists, mesh items and light arrays are tied to the uploaded tree, so they
    // are torn down only when there is one, and before that tree is released.
    if (r->uploadedRootSceneObjectValid) {
      KezSceneRenderer_cleanupRenderLists(r);
      KezSceneRenderer_cleanupMeshShaderItems(r, context);
      KezSceneObject_release(r->uploadedRootSceneObject);
      KezRelease(r->pointLights);
      KezRelease(r->spotLights);
    }
    KezSceneRenderer_deleteFreeVertexArrays(r);
    if (r->textShader) KezShader_release(r->textShader);
    if (r->cameraName) KezRelease(r->cameraName);
    KezSceneObject_release(r->camera);
    // Gives back the byte counts that setStorage added, while the storage descriptions still
    // exist.
    KezGlPool_logVRAMFreed(storageBytes(r->colorStorage));
    KezGlPool_logVRAMFreed(storageBytes(r->depthStorage));
    glDeleteRenderbuffers(1, &r->multisampledColorRenderbuffer);
    glDeleteRenderbuffers(1, &r->multisampledDepthRenderbuffer);
    glDeleteFramebuffers(1, &r->outputFramebuffer);
    glDeleteFramebuffers(1, &r->resolveFramebuffer);
  });
  delete r;
}

// Stores the new root and marks it pending; the uploaded root that
// KezSceneRenderer_getRootSceneObject returns is not touched here. The separate valid flag lets a
// NULL root that was set be told apart from no root at all.
void KezSceneRenderer_setRootSceneObject(KezSceneRenderer renderer, KezSceneObject rootSceneObject) {
  if (!renderer) return;
  KezSceneObject previous = nullptr;
  bool hadPrevious = false;
  // Retained before the old root is released, so setting the same object again cannot drop its
  // last reference in between.
  KezSceneObject_retain(rootSceneObject);
  {
    std::lock_guard<std::mutex> lock(renderer->scenegraphSemaphore);
    hadPrevious = renderer->rootSceneObjectValid;
    previous = renderer->rootSceneObject;
    renderer->rootSceneObject = rootSceneObject;
    renderer->rootSceneObjectValid = true;
    renderer->rootSceneObjectPending = true;
  }
  // Released outside the lock: a last release may free meshes and shaders.
  if (hadPrevious) KezSceneObject_release(previous);
}

// Returns the uploaded root, not one that is still pending, and adds no reference. `isValid` may
// be NULL.
KezSceneObject KezSceneRenderer_getRootSceneObject(KezSceneRenderer renderer, bool *isValid) {
  if (!renderer) {
    if (isValid) *isValid = false;
    return nullptr;
  }
  if (isValid) *isValid = renderer->uploadedRootSceneObjectValid;
  return renderer->uploadedRootSceneObject;
}

// Only stores the name and the eye choice; the camera itself is looked up when
// KezSceneRenderer_findCameraOrDefault next runs. The new name is retained before the swap and the
// old one released after the lock, in the same order as for the root object.
void KezSceneRenderer_setCameraName(KezSceneRenderer renderer, KezText cameraName, KezBoolean useLeftCamera) {
  if (!renderer) return;
  KezRetain(cameraName);
  KezText previous;
  {
    std::lock_guard<std::mutex> lock(renderer->scenegraphSemaphore);
    previous = renderer->cameraName;
    renderer->cameraName = cameraName;
    renderer->useLeftCamera = useLeftCamera;
  }
  if (previous) KezRelease(previous);
}

// Stores the viewport size that later renders will use for their textures, then picks the camera
// before the projection matrix is made. All of it happens under one lock, so a render sees either
// the old state or the new one, not a mixture.
void KezSceneRenderer_regenerateProjectionMatrix(KezSceneRenderer renderer, unsigned int width, unsigned int height) {
  if (!renderer) return;
  std::lock_guard<std::mutex> lock(renderer->scenegraphSemaphore);
  renderer->viewportWidth = width;
  renderer->viewportHeight = height;
  KezSceneRenderer_findCameraOrDefault(renderer);
  KezSceneRenderer_regenerateProjectionMatrixInternal(renderer);
}

}  // extern "C"

// Chooses the camera from the uploaded tree and keeps a reference to it. It takes no lock itself;
// KezSceneRenderer_regenerateProjectionMatrix calls it with the mutex held.
void KezSceneRenderer_findCameraOrDefault(KezSceneRendererInternal *r) {
  KezSceneObject found = nullptr;
  bool haveCamera = false;
  if (r->uploadedRootSceneObjectValid && r->uploadedRootSceneObject) {
    haveCamera = KezSceneObject_findCamera(r->uploadedRootSceneObject, r->cameraName, &found);
    // When the requested name matches no camera, a second search runs without that name. If no
    // name was requested, the first search has already covered this.
    if (!haveCamera && r->cameraName && r->cameraName[0])
      haveCamera = KezSceneObject_findCamera(r->uploadedRootSceneObject, "", &found);
  }
  KezSceneObject camera = haveCamera && found ? found : KezSceneObject_makeDefaultCamera();
  // The new camera is retained before the old one is released because both may be the same object.
  KezSceneObject_retain(camera);
  KezSceneObject_release(r->camera);
  r->camera = camera;
}

// ---------------------------------------------------------------------------------------------
// Render targets

extern "C" {

// A preference that is set wins, whatever the renderer is. Otherwise the answer is true except for
// two renderer names, which must match in full; a NULL name reads as empty and so gives true.
bool KezSceneRenderer_decideForce2DDepth(bool hasPreference, long preference, const char *rendererName) {
  if (hasPreference) return preference != 0;
  const char *name = rendererName ? rendererName : "";
  return strcmp(name, "NVIDIA GeForce GT 650M OpenGL Engine") != 0 &&
         strcmp(name, "NVIDIA GeForce 9400M OpenGL Engine") != 0;
}

bool KezSceneRenderer_getForce2DDepth(void) {
  static bool force2DDepth = true;
  static std::once_flag once;
  // The decision is made once per process, and callers that arrive meanwhile wait for it. A later
  // change of the preference has no effect until the process restarts.
  std::call_once(once, [] {
    long preference = 0;
    bool hasPreference = KezPlatformPreferences_getInteger("force2DDepth", &preference);
    force2DDepth =
        KezSceneRenderer_decideForce2DDepth(hasPreference, preference, hasPreference ? "" : KezGlContext_getRendererName());
    if (KezIsDebugEnabled()) KEZ_LOG("force2DDepth = %d", force2DDepth ? 1 : 0);
  });
  return force2DDepth;
}

// Estimates the memory for one render: the resolved colour and depth textures, plus `samples`
// copies of both when multisampling. At 1920 × 1080 with 4 + 4 bytes per pixel, n = 16588800; 4
// samples add 66355200, for 82944000 in all. One renderer is charged 2.5 times as much for the
// multisampled part.
uint64_t KezSceneRenderer_getRequiredBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                                           unsigned int depthBytesPerPixel, int samples, const char *rendererName) {
  // 64-bit: a 16384 × 16384 render of 16 bytes per pixel does not fit in 32 bits.
  uint64_t pixels = (uint64_t)width * height;
  uint64_t n = pixels * bytesPerPixel + pixels * depthBytesPerPixel;
  if (samples <= 0) return n;
  float factor = rendererName && !strcmp(rendererName, "Intel HD Graphics 3000") ? 2.5f : 1.f;
  return n + (uint64_t)((float)samples * (float)n * factor);
}

bool KezSceneRenderer_checkMemory(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                                  unsigned int depthBytesPerPixel, int samples, const char *rendererName,
                                  unsigned long availableBytes) {
  uint64_t required =
      KezSceneRenderer_getRequiredBytes(width, height, bytesPerPixel, depthBytesPerPixel, samples, rendererName);
  // An available size of 0 counts as unknown and lets the render go ahead. A requirement exactly
  // equal to the available size also passes.
  if (!availableBytes || required <= availableBytes) return true;
  // The shift by 20 rounds both figures down to whole megabytes, so a near miss can print the same
  // number twice.
  KEZ_LOG("Not enough graphics memory for a %dx%d (%d bytes/pixel * %d sample) render%s.  Requires %lu MB, have %lu MB.",
          (int)width, (int)height, (int)bytesPerPixel, samples > 0 ? samples : 1,
          depthBytesPerPixel ? " with depth buffer" : "", (unsigned long)(required >> 20),
          (unsigned long)(availableBytes >> 20));
  return false;
}

}  // extern "C"

// Must run inside the GL context, with the scenegraph mutex not held, since it locks that itself.
// A non-zero `*outputTexture` is rendered into as it is; zero means a texture is taken from the
// pool and handed to the caller on success. A NULL `outputDepthTexture` asks for a render without
// depth. On failure nothing taken here stays with the caller.
bool KezSceneRenderer_renderInternal(KezSceneRendererInternal *r, KezGlContextObj context, unsigned int width,
                                     unsigned int height, GLuint *outputTexture, GLenum outputTarget,
                                     GLint internalFormat, KezMultisample multisample, GLuint *outputDepthTexture,
                                     bool invertDepth) {
  const bool force2DDepth = KezSceneRenderer_getForce2DDepth();
  if (!width || !height) return false;
  GLint maximumSize = 0;
  glGetIntegerv(outputTarget == GL_TEXTURE_RECTANGLE ? GL_MAX_RECTANGLE_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &maximumSize);
  // The pools take sides as unsigned short, so the limit is capped at 65535 even if GL allows
  // more: a side of 65536 would turn into 0. The same cap is used when the query gives no usable
  // answer.
  if (maximumSize <= 0 || maximumSize > 65535) maximumSize = 65535;
  if (width > (unsigned)maximumSize || height > (unsigned)maximumSize) {
    KEZ_LOG("Error: Can't render a %ux%u scene (the limit is %d pixels per side).", width, height, maximumSize);
    return false;
  }

  // Memory estimate, before anything is allocated.
  const bool withDepth = outputDepthTexture != nullptr;
  unsigned bytesPerPixel = KezGlTexture_getBytesPerPixel((GLenum)internalFormat, GL_BGRA);
  unsigned depthBytesPerPixel = withDepth ? KezGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT) : 0;
  int samples = (int)multisample;
  int supported = KezGlContext_getMaximumSupportedMultisampling(context);
  // The sample count is clamped before the memory check, so the estimate is based on what would be
  // allocated. A request for 8 on a context that supports 4 is checked and rendered with 4.
  if (samples > supported) samples = supported;
  if (samples < 0) samples = 0;
  if (!KezSceneRenderer_checkMemory(width, height, bytesPerPixel, depthBytesPerPixel, samples,
                                    KezGlContext_getRendererName(), KezGlTexture_getMaximumTextureBytes(context)))
    return false;

  const unsigned short w = (unsigned short)width, h = (unsigned short)height;
  // Remembers whether the colour texture came from the pool here. A texture supplied by the
  // caller, such as that of an IOSurface, must not be given to the pool when the render fails.
  bool tookColor = false;
  if (!*outputTexture) {
    *outputTexture = KezGlTexturePool_use(context, 1, outputTarget, (GLenum)internalFormat, w, h, GL_BGRA, nullptr);
    tookColor = *outputTexture != 0;
  }
  GLuint depthTexture = 0;
  if (withDepth && *outputTexture)
    depthTexture = KezGlTexturePool_use(context, 1, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, w, h, GL_DEPTH_COMPONENT, nullptr);
  if (!*outputTexture || (withDepth && !depthTexture)) {
    // Hand back whatever this render took.
    if (tookColor) KezGlTexturePool_disuse(1, outputTarget, (GLenum)internalFormat, w, h, *outputTexture);
    if (tookColor) *outputTexture = 0;
    if (depthTexture) KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, w, h, depthTexture);
    return false;
  }
  // Written only once both textures exist, so a caller's depth variable keeps its old value after
  // a failure.
  if (withDepth) *outputDepthTexture = depthTexture;
  const GLenum depthTarget = force2DDepth ? GL_TEXTURE_2D : outputTarget;

  // Held until the function returns, so setters on other threads wait and the tree, camera and
  // viewport stay put while they are drawn.
  std::lock_guard<std::mutex> lock(r->scenegraphSemaphore);
  r->useDepthBuffer = withDepth;
  glBindFramebuffer(GL_FRAMEBUFFER, r->outputFramebuffer);
  // Every attachment point is set on every render, so no attachment of an earlier render of
  // another kind stays behind.
  if (samples > 1) {
    setStorage(r->multisampledColorRenderbuffer, r->colorStorage, samples, sizedColorFormat(internalFormat), width,
               height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->multisampledColorRenderbuffer);
    if (withDepth) {
      setStorage(r->multisampledDepthRenderbuffer, r->depthStorage, samples, depthStorageFormat(depthTexture), width,
                 height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, r->multisampledDepthRenderbuffer);
    } else {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outputTarget, *outputTexture, 0);
    if (withDepth)
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, depthTexture, 0);
    else
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  }
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);

  // The inverted form maps the near plane to 1 and the far plane to 0. Clear value, range and
  // comparison have to change together: the buffer is cleared to the farthest value, now 0, and a
  // nearer fragment has a greater depth, so GL_GREATER lets it pass.
  if (invertDepth) {
    glClearDepth(0);
    glDepthRange(1, 0);
    glDepthFunc(GL_GREATER);
  } else {
    glClearDepth(1);
    glDepthRange(0, 1);
    glDepthFunc(GL_LESS);
  }
  glViewport(0, 0, (GLsizei)width, (GLsizei)height);
  // Pixels that no object covers stay transparent black. Without a depth attachment, the depth bit
  // of the clear has no effect.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Called with both the GL context and the scenegraph mutex held, and with the output framebuffer
  // bound and cleared.
  KezSceneRenderer_draw(r, context);

  if (samples > 1) {
    // The textures are attached to a second framebuffer, because a blit from a multisampled
    // framebuffer to a single-sampled one is what resolves the samples.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r->resolveFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outputTarget, *outputTexture, 0);
    if (withDepth)
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, depthTexture, 0);
    else
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->outputFramebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    // Source and destination rectangles are the same size, as GL requires when resolving, and
    // GL_NEAREST is the only filter it accepts once the depth bit is included.
    glBlitFramebuffer(0, 0, (GLint)width, (GLint)height, 0, 0, (GLint)width, (GLint)height,
                      GL_COLOR_BUFFER_BIT | (withDepth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
    // The textures are detached because they now pass to the caller, while this framebuffer is
    // kept for the next render.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outputTarget, 0, 0);
    if (withDepth) glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
  } else {
    // Detached for the same reason as in the multisampled case; here the textures were attached to
    // the output framebuffer itself.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, outputTarget, 0, 0);
    if (withDepth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, depthTarget, 0, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The depth convention of the shared context.
  glClearDepth(1);
  glDepthRange(0, 1);
  glDepthFunc(GL_LESS);
  // Sends the queued commands to the GPU, so that the drawing is under way when other contexts
  // come to use the textures.
  glFlush();
  return true;
}

extern "C" {

void KezSceneRenderer_renderToImage(KezSceneRenderer renderer, KezImage *image, KezImageColorDepth imageColorDepth,
                                    KezMultisample multisample, KezImage *depthImage, bool invertDepthImage) {
  // Both results are cleared first, so every early return leaves the caller with NULL and not with
  // an old pointer.
  if (image) *image = nullptr;
  if (depthImage) *depthImage = nullptr;
  if (!renderer || !image) return;
  const GLint internalFormat = (GLint)KezImageColorDepth_getGlInternalFormat(GL_BGRA, imageColorDepth);
  unsigned width = 0, height = 0;
  GLuint texture = 0, depthTexture = 0;
  bool ok = false;
  KezGlContext_perform([&](KezGlContextObj context) {
    // The size is read once and used for the textures, the images and any return to the pool. A
    // viewport change during the render therefore cannot make them disagree.
    getViewport(renderer, &width, &height);
    ok = KezSceneRenderer_renderInternal(renderer, context, width, height, &texture, GL_TEXTURE_2D, internalFormat,
                                         multisample, depthImage ? &depthTexture : nullptr, invertDepthImage);
  });
  // There is nothing to give back here, since renderInternal returns its own textures to the pool
  // when it fails.
  if (!ok) return;
  // The images record the size the textures were made with.
  *image = KezImage_make(texture, (GLuint)internalFormat, width, height);
  // A texture whose image could not be made still belongs to this function, so it goes back to the
  // pool with the same format and size it was taken with.
  if (!*image) KezGlTexturePool_disuse(1, GL_TEXTURE_2D, (GLenum)internalFormat, (unsigned short)width,
                                       (unsigned short)height, texture);
  // The depth image is made independently of the colour image, so one may be NULL while the other
  // is valid.
  if (depthImage) {
    *depthImage = KezImage_make(depthTexture, GL_DEPTH_COMPONENT, width, height);
    if (!*depthImage)
      KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, (unsigned short)width, (unsigned short)height,
                              depthTexture);
  }
}

// Renders into a pooled IOSurface and returns the pool's item for it, or NULL on failure. Depth,
// when asked for, serves only the drawing itself and is not returned.
void *KezSceneRenderer_renderToIOSurface(KezSceneRenderer renderer, KezImageColorDepth imageColorDepth,
                                         KezMultisample multisample, bool includeDepthBuffer) {
  if (!renderer) return nullptr;
  // Surfaces hold 8 bits per channel whatever depth is asked for; multisampled storage must match
  // them for the resolve.
  (void)imageColorDepth;
  const GLint internalFormat = GL_RGBA8;
  void *surface = nullptr;
  KezGlContext_perform([&](KezGlContextObj context) {
    unsigned width = 0, height = 0;
    getViewport(renderer, &width, &height);
    // Checked before the casts to unsigned short below, which would otherwise cut a larger side
    // down to a wrong size.
    if (!width || !height || width > 65535 || height > 65535) return;
    GLuint texture = 0;
    void *item = KezIoSurfacePool_use(context, (unsigned short)width, (unsigned short)height, &texture);
    if (!item) return;
    if (!texture) {
      // A surface without its texture cannot be rendered into.
      KezIoSurfacePool_disuse(item, false);
      return;
    }
    GLuint depthTexture = 0;
    // The surface's own texture is passed in, so renderInternal draws into it and takes no colour
    // texture from the pool. Its target is the rectangle one, which also selects the rectangle
    // size limit.
    if (!KezSceneRenderer_renderInternal(renderer, context, width, height, &texture, GL_TEXTURE_RECTANGLE,
                                         internalFormat, multisample, includeDepthBuffer ? &depthTexture : nullptr,
                                         false)) {
      KezIoSurfacePool_disuse(item, false);
      return;
    }
    // The depth texture has done its work once the drawing is finished, so it returns to the pool
    // at once.
    if (depthTexture)
      KezGlTexturePool_disuse(1, GL_TEXTURE_2D, GL_DEPTH_COMPONENT, (unsigned short)width, (unsigned short)height,
                              depthTexture);
    // Set only after a successful render, so each early return above leaves the result NULL.
    surface = item;
  });
  return surface;
}

}  // extern "C"

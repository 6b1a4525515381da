#pragma once
// The scene renderer's record and the functions its source files share.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "KezColor.h"
#include "KezGlContext.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneRenderer.h"

/// What an upload gives one drawn object.
struct KezSceneRendererInternal_object {
  GLuint vertexArray = 0;
  int isText = 0;                    ///< 1 for a text object with text: drawn at real size
  KezShader overrideShader = nullptr;  ///< retained; used instead of the object's own shader
};

/// One entry of a render list.
struct KezSceneRenderer_TreeRenderState {
  KezSceneObject sceneObject = nullptr;  ///< not retained: the uploaded root holds it
  KezSceneRendererInternal_object *objectRecord = nullptr;  ///< owned by the entry
  float modelviewMatrix[16];
};

/// What the renderer last set in the GL context.
struct KezSceneRendererGlState {
  bool depthMask;
  bool depthTest;
  bool cullFace;
  GLenum cullFaceMode;
  GLenum blendSourceRgb, blendDestinationRgb, blendSourceAlpha, blendDestinationAlpha;
  GLenum blendEquationRgb, blendEquationAlpha;
  bool sampleAlphaToCoverage;
  bool sampleAlphaToOne;
};

/// The shared context's default state, which every draw starts from and restores.
extern const KezSceneRendererGlState KezSceneRenderer_defaultGlState;

/// Storage last given to a renderbuffer, so that frames of the same kind reuse it.
struct KezSceneRendererRenderbufferStorage {
  GLsizei samples = 0;
  GLenum internalFormat = 0;
  GLsizei width = 0, height = 0;
};

struct KezSceneRendererInternal {
  std::mutex scenegraphSemaphore;
  uint32_t viewportWidth = 0;
  uint32_t viewportHeight = 0;
  float backingScaleFactor = 1;
  KezSceneObject rootSceneObject = nullptr;
  bool rootSceneObjectValid = false;
  bool rootSceneObjectPending = false;
  KezSceneObject uploadedRootSceneObject = nullptr;
  bool uploadedRootSceneObjectValid = false;
  KezShader textShader = nullptr;
  std::vector<KezSceneRenderer_TreeRenderState> renderListOpaque;
  std::vector<KezSceneRenderer_TreeRenderState> renderListTransparent;
  bool useDepthBuffer = false;
  std::map<std::pair<KezMesh, KezShader>, GLuint> meshShaderItems;
  std::vector<GLuint> freeVertexArrays;  ///< vertex arrays of earlier uploads, reused
  float projectionMatrix[16] = {};
  float cameraMatrixInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  KezText cameraName = nullptr;
  KezSceneObject camera = nullptr;
  KezBoolean useLeftCamera = true;
  KezColor ambientColor = {1, 1, 1, 1};
  float ambientBrightness = 0;
  KezList_KezSceneObject pointLights = nullptr;
  KezList_KezSceneObject spotLights = nullptr;
  int glContextRendererID = 0;
  KezSceneRendererGlState glState;
  GLuint multisampledColorRenderbuffer = 0;
  GLuint multisampledDepthRenderbuffer = 0;
  GLuint outputFramebuffer = 0;
  GLuint resolveFramebuffer = 0;
  KezSceneRendererRenderbufferStorage colorStorage, depthStorage;
  uint64_t uploadCount = 0;  ///< uploads so far (for tests and diagnostics)
};

// Camera choice and projection (the caller holds the lock).
void KezSceneRenderer_findCameraOrDefault(KezSceneRendererInternal *r);
void KezSceneRenderer_regenerateProjectionMatrixInternal(KezSceneRendererInternal *r);

// The frame step and its parts (inside perform, under the lock).
void KezSceneRenderer_draw(KezSceneRendererInternal *r, KezGlContextObj context);
void KezSceneRenderer_uploadSceneObjects(KezSceneRendererInternal *r, KezGlContextObj context);
bool KezSceneRenderer_uploadSceneObject(KezSceneRendererInternal *r, KezSceneObject object,
                                        KezSceneRendererInternal_object *objectRecord, KezGlContextObj context,
                                        bool cache);
void KezSceneRenderer_drawSceneObjects(KezSceneRendererInternal *r, KezGlContextObj context,
                                       std::vector<KezSceneRenderer_TreeRenderState> &renderList);
void KezSceneRenderer_drawSceneObject(KezSceneObject sceneObject, KezSceneRendererInternal_object *objectRecord,
                                      const float *projectionMatrix, float *modelviewMatrix,
                                      KezSceneRendererInternal *r, KezGlContextObj context);
void KezSceneRenderer_cleanupRenderLists(KezSceneRendererInternal *r);
void KezSceneRenderer_cleanupMeshShaderItems(KezSceneRendererInternal *r, KezGlContextObj context);
/// Deletes the vertex arrays kept for reuse.
void KezSceneRenderer_deleteFreeVertexArrays(KezSceneRendererInternal *r);
/// Sorts the lists by distance from `cameraPosition`: opaque near first, transparent far first.
void KezSceneRenderer_sortRenderLists(KezSceneRendererInternal *r, KezPoint3d cameraPosition);
/// Writes `index` in decimal at `buffer`, then `suffix` with its terminating zero.
void KezSceneRenderer_addUniformSuffix(char *buffer, int index, const char *suffix);

/// The render itself (inside perform): W × H pixels into `*outputTexture` (0: one from the pool,
/// of `outputTarget`), with a depth texture from the pool when `outputDepthTexture` is given.
/// False, with nothing left allocated, when the render could not be made.
bool KezSceneRenderer_renderInternal(KezSceneRendererInternal *r, KezGlContextObj context, unsigned int width,
                                     unsigned int height, GLuint *outputTexture, GLenum outputTarget,
                                     GLint internalFormat, KezMultisample multisample, GLuint *outputDepthTexture,
                                     bool invertDepth);

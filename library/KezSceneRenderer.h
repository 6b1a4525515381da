#pragma once
/**
 * KezSceneRenderer: draws a tree of scene objects into a new image or into a pooled surface.
 *
 * A renderer is an opaque handle registered with the heap as "sceneRenderer" (count 0 when made;
 * the owner retains it and releases it when done). Per frame a caller sets the root (and camera
 * name), sets the viewport size and renders; the renderer keeps the last root, name and size.
 *
 * - A newly set root is uploaded by the next render: every object with a shader and a mesh gets
 *   a vertex array (one per mesh and shader pair), the objects are split into an opaque and a
 *   transparent list and, when the render has a depth buffer, sorted: opaque ones near to far,
 *   transparent ones far to near (stable). The scene's lights are collected (or the default
 *   lights when it has none).
 * - The camera is the first camera whose name contains the camera name, else the first named
 *   camera, else a default perspective camera at (0, 0, 1) looking down -Z with a 90° field of
 *   view. Perspective, stereo, orthographic and fisheye cameras are supported.
 * - Renders clear to transparent black, draw the opaque list and then the transparent one, and
 *   put the shared context back into its default state. Multisampled renders draw into
 *   renderbuffers kept by the renderer and are resolved into the output texture.
 * - A render that would need more graphics memory than the pool reports fails with "Not enough
 *   graphics memory for a ..." and gives NULL.
 *
 * Each renderer has a lock of its own; all GL work runs inside `KezGlContext_perform`. The
 * renderer takes the GL context first and its own lock second.
 */
#include <stdbool.h>
#include <stdint.h>

#include "KezImage.h"
#include "KezImageColorDepth.h"
#include "KezMultisample.h"
#include "KezSceneObject.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KezSceneRendererInternal *KezSceneRenderer;

extern const char *KezSceneRenderer__moduleDetails;

/// A new renderer for targets of `backingScaleFactor` pixels per point. Never NULL.
KezSceneRenderer KezSceneRenderer_make(float backingScaleFactor);
/// The heap free function.
void KezSceneRenderer_destroy(void *renderer);

/// The scene to draw at the next render (retained; NULL draws nothing). Setting the same root
/// again makes the next render upload it afresh.
void KezSceneRenderer_setRootSceneObject(KezSceneRenderer renderer, KezSceneObject rootSceneObject);
/// The uploaded root (not retained), `*isValid` telling whether there is one. Takes no lock.
KezSceneObject KezSceneRenderer_getRootSceneObject(KezSceneRenderer renderer, bool *isValid);
/// Part of the wanted camera's name (retained; NULL: any camera) and the eye of a stereo camera.
void KezSceneRenderer_setCameraName(KezSceneRenderer renderer, KezText cameraName, KezBoolean useLeftCamera);
/// The viewport in pixels; chooses the camera again and recomputes the projection.
void KezSceneRenderer_regenerateProjectionMatrix(KezSceneRenderer renderer, unsigned int width, unsigned int height);

/// Renders into a new 2D image (count 0) of the viewport's size; with `depthImage`, also a new
/// depth image (GL_DEPTH_COMPONENT). `invertDepthImage` stores nearer surfaces as larger depths
/// (background 0). On failure the images are NULL.
void KezSceneRenderer_renderToImage(KezSceneRenderer renderer, KezImage *image, KezImageColorDepth imageColorDepth,
                                    KezMultisample multisample, KezImage *depthImage, bool invertDepthImage);
/// Renders into a pooled surface of the viewport's size (its rectangle texture, 8 bits per channel
/// whatever `imageColorDepth` asks); the caller gives the item back with
/// `KezIoSurfacePool_disuse`. NULL on failure.
void *KezSceneRenderer_renderToIOSurface(KezSceneRenderer renderer, KezImageColorDepth imageColorDepth,
                                         KezMultisample multisample, bool includeDepthBuffer);

/// The projection of `camera` (perspective, stereo, orthographic or fisheye) for a viewport of
/// width × height pixels, column-major, and the inverse of the camera's transform matrix. False,
/// with "Unknown type %d" logged and `projectionMatrix` unchanged, for an object of another kind
/// (the inverse is still written).
bool KezSceneRenderer_computeProjection(KezSceneObject camera, unsigned int width, unsigned int height,
                                        bool useLeftCamera, float projectionMatrix[16], float cameraMatrixInverse[16]);

/// The graphics memory a render needs: W·H·(colour bytes per pixel + depth bytes per pixel),
/// times (1 + samples × factor) when samples is not 0; factor is 2.5 for the renderer named
/// "Intel HD Graphics 3000", else 1.
uint64_t KezSceneRenderer_getRequiredBytes(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                                           unsigned int depthBytesPerPixel, int samples, const char *rendererName);
/// Whether that requirement fits in `availableBytes` (0: unknown, always fits); when not, logs
/// "Not enough graphics memory for a ... render ...".
bool KezSceneRenderer_checkMemory(unsigned int width, unsigned int height, unsigned int bytesPerPixel,
                                  unsigned int depthBytesPerPixel, int samples, const char *rendererName,
                                  unsigned long availableBytes);

/// Whether depth textures attach with GL_TEXTURE_2D whatever the colour target: the integer
/// preference `force2DDepth` when set, else false only for two named GPUs. Decided once.
bool KezSceneRenderer_getForce2DDepth(void);
/// The rule behind it (`rendererName` NULL reads as "").
bool KezSceneRenderer_decideForce2DDepth(bool hasPreference, long preference, const char *rendererName);

#ifdef __cplusplus
}
#endif

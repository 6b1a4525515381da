#pragma once
/**
 * KezSceneObjectRenderer: deforms every mesh of a scene-object tree.
 *
 * `KezSceneObjectRenderer_draw` returns a deep copy of the tree in which each object with a mesh
 * carries a new, deformed mesh; the input tree is not changed. The process deforms in one of two
 * ways for its whole life (`KezSceneObjectRenderer_usingGPU`):
 * - GPU: each mesh is drawn once through the renderer's transform-feedback shader with
 *   rasterisation off; the captured vertices (positions, normals, texture coordinates, colours
 *   in four regions of one pooled buffer) become the new mesh. Strips and fans come out as
 *   separate primitives (individual triangles, individual lines or points), without elements.
 * - CPU: each mesh is expanded into primitives and handed to the caller's geometry operator
 *   (see KezSceneObjectRendererCpu.h).
 *
 * The choice: the integer preference `gpuTransformFeedback` (KezPlatformPreferences.h) when it is
 * set (non-zero: GPU); otherwise the GPU unless the GL renderer's name begins with "Intel",
 * "AMD ", "NVIDIA GeForce 9400M" or "ATI ".
 *
 * A renderer is used by one caller at a time; all its GL work runs inside `KezGlContext_perform`.
 */
#include <stdbool.h>

#include "KezSceneObject.h"
#include "KezSceneObjectRendererCpu.h"
#include "KezShader.h"

typedef struct KezSceneObjectRendererInternal *KezSceneObjectRenderer;

extern "C" {
extern const char *KezSceneObjectRenderer__moduleDetails;

/// A new renderer (heap count 0; the caller retains it) for a transform-feedback shader, or NULL:
/// for NULL or a shader with a fragment stage ("Error '%s' is not a transform feedback shader."),
/// and, on the GPU path, for a shader without point, line and triangle programs ("Error: '%s' is
/// missing programs for: %s %s %s").
KezSceneObjectRenderer KezSceneObjectRenderer_make(KezShader shader);
/// Whether this process deforms on the GPU; decided at the first call.
bool KezSceneObjectRenderer_usingGPU(void);
/// The heap free function.
void KezSceneObjectRenderer_destroy(void *renderer);

/// The path rule: `preference` is the `gpuTransformFeedback` value when `hasPreference`;
/// `rendererName` the GL_RENDERER text (NULL reads as "").
bool KezSceneObjectRenderer_decideUsingGPU(bool hasPreference, long preference, const char *rendererName);
}

/// A new tree (heap count 0) whose meshes are deformed; NULL for a NULL renderer or object. On the
/// GPU path `cpuGeometryOperator` is not used.
KezSceneObject KezSceneObjectRenderer_draw(KezSceneObjectRenderer renderer, KezSceneObject object,
                                           const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator);

/// The CPU step for one object: replaces its mesh with the deformed one (an object without a
/// mesh, or whose operator fails, keeps its mesh).
void KezSceneObjectRenderer_drawSingleOnCPU(KezSceneObject object, const float modelviewMatrix[16],
                                            const KezSceneObjectRenderer_CPUGeometryOperator &cpuGeometryOperator);

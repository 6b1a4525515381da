#pragma once
/**
 * The value types that the composition's ports carry, gathered in one place.
 *
 * Types whose modules exist are included from their own headers. For the few whose modules may
 * still be missing from the build (the scene object, its list, the rendered layers), this header
 * declares the minimum the composition needs (an opaque handle and the type-module operations
 * it calls) as weak symbols, so the composition links and runs before those modules exist:
 * `kezLinked(f)` tells whether a weak function was linked. When a real header appears it is
 * used instead (the declarations here are skipped), and the calls become ordinary ones.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezBlendMode.h"
#include "KezBoolean.h"
#include "KezColor.h"
#include "KezCoordinateUnit.h"
#include "KezImage.h"
#include "KezImageColorDepth.h"
#include "KezInteger.h"
#include "KezMultisample.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezReal.h"
#include "KezShader.h"
#include "KezText.h"
#include "KezTransform.h"
#include "KezTransform2d.h"
#include "KezWindowDescription.h"

/// Whether a function (possibly a weak symbol that was not linked) is there to call.
template <typename F>
inline bool kezLinked(F *function) {
  return function != nullptr;
}

#if __has_include("KezSceneObject.h")
#include "KezSceneObject.h"
#else
extern "C" {
typedef struct _KezSceneObject *KezSceneObject;
__attribute__((weak)) char *KezSceneObject_getSummary(KezSceneObject value);
__attribute__((weak)) char *KezSceneObject_getString(KezSceneObject value);
__attribute__((weak)) KezSceneObject KezSceneObject_makeFromString(const char *text);
__attribute__((weak)) void KezSceneObject_retain(KezSceneObject value);
__attribute__((weak)) void KezSceneObject_release(KezSceneObject value);
}
#endif

#if __has_include("KezList_KezSceneObject.h")
#include "KezList_KezSceneObject.h"
#else
extern "C" {
typedef void *KezList_KezSceneObject;
__attribute__((weak)) char *KezList_KezSceneObject_getSummary(KezList_KezSceneObject value);
__attribute__((weak)) char *KezList_KezSceneObject_getString(KezList_KezSceneObject value);
__attribute__((weak)) KezList_KezSceneObject KezList_KezSceneObject_makeFromString(const char *text);
__attribute__((weak)) void KezList_KezSceneObject_retain(KezList_KezSceneObject value);
__attribute__((weak)) void KezList_KezSceneObject_release(KezList_KezSceneObject value);
}
#endif

// The rendered layers belong to the window system's library: the composition refers to their
// operations weakly even when their header is there, so that it (and its tests) link without that
// library; in the executable the window system's own use of them links them in.
#if __has_include("KezRenderedLayers.h")
#include "KezRenderedLayers.h"
#else
extern "C" {
typedef struct _KezRenderedLayers *KezRenderedLayers;
}
#endif
extern "C" {
__attribute__((weak)) char *KezRenderedLayers_getSummary(KezRenderedLayers value);
__attribute__((weak)) char *KezRenderedLayers_getString(KezRenderedLayers value);
__attribute__((weak)) KezRenderedLayers KezRenderedLayers_makeFromString(const char *text);
__attribute__((weak)) void KezRenderedLayers_retain(KezRenderedLayers value);
__attribute__((weak)) void KezRenderedLayers_release(KezRenderedLayers value);
__attribute__((weak)) bool KezRenderedLayers_getWindow(KezRenderedLayers value, void **window);
__attribute__((weak)) void KezWindowReference_retain(void *window);
__attribute__((weak)) void KezWindowReference_release(void *window);
__attribute__((weak)) void KezWindowReference_sendUpdatedWindow(void *window);
}

// The image's interprocess form.
#if __has_include("KezImageInterprocess.h")
#include "KezImageInterprocess.h"
#endif

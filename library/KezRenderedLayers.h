#pragma once
/**
 * KezRenderedLayers: what an output window shows and how big it is: the root scene object of
 * the layers last rendered, the content size in pixels with the backing scale factor, the window
 * itself and the pointer interactions in it. The window's updatedWindow trigger carries one.
 *
 * A heap record (count 0 when made). `KezRenderedLayers_update` folds a newer record into a kept
 * one; the window, not the incoming record, is the source of the dimensions (read on the main
 * thread, so never from work that the main thread is waiting on).
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezList_KezInteraction.h"
#include "KezSceneObject.h"
#include "KezWindowReference.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KezRenderedLayers *KezRenderedLayers;

struct _KezRenderedLayers {
  KezList_KezInteraction interactions;
  KezSceneObject rootSceneObject;
  unsigned long pixelsWide;
  unsigned long pixelsHigh;
  float backingScaleFactor;
  bool hasRenderingDimensions;
  KezWindowReference window;
  bool hasWindow;
};

extern const char *KezRenderedLayers__moduleDetails;

KezRenderedLayers KezRenderedLayers_makeEmpty(void);
KezRenderedLayers KezRenderedLayers_make(KezSceneObject rootSceneObject, unsigned long pixelsWide,
                                         unsigned long pixelsHigh, float backingScaleFactor,
                                         KezList_KezInteraction interactions);
KezRenderedLayers KezRenderedLayers_makeWithWindow(KezSceneObject rootSceneObject, unsigned long pixelsWide,
                                                   unsigned long pixelsHigh, float backingScaleFactor,
                                                   KezWindowReference window, KezList_KezInteraction interactions);
void KezRenderedLayers_setWindow(KezRenderedLayers renderedLayers, KezWindowReference window);
void KezRenderedLayers_setInteractions(KezRenderedLayers renderedLayers, KezList_KezInteraction interactions);
void KezRenderedLayers_setRootSceneObject(KezRenderedLayers renderedLayers, KezSceneObject rootSceneObject);
KezList_KezInteraction KezRenderedLayers_getInteractions(KezRenderedLayers renderedLayers);
KezSceneObject KezRenderedLayers_getRootSceneObject(KezRenderedLayers renderedLayers);
void KezRenderedLayers_setRenderingDimensions(KezRenderedLayers renderedLayers, unsigned long pixelsWide,
                                              unsigned long pixelsHigh, float backingScaleFactor);
/// False (outputs untouched) when no dimensions are known.
bool KezRenderedLayers_getRenderingDimensions(KezRenderedLayers renderedLayers, unsigned long *pixelsWide,
                                              unsigned long *pixelsHigh, float *backingScaleFactor);
bool KezRenderedLayers_getWindow(KezRenderedLayers renderedLayers, KezWindowReference *window);
/// True when the newer record has a window and the stored one has none or another one.
bool KezRenderedLayers_windowChanged(KezRenderedLayers stored, KezRenderedLayers newer);
/// Folds `newer` into `stored`; `renderingDimensionsChanged` tells whether the window's content
/// size or scale differs from the stored one (or none was stored).
void KezRenderedLayers_update(KezRenderedLayers stored, KezRenderedLayers newer, bool *renderingDimensionsChanged);

KezRenderedLayers KezRenderedLayers_makeFromJson(struct json_object *js);
struct json_object *KezRenderedLayers_getJson(KezRenderedLayers value);
char *KezRenderedLayers_getSummary(KezRenderedLayers value);
/// Text that does not parse reads as an empty record.
KezRenderedLayers KezRenderedLayers_makeFromString(const char *str);
char *KezRenderedLayers_getString(KezRenderedLayers value);
void KezRenderedLayers_retain(KezRenderedLayers value);
void KezRenderedLayers_release(KezRenderedLayers value);

#ifdef __cplusplus
}
#endif

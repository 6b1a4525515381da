#pragma once
/**
 * KezLayer: a 2D object of layer-based compositions (an image, a coloured or generated shape, a
 * group of layers) placed in the scene's 2D plane. A layer is a `KezSceneObject` made by the
 * makers below, with the same handle, record and reference counting; layer lists hold such
 * objects and their items go unchanged into scene-object lists.
 *
 * Units: the viewport is 2 units wide; rotations are in degrees. Image and shape layers are mesh
 * objects on the shared quad without normals; group layers are groups.
 *
 * Drop shadows are drawn with the rendering library's colour mapping and blur; a program that
 * does not link them (or a mapping or blur that fails) gets the image layer without its shadow.
 * Text objects get a bounding rectangle only in programs that link the text layout services
 * (`KezImage_getTextRectangle`, `KezSceneText_getAnchor`); elsewhere a text object without a
 * shader has no rectangle.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezAnchor.h"
#include "KezColor.h"
#include "KezImage.h"
#include "KezPoint2d.h"
#include "KezReal.h"
#include "KezRectangle.h"
#include "KezSceneObject.h"
#include "KezText.h"
#include "KezTransform2d.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KezSceneObject *KezLayer;
typedef void *KezList_KezLayer;
typedef void *KezList_KezColor;

extern const char *KezLayer__moduleDetails;

// ---- Makers (each a new layer with no reference held; NULL for a NULL image)

KezLayer KezLayer_makeEmpty(void);
/// fixed 0: the size is the width; otherwise the height.
KezLayer KezLayer_make(KezText name, KezImage image, KezPoint2d center, KezReal rotation, KezReal size,
                       KezInteger fixed, KezReal alpha);
KezLayer KezLayer_makeWithTransform(KezText name, KezImage image, KezTransform2d transform, KezReal alpha);
KezLayer KezLayer_makeRealSize(KezText name, KezImage image, KezPoint2d center, KezReal alpha,
                               bool preservePhysicalSize);
/// A group of an unnamed shadow layer and the image layer (drawn over it).
KezLayer KezLayer_makeWithShadow(KezText name, KezImage image, KezPoint2d center, KezReal rotation, KezReal size,
                                 KezReal alpha, KezColor shadowColor, KezReal shadowBlur, KezReal shadowAngle,
                                 KezReal shadowDistance);
KezLayer KezLayer_makeRealSizeWithShadow(KezText name, KezImage image, KezPoint2d center, KezReal alpha,
                                         bool preservePhysicalSize, KezColor shadowColor, KezReal shadowBlur,
                                         KezReal shadowAngle, KezReal shadowDistance);
KezLayer KezLayer_makeColor(KezText name, KezColor color, KezPoint2d center, KezReal rotation, KezReal width,
                            KezReal height);
KezLayer KezLayer_makeOval(KezText name, KezColor color, KezPoint2d center, KezReal rotation, KezReal width,
                           KezReal height, KezReal sharpness);
KezLayer KezLayer_makeRoundedRectangle(KezText name, KezColor color, KezPoint2d center, KezReal rotation,
                                       KezReal width, KezReal height, KezReal sharpness, KezReal roundness);
KezLayer KezLayer_makeCheckmark(KezText name, KezColor fillColor, KezColor outlineColor, float outlineThickness,
                                KezPoint2d center, KezReal rotation, KezReal width, KezReal height);
KezLayer KezLayer_makeLinearGradient(KezText name, KezList_KezColor colors, KezPoint2d start, KezPoint2d end,
                                     KezPoint2d center, KezReal rotation, KezReal width, KezReal height,
                                     KezReal noiseAmount);
KezLayer KezLayer_makeRadialGradient(KezText name, KezList_KezColor colors, KezPoint2d gradientCenter,
                                     KezReal radius, KezPoint2d center, KezReal rotation, KezReal width,
                                     KezReal height, KezReal noiseAmount);
KezLayer KezLayer_makeGroup(KezList_KezLayer childLayers, KezTransform2d transform);
KezLayer KezLayer_makeGroup2(KezLayer layer1, KezLayer layer2, KezTransform2d transform);
KezLayer KezLayer_makeGroup3(KezLayer layer1, KezLayer layer2, KezLayer layer3, KezTransform2d transform);

// ---- Other operations

uint64_t KezLayer_getId(KezLayer layer);
void KezLayer_setId(KezLayer layer, uint64_t id);
/// A new list of the layer's children, or NULL when it has none.
KezList_KezLayer KezLayer_getChildLayers(KezLayer layer);
/// Re-centres the layer on the anchor: the layer itself for a centred anchor (or a layer with no
/// rectangle), else a new group (named like the layer) holding the layer moved so that its anchor
/// point sits at the layer's translation.
KezLayer KezLayer_setAnchor(KezLayer layer, KezAnchor anchor, KezInteger viewportWidth, KezInteger viewportHeight,
                            float backingScaleFactor);
/// The layer's bounding rectangle in its parent's units; a NaN center x when it has none.
KezRectangle KezLayer_getBoundingRectangle(KezLayer layer, KezInteger viewportWidth, KezInteger viewportHeight,
                                           float backingScaleFactor);
KezRectangle KezLayer_getBoundingRectangleWithSceneObject(KezSceneObject object, KezInteger viewportWidth,
                                                          KezInteger viewportHeight, float backingScaleFactor);
bool KezLayer_isPopulated(KezLayer layer);

KezLayer KezLayer_makeFromJson(struct json_object *js);
struct json_object *KezLayer_getJson(KezLayer layer);
char *KezLayer_getSummary(KezLayer layer);
KezLayer KezLayer_makeFromString(const char *str);
char *KezLayer_getString(KezLayer layer);
void KezLayer_retain(KezLayer layer);
void KezLayer_release(KezLayer layer);

#ifdef __cplusplus
}
#endif

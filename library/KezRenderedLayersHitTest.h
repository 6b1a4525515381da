#pragma once
/**
 * KezRenderedLayersHitTest: geometry of the 2D layers under a rendered layers' root, and hit tests
 * on them.
 *
 * Layers are scene objects (a flat quad mesh with a shader, a text object, or a group) in a tree
 * under the root. These functions find a layer, work out where its four corners and its centre
 * land in the window, compute the bounding rectangle of a layer with its children, map points into
 * and out of a layer's space, and answer whether a point, or the window's pointer interactions,
 * fall inside a layer.
 *
 * Everything is in Kez coordinates measured on the record's pixel size: x from -1 (left edge) to 1
 * (right edge), y on the same scale with y up (from -h/w to h/w), origin at the window's centre.
 *
 * A layer's corners are the first four vertices of its mesh (bottom-left, bottom-right, top-left,
 * top-right); as a quad they form the triangles (0, 1, 2) and (3, 2, 1). Matrices are 16 floats in
 * column-major order; a layer's point goes through root × … × parent × layer.
 *
 * Nothing is logged. A NULL record, a missing layer, mesh, shader, image or size gives false;
 * outputs are untouched on failure except where a function says otherwise.
 */
#include <stdbool.h>
#include <stdint.h>

#include "KezFont.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezRectangle.h"
#include "KezRenderedLayers.h"
#include "KezSceneObject.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

/// The first layer (depth-first, pre-order) with that name under the root; `ancestors` gets the
/// groups from the root down to its parent.
bool KezRenderedLayers_findLayer(KezRenderedLayers renderedLayers, KezText layerName,
                                 KezList_KezSceneObject ancestors, KezSceneObject *foundLayer);
/// The same for the layer with that id.
bool KezRenderedLayers_findLayerId(KezRenderedLayers renderedLayers, uint64_t layerId,
                                   KezList_KezSceneObject ancestors, KezSceneObject *foundLayer);

/// The first four vertex positions of the layer's mesh; false without a mesh, without CPU
/// positions or with fewer than four vertices.
bool KezRenderedLayers_getLayerCorners(KezSceneObject layer, KezPoint3d layerCorners3d[4]);
/// The average of the four corners.
KezPoint3d KezRenderedLayers_getQuadCenter(const KezPoint3d layerCorners3d[4]);

/// Moves the centre and the corners (may be NULL) into window space: by the layer's own matrix
/// when `applyLayerTransform` is set, then by each ancestor's from the parent to the root.
/// Real-size layers and text that does not scale with the scene keep their corners; only the
/// centre moves.
void KezRenderedLayers_applyTransforms(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                       KezSceneObject targetLayer, KezPoint3d *layerCenter3d,
                                       KezPoint3d layerCorners3d[4], bool applyLayerTransform);

/// The layer's centre and corners in window space; with `includeChildrenInBounds`, the corners of
/// the rectangle around the layer and its descendants. On failure the corners are not-a-number.
bool KezRenderedLayers_getTransformedLayer(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                           KezSceneObject targetLayer, KezPoint2d *layerCenter,
                                           KezPoint2d layerCorners[4], bool includeChildrenInBounds);
/// The layer's centre and corners under the matrix that combines the layer and all its ancestors.
/// Real-size images and text layers keep their size in the window.
bool KezRenderedLayers_getTransformedLayer2(KezRenderedLayers renderedLayers, const float layerToWindowMatrix[16],
                                            KezSceneObject targetLayer, KezPoint2d *layerCenter,
                                            KezPoint2d layerCorners[4]);

/// A point of the layer's space in window space; false when the layer has no shader.
bool KezRenderedLayers_getTransformedPoint(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                           KezSceneObject targetLayer, KezPoint2d point,
                                           KezPoint2d *transformedPoint);
/// A window-space point in the layer's space: the inverse of the forward mapping of the same layer
/// (root × … × parent × layer), then divided by the layer's object scale when it has a shader.
/// Always true. A NULL layer counts as one without a transform or shader.
bool KezRenderedLayers_getInverseTransformedPoint(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                                  KezSceneObject targetLayer, KezPoint2d point,
                                                  KezPoint2d *inverseTransformedPoint);
/// A window-space point in the space in which the layer's own transform is expressed (its
/// parent's); false when no layer has that id.
bool KezRenderedLayers_getInverseTransformedPointLayer(KezRenderedLayers renderedLayers, uint64_t layerId,
                                                       KezPoint2d point, KezPoint2d *inverseTransformedPoint);

/// Centre and size of the box around the four points; not-a-number centre and size when any
/// coordinate is not a number.
KezRectangle KezRenderedLayers_getBoundingBox(const KezPoint2d layerCorners[4]);
/// The window-space rectangle around the layer and all its descendants (the layer's ancestors are
/// not applied); false when none of them has corners.
bool KezRenderedLayers_getRect(KezRenderedLayers renderedLayers, KezSceneObject layer, KezRectangle *layerRect);
/// The recursive step of `KezRenderedLayers_getRect`: joins the layer's box under parent × layer,
/// and its descendants', to the rectangle; true when the rectangle holds something afterwards.
bool KezRenderedLayers_getRectRecursive(KezRenderedLayers renderedLayers, const float parentMatrix[16],
                                        KezSceneObject targetLayer, KezRectangle *layerRect, bool layerRectIsValid);

/// Width and height of the text in Kez coordinates; (0, 0) when the text can't be measured (text
/// that does not scale with the scene in a record without a pixel size, an empty text, a scale
/// the layout refuses).
KezPoint2d KezRenderedLayers_getTextSize(KezRenderedLayers renderedLayers, KezText text, bool scaleWithScene,
                                         bool includeTrailingWhiteSpace, float verticalScale, float rotation,
                                         float wrapWidth, KezFont font);

/// Whether the point is inside either triangle of the quad (a quad of zero area holds none).
bool KezRenderedLayers_isPointInQuad(const KezPoint2d quad[4], KezPoint2d point);
/// Whether the point is inside the named layer or one of its descendants. A point outside the
/// window (or a record without a pixel size) is outside every layer.
bool KezRenderedLayers_isPointInLayer(KezRenderedLayers renderedLayers, KezText layerName, KezPoint2d point);
/// The same for the layer with that id.
bool KezRenderedLayers_isPointInLayerId(KezRenderedLayers renderedLayers, uint64_t layerId, KezPoint2d point);
/// The recursive step: the layer under parent × layer, then its children in order.
bool KezRenderedLayers_isPointInLayerRecursive(KezRenderedLayers renderedLayers, const float parentMatrix[16],
                                               KezSceneObject targetLayer, KezPoint2d point);

/// Over the record's interactions inside the layer with that id: whether there is any, whether any
/// is pressed, a release, a click. All false without interactions. Out pointers may be NULL.
void KezRenderedLayers_getEventsInLayer(KezRenderedLayers renderedLayers, uint64_t layerId,
                                        bool *anyInteractionsInLayer, bool *anyPressed, bool *anyReleased,
                                        bool *anyClicked);

#ifdef __cplusplus
}
#endif

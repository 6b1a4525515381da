#pragma once
/**
 * KezSceneText: text objects for 3D scenes and where their text sits.
 *
 * A text object carries its text, font, scale-with-scene flag, wrap width and a unit quad whose
 * four vertices are shifted so that the object's origin is at the text's anchor (left: the quad
 * spans x 0…1; right: x −1…0; top: y −1…0; bottom: y 0…1). The anchor is read back from the
 * quad's first vertex. Rotated text no longer fills the quad's corner the way the anchor asks;
 * `KezSceneText_getAnchorOffset` gives the correction that the scene renderer adds to the
 * object's translation.
 */
#include <stdbool.h>

#include "KezAnchor.h"
#include "KezFont.h"
#include "KezPoint2d.h"
#include "KezReal.h"
#include "KezSceneObject.h"
#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char *KezSceneText__moduleDetails;

/// A new text object (count 0) carrying the anchored quad.
KezSceneObject KezSceneText_make(KezText text, KezFont font, bool scaleWithScene, KezAnchor anchor, KezReal wrapWidth);
/// The anchor read back from the quad; center-center (5) for an object without a mesh.
KezAnchor KezSceneText_getAnchor(KezSceneObject text);
/// The offset that moves the rotated text onto its anchor, in units where the viewport's width
/// spans 2. (0, 0) for a center-center anchor, an empty text or a text the layout refuses.
KezPoint2d KezSceneText_getAnchorOffset(KezSceneObject text, int viewportWidth, int backingScaleFactor,
                                        float verticalScale, float rotation, float wrapWidth);

#ifdef __cplusplus
}
#endif

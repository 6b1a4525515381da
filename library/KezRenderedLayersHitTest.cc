/*
 * Works out where the layers of a rendered scene land in the window, and from that whether a point
 * or a pointer interaction hits one. A layer is looked up by name or id together with its
 * ancestors, the ancestors' matrices are multiplied from the root down, and a recursive walk turns
 * the first four mesh vertices of the layer and its descendants into window corners. Those corners
 * feed either the hit test or a bounding rectangle. Other functions map single points into or out
 * of a layer's space. Window positions run from -1 to 1 in x, with y in the same unit.
 */
#include "KezRenderedLayersHitTest.h"

#include <cmath>
#include <cstring>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezImageText.h"
#include "KezInteraction.h"
#include "KezList_KezInteraction.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneText.h"
#include "KezTransform.h"
#include "KezTypeCommon.h"

namespace {

void identityMatrix(float m[16]) {
  // Indexes 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.f : 0.f;
}

void layerMatrix(KezSceneObject layer, float m[16]) { KezTransform_getMatrix(KezSceneObject_getTransform(layer), m); }

/// A text object that carries a text.
bool isTextLayer(KezSceneObject layer) {
  return KezSceneObject_getType(layer) == KezSceneObjectSubType_Text && KezSceneObject_getText(layer);
}

/// Layers whose corners keep their size in the window whatever the transforms: images shown at
/// their pixel size, and text that does not scale with the scene.
bool isFixedSize(KezSceneObject layer) {
  return KezSceneObject_isRealSize(layer) || (isTextLayer(layer) && !KezSceneObject_shouldTextScaleWithScene(layer));
}

// A layer without a shader counts as unscaled.
float objectScale(KezShader shader) { return shader ? shader->objectScale : 1.f; }

/// The items of a scene-object list (ancestors from the root at index 0 to the parent, or children).
struct SceneObjects {
  // Borrowed from the list, which this struct doesn't retain: the list must outlive it and must
  // not change meanwhile.
  KezSceneObject *items = nullptr;
  uint64_t count = 0;
  explicit SceneObjects(KezList_KezSceneObject list)
      : items(KezListGetData_KezSceneObject(list)), count(KezListGetCount_KezSceneObject(list)) {}
};

/// A new ancestor list, held for the lifetime of the value.
class OwnedAncestors {
 public:
  // The retain here is balanced by the release in the destructor, so early returns in the callers
  // don't leak the list. Copying is deleted because a second copy would release the same reference
  // again.
  OwnedAncestors() : list_(KezListCreate_KezSceneObject()) { KezRetain(list_); }
  ~OwnedAncestors() { KezRelease(list_); }
  OwnedAncestors(const OwnedAncestors &) = delete;
  OwnedAncestors &operator=(const OwnedAncestors &) = delete;
  KezList_KezSceneObject get() const { return list_; }

 private:
  KezList_KezSceneObject list_;
};

/// root × … × parent: the matrix from the layer's parent's space to the window.
void ancestorsMatrix(KezList_KezSceneObject ancestors, float m[16]) {
  identityMatrix(m);
  SceneObjects a(ancestors);
  // Going from the root to the parent and multiplying on the right makes the parent's matrix act
  // first on a point and the root's last. The result array is also an input of the multiplication.
  for (uint64_t i = 0; i < a.count; ++i) {
    float am[16];
    layerMatrix(a.items[i], am);
    KezTransform_multiplyMatrices4x4(am, m, m);  // m = m × am
  }
}

// Dropping z is the whole projection to the window: depth doesn't move a point in x or y.
KezPoint2d flat(KezPoint3d p) { return KezPoint2d_make(p.x, p.y); }

/// The layer's children, or none.
SceneObjects children(KezSceneObject layer) {
  // An object that is not a group gives an empty view, which is where the recursive walks end.
  if (KezSceneObject_getType(layer) != KezSceneObjectSubType_Group) return SceneObjects(nullptr);
  return SceneObjects(KezSceneObject_getChildObjects(layer));
}

/// Maps the point through the inverse of root × … × parent × layer. Each of these matrices is a
/// rotation × scale + translation, which `KezTransform_invertMatrix4x4` inverts exactly; their
/// product need not be (a rotation inside a group scaled unevenly is a shear), so the product of
/// the single inverses is taken in reverse order: layer⁻¹ × parent⁻¹ × … × root⁻¹.
KezPoint3d inverseMap(KezList_KezSceneObject ancestors, const float *ownMatrix, KezPoint3d point) {
  SceneObjects a(ancestors);
  float inverse[16];
  identityMatrix(inverse);
  for (uint64_t i = 0; i < a.count; ++i) {
    float m[16], mi[16];
    layerMatrix(a.items[i], m);
    KezTransform_invertMatrix4x4(m, mi);
    KezTransform_multiplyMatrices4x4(inverse, mi, inverse);  // inverse = mi × inverse
  }
  // The layer's inverse goes on the left, so it acts last. For example, with a root moved by +1
  // and a layer scaled by 2, the window position 3 becomes 2 and then 1.
  if (ownMatrix) {
    float mi[16];
    KezTransform_invertMatrix4x4(ownMatrix, mi);
    KezTransform_multiplyMatrices4x4(inverse, mi, inverse);
  }
  return KezTransform_transformPoint(inverse, point);
}

/// The window's pixel width and height as Kez coordinates are measured on them.
bool hasPixelSize(KezRenderedLayers rl) { return rl && rl->pixelsWide > 0 && rl->pixelsHigh > 0; }

// Shared body of the lookups by name and by id. Points outside the window are rejected before the
// search, so a layer part that reaches beyond the window's edge can't be hit there.
template <class Find>
bool isPointInFoundLayer(KezRenderedLayers rl, KezPoint2d point, const Find &find) {
  if (!hasPixelSize(rl)) return false;
  // Both axes use half the window's width as their unit, so y runs from -r to r: a window of 1920
  // by 1080 gives r = 0.5625.
  const double r = (double)rl->pixelsHigh / (double)rl->pixelsWide;
  // Written so that a coordinate that is not a number is outside too.
  if (!(point.x >= -1 && point.x <= 1) || !(point.y >= -r && point.y <= r)) return false;

  OwnedAncestors ancestors;
  KezSceneObject layer = nullptr;
  if (!find(ancestors.get(), &layer)) return false;
  float m[16];
  // The matrix stops at the parent, because the recursive test multiplies in the layer's own
  // transform itself.
  ancestorsMatrix(ancestors.get(), m);
  return KezRenderedLayers_isPointInLayerRecursive(rl, m, layer, point);
}

}  // namespace

extern "C" {

// Searches from the root scene object. The ancestors list is filled for the caller, who passes it
// on to the transform functions in root-first order.
bool KezRenderedLayers_findLayer(KezRenderedLayers renderedLayers, KezText layerName,
                                 KezList_KezSceneObject ancestors, KezSceneObject *foundLayer) {
  if (!renderedLayers) return false;
  return KezSceneObject_find(renderedLayers->rootSceneObject, layerName, ancestors, foundLayer);
}

bool KezRenderedLayers_findLayerId(KezRenderedLayers renderedLayers, uint64_t layerId,
                                   KezList_KezSceneObject ancestors, KezSceneObject *foundLayer) {
  if (!renderedLayers) return false;
  return KezSceneObject_findById(renderedLayers->rootSceneObject, layerId, ancestors, foundLayer);
}

// The first four vertices are taken as the corners, three floats each, so corner i starts at index
// 3i. They are in the mesh's own space, before object scale and transforms. False for a layer
// without a mesh, such as one whose children alone have shapes, or with fewer than four vertices.
bool KezRenderedLayers_getLayerCorners(KezSceneObject layer, KezPoint3d layerCorners3d[4]) {
  KezMesh mesh = KezSceneObject_getMesh(layer);
  if (!mesh) return false;
  unsigned int vertexCount = 0;
  float *positions = nullptr;
  KezMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!positions || vertexCount < 4) return false;
  for (int i = 0; i < 4; ++i)
    layerCorners3d[i] = KezPoint3d_make(positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]);
  return true;
}

// The mean of the four corners, so their order doesn't matter here.
KezPoint3d KezRenderedLayers_getQuadCenter(const KezPoint3d layerCorners3d[4]) {
  KezPoint3d sum = KezPoint3d_make(0, 0, 0);
  for (int i = 0; i < 4; ++i) {
    sum.x += layerCorners3d[i].x;
    sum.y += layerCorners3d[i].y;
    sum.z += layerCorners3d[i].z;
  }
  return KezPoint3d_make(sum.x * 0.25f, sum.y * 0.25f, sum.z * 0.25f);
}

// Moves a centre and corners from the layer's space to the window, in place. Either may be NULL,
// which lets KezRenderedLayers_getTransformedPoint send a single point through as the centre.
void KezRenderedLayers_applyTransforms(KezRenderedLayers, KezList_KezSceneObject ancestors,
                                       KezSceneObject targetLayer, KezPoint3d *layerCenter3d,
                                       KezPoint3d layerCorners3d[4], bool applyLayerTransform) {
  // Corners of a fixed-size layer stay as they came in; only the centre follows the transforms.
  KezPoint3d *corners = isFixedSize(targetLayer) ? nullptr : layerCorners3d;
  auto apply = [&](const float m[16]) {
    if (layerCenter3d) *layerCenter3d = KezTransform_transformPoint(m, *layerCenter3d);
    if (corners)
      for (int i = 0; i < 4; ++i) corners[i] = KezTransform_transformPoint(m, corners[i]);
  };
  float m[16];
  // The layer's own transform has to come before those of its ancestors, since it is expressed in
  // the parent's space.
  if (applyLayerTransform && targetLayer) {
    layerMatrix(targetLayer, m);
    apply(m);
  }
  SceneObjects a(ancestors);
  // From the parent at the end of the list back to the root. The index is unsigned, so the loop
  // counts from count down to 1 and subtracts inside; testing for i >= 0 would never end.
  for (uint64_t i = a.count; i > 0; --i) {
    layerMatrix(a.items[i - 1], m);
    apply(m);
  }
}

// Gives the centre and corners by applying the transforms one by one. On failure the corners are
// NaN, so that they can't be mistaken for a position, while the centre is left untouched.
bool KezRenderedLayers_getTransformedLayer(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                           KezSceneObject targetLayer, KezPoint2d *layerCenter,
                                           KezPoint2d layerCorners[4], bool includeChildrenInBounds) {
  if (layerCorners)
    for (int i = 0; i < 4; ++i) layerCorners[i] = KezPoint2d_make(NAN, NAN);
  if (!renderedLayers || !targetLayer) return false;

  KezPoint3d corners[4];
  if (!includeChildrenInBounds) {
    if (!KezRenderedLayers_getLayerCorners(targetLayer, corners)) return false;
    KezShader shader = KezSceneObject_getShader(targetLayer);
    // The shader's object scale enlarges the drawn quad in x and y only. It belongs to the mesh,
    // so it is applied before any transform; text doesn't use it.
    if (!isTextLayer(targetLayer) && shader) {
      const float s = objectScale(shader);
      for (auto &c : corners) c.x *= s, c.y *= s;
    }
  } else {
    KezRectangle r;
    if (!KezRenderedLayers_getRect(renderedLayers, targetLayer, &r)) return false;
    // The rectangle is turned back into corners in the order that KezRenderedLayers_isPointInQuad
    // expects: two with low y, then two with high y. A centre of (0.5, 0) and a size of 1 by 0.5
    // give (0, -0.25), (1, -0.25), (0, 0.25) and (1, 0.25).
    const float hw = r.size.x / 2, hh = r.size.y / 2;
    corners[0] = KezPoint3d_make(r.center.x - hw, r.center.y - hh, 0);
    corners[1] = KezPoint3d_make(r.center.x + hw, r.center.y - hh, 0);
    corners[2] = KezPoint3d_make(r.center.x - hw, r.center.y + hh, 0);
    corners[3] = KezPoint3d_make(r.center.x + hw, r.center.y + hh, 0);
  }

  KezPoint3d center = KezRenderedLayers_getQuadCenter(corners);
  // The rectangle already holds the layer's own transform.
  KezRenderedLayers_applyTransforms(renderedLayers, ancestors, targetLayer, &center, corners,
                                    !includeChildrenInBounds);
  if (layerCenter) *layerCenter = flat(center);
  if (layerCorners)
    for (int i = 0; i < 4; ++i) layerCorners[i] = flat(corners[i]);
  return true;
}

// Works from one combined matrix that already includes the layer's own transform, and also sizes
// real-size images and text. The recursive walks use this one. It returns false, with the outputs
// untouched, for a layer it can't place, and the walks then still go on to its children.
bool KezRenderedLayers_getTransformedLayer2(KezRenderedLayers renderedLayers, const float matrix[16],
                                            KezSceneObject targetLayer, KezPoint2d *layerCenter,
                                            KezPoint2d layerCorners[4]) {
  if (!renderedLayers || !matrix || !targetLayer) return false;
  KezPoint3d corners[4];
  if (!KezRenderedLayers_getLayerCorners(targetLayer, corners)) return false;
  const bool isText = isTextLayer(targetLayer);
  KezShader shader = KezSceneObject_getShader(targetLayer);
  if (!isText && !shader) return false;
  if (!isText) {
    const float s = objectScale(shader);
    for (auto &c : corners) c.x *= s, c.y *= s;
  }

  // The centre is the layer's origin sent through the matrix, not the mean of the corners as in
  // KezRenderedLayers_getTransformedLayer.
  KezPoint3d center = KezPoint3d_make(0, 0, 0);
  if (!KezSceneObject_isRealSize(targetLayer) && !isText) {
    for (auto &c : corners) c = KezTransform_transformPoint(matrix, c);
    center = KezTransform_transformPoint(matrix, center);
  } else {
    // Only the origin goes through the matrix here. The corners are then laid around it with
    // factors in window units, so an image shown at its pixel size doesn't grow with its group.
    center = KezTransform_transformPoint(matrix, center);
    const float backing = renderedLayers->backingScaleFactor;
    double xFactor, yFactor;
    if (isText) {
      const bool scaleWithScene = KezSceneObject_shouldTextScaleWithScene(targetLayer);
      float xScale = 1, verticalScale = 1, rotation = 0;
      if (scaleWithScene) {
        KezTransform t = KezTransform_makeFromMatrix4x4(matrix);
        xScale = t.scale.x;
        // The vertical scale is relative to the horizontal one: scales of 2 and 3 give 1.5. The
        // horizontal scale itself enters through xFactor below.
        verticalScale = t.scale.y / t.scale.x;
        rotation = KezTransform_getEuler(t).z;
      }
      const float wrapWidth = KezSceneObject_getTextWrapWidth(targetLayer);
      const KezPoint2d size =
          KezRenderedLayers_getTextSize(renderedLayers, KezSceneObject_getText(targetLayer), scaleWithScene, true,
                                        verticalScale, rotation, wrapWidth, KezSceneObject_getTextFont(targetLayer));
      // A text that can't be measured (or a group scaled to nothing) has no extent to anchor.
      if (size.x != 0 || size.y != 0) {
        // The same reference width by which KezRenderedLayers_getTextSize divides, so that the
        // anchor offset and the text's size are in one unit.
        const double screenWidth =
            scaleWithScene ? KezGraphicsWindowDefaultWidth * (double)backing : (double)renderedLayers->pixelsWide;
        const KezPoint2d offset =
            KezSceneText_getAnchorOffset(targetLayer, KezType_saturateToInt32(screenWidth),
                                         KezType_saturateToInt32(backing), verticalScale, rotation, wrapWidth);
        center.x += offset.x;
        center.y += offset.y;
      }
      xFactor = xScale * size.x;
      yFactor = size.y;
    } else {
      KezImage image = KezShader_getUniform_KezImage(shader, "texture");
      // Both widths are divisors below, so a missing image or a width of 0 ends here.
      if (!image || image->pixelsWide == 0 || renderedLayers->pixelsWide == 0) return false;
      // The window is 2 units wide, so an image of 500 pixels in a window of 1000 gets a factor of
      // 1. A corner at x = 0.5 then lies 0.5 from the centre.
      xFactor = 2.0 * (double)image->pixelsWide / (double)renderedLayers->pixelsWide;
      // Preserving the physical size corrects for differing densities: an image with scale 1 in a
      // window with backing scale 2 covers twice as many pixels.
      const double physical = KezSceneObject_shouldPreservePhysicalSize(targetLayer)
                                  ? (double)backing / (double)image->scaleFactor
                                  : 1.0;
      // yFactor is derived from xFactor before that is multiplied by the correction, so both carry
      // it exactly once. With 500 by 250 pixels, an xFactor of 1 and no correction, it is 0.5.
      yFactor = (double)image->pixelsHigh * xFactor / (double)image->pixelsWide * physical;
      xFactor *= physical;
    }
    // Scales about the mesh's origin and then moves to the centre; z keeps its mesh value.
    for (auto &c : corners)
      c = KezPoint3d_make((float)(xFactor * c.x + center.x), (float)(c.y * yFactor + center.y), c.z);
  }

  if (layerCorners)
    for (int i = 0; i < 4; ++i) layerCorners[i] = flat(corners[i]);
  if (layerCenter) *layerCenter = flat(center);
  return true;
}

// Takes a point in the mesh's space to the window: object scale first, then the layer's transform,
// then the ancestors'. A layer without a shader gives false.
bool KezRenderedLayers_getTransformedPoint(KezRenderedLayers renderedLayers, KezList_KezSceneObject ancestors,
                                           KezSceneObject targetLayer, KezPoint2d point,
                                           KezPoint2d *transformedPoint) {
  KezShader shader = KezSceneObject_getShader(targetLayer);
  if (!shader) return false;
  const float s = objectScale(shader);
  KezPoint3d p = KezPoint3d_make(point.x * s, point.y * s, 0);
  KezRenderedLayers_applyTransforms(renderedLayers, ancestors, targetLayer, &p, nullptr, true);
  if (transformedPoint) *transformedPoint = flat(p);
  return true;
}

// The reverse of KezRenderedLayers_getTransformedPoint, with the steps undone in the opposite
// order, so the object scale is divided out last. With no target layer the point stops in the
// space of the last ancestor.
bool KezRenderedLayers_getInverseTransformedPoint(KezRenderedLayers, KezList_KezSceneObject ancestors,
                                                  KezSceneObject targetLayer, KezPoint2d point,
                                                  KezPoint2d *inverseTransformedPoint) {
  float own[16];
  if (targetLayer) layerMatrix(targetLayer, own);
  KezPoint3d p = inverseMap(ancestors, targetLayer ? own : nullptr, KezPoint3d_make(point.x, point.y, 0));
  if (KezShader shader = KezSceneObject_getShader(targetLayer)) {
    const float s = objectScale(shader);
    p.x /= s;
    p.y /= s;
  }
  if (inverseTransformedPoint) *inverseTransformedPoint = flat(p);
  return true;
}

bool KezRenderedLayers_getInverseTransformedPointLayer(KezRenderedLayers renderedLayers, uint64_t layerId,
                                                       KezPoint2d point, KezPoint2d *inverseTransformedPoint) {
  OwnedAncestors ancestors;
  KezSceneObject layer = nullptr;
  if (!KezRenderedLayers_findLayerId(renderedLayers, layerId, ancestors.get(), &layer)) return false;
  // No layer: neither its own transform nor an object scale, so the point lands in the space in
  // which the layer's own transform is expressed.
  return KezRenderedLayers_getInverseTransformedPoint(renderedLayers, ancestors.get(), nullptr, point,
                                                      inverseTransformedPoint);
}

// Returns centre and size, not two corners: x values from -0.5 to 1 give a centre of 0.25 and a
// width of 1.5.
KezRectangle KezRenderedLayers_getBoundingBox(const KezPoint2d layerCorners[4]) {
  float minX = layerCorners[0].x, maxX = minX, minY = layerCorners[0].y, maxY = minY;
  bool anyNan = false;
  for (int i = 0; i < 4; ++i) {
    const KezPoint2d c = layerCorners[i];
    // fminf and fmaxf pass over NaN, so without this flag one bad corner would still yield a
    // plausible box made of the others.
    if (std::isnan(c.x) || std::isnan(c.y)) anyNan = true;
    minX = fminf(minX, c.x), maxX = fmaxf(maxX, c.x);
    minY = fminf(minY, c.y), maxY = fmaxf(maxY, c.y);
  }
  if (anyNan) return KezRectangle_make(NAN, NAN, NAN, NAN);
  return KezRectangle_make(minX + (maxX - minX) * 0.5f, minY + (maxY - minY) * 0.5f, maxX - minX, maxY - minY);
}

// The identity as parent matrix gives the rectangle in the space of the layer's parent, with the
// layer's own transform included but not its ancestors'. The output is written only on success.
bool KezRenderedLayers_getRect(KezRenderedLayers renderedLayers, KezSceneObject layer, KezRectangle *layerRect) {
  float identity[16];
  identityMatrix(identity);
  KezRectangle r;
  if (!KezRenderedLayers_getRectRecursive(renderedLayers, identity, layer, &r, false)) return false;
  if (layerRect) *layerRect = r;
  return true;
}

// Grows one rectangle over the layer and its descendants. The flag tells whether the rectangle
// holds anything yet; it is passed down and returned, so the first box found replaces the
// uninitialised value and later ones are united with it.
bool KezRenderedLayers_getRectRecursive(KezRenderedLayers renderedLayers, const float parentMatrix[16],
                                        KezSceneObject targetLayer, KezRectangle *layerRect, bool layerRectIsValid) {
  if (!targetLayer || !parentMatrix || !layerRect) return layerRectIsValid;
  float combined[16];
  layerMatrix(targetLayer, combined);
  KezTransform_multiplyMatrices4x4(combined, parentMatrix, combined);  // parent × layer

  KezPoint2d center, corners[4];
  if (KezRenderedLayers_getTransformedLayer2(renderedLayers, combined, targetLayer, &center, corners)) {
    const KezRectangle box = KezRenderedLayers_getBoundingBox(corners);
    *layerRect = layerRectIsValid ? KezRectangle_union(*layerRect, box) : box;
    layerRectIsValid = true;
  }
  // Children are visited even when the layer itself had no corners, which is how a group without a
  // mesh still gets an extent.
  SceneObjects c = children(targetLayer);
  for (uint64_t i = 0; i < c.count; ++i)
    layerRectIsValid =
        KezRenderedLayers_getRectRecursive(renderedLayers, combined, c.items[i], layerRect, layerRectIsValid);
  return layerRectIsValid;
}

// Measures a text in window units, where the reference width counts as 2. The result is (0, 0)
// when it can't be measured, which callers test before they anchor the text.
KezPoint2d KezRenderedLayers_getTextSize(KezRenderedLayers renderedLayers, KezText text, bool scaleWithScene,
                                         bool includeTrailingWhiteSpace, float verticalScale, float rotation,
                                         float wrapWidth, KezFont font) {
  const KezPoint2d none = KezPoint2d_make(0, 0);
  if (!renderedLayers) return none;
  // Text that doesn't scale is measured against the actual window, so it needs the window's size;
  // scaling text uses the default width instead.
  if (!scaleWithScene && !hasPixelSize(renderedLayers)) return none;
  const double backing = renderedLayers->backingScaleFactor;
  // Scales the layout can't draw at (a group scaled to nothing gives an infinite vertical scale).
  if (!std::isfinite(backing) || backing <= 0 || !std::isfinite(verticalScale) || !std::isfinite(rotation))
    return none;

  const KezRectangle r =
      KezImage_getTextRectangle(text, font, includeTrailingWhiteSpace, backing, verticalScale, rotation, wrapWidth);
  const double w = r.size.x, h = r.size.y;
  // For example, a layout of 100 by 20 pixels against a width of 1000 gives 0.2 by 0.04.
  const double s = scaleWithScene ? KezGraphicsWindowDefaultWidth * backing : (double)renderedLayers->pixelsWide;
  if (!(s > 0)) return none;
  // The height is h / w times the width, that is 2 h / s; written so, a text without width (a
  // space) keeps its height instead of becoming not-a-number.
  return KezPoint2d_make((float)(2 * w / s), (float)(2 * h / s));
}

// Splits the quad along the diagonal from corner 1 to corner 2 and tests both triangles, so the
// corners must come in mesh order, not around the outline. Points on an edge count as inside.
bool KezRenderedLayers_isPointInQuad(const KezPoint2d quad[4], KezPoint2d point) {
  static const int triangles[2][3] = {{0, 1, 2}, {3, 2, 1}};
  const float x = point.x, y = point.y;
  for (const auto &tri : triangles) {
    const KezPoint2d p0 = quad[tri[0]], p1 = quad[tri[1]], p2 = quad[tri[2]];
    // The area is signed, and dividing by it makes the test work for either winding, as when a
    // negative scale mirrors a layer. A triangle of zero area gives infinite or NaN values, which
    // fail the comparison.
    const float area = 0.5f * (-p1.y * p2.x + p0.y * (-p1.x + p2.x) + p0.x * (p1.y - p2.y) + p1.x * p2.y);
    const double k = 1.0 / (2.0 * area);
    // s and t are the point's weights towards p1 and p2. For corners (0, 0), (1, 0) and (0, 1)
    // they are simply x and y, so (0.25, 0.5) is inside with a sum of 0.75.
    const float s = (float)(k * (p0.y * p2.x - p0.x * p2.y + (p2.y - p0.y) * x + (p0.x - p2.x) * y));
    const float t = (float)(k * (p0.x * p1.y - p0.y * p1.x + (p0.y - p1.y) * x + (p1.x - p0.x) * y));
    if (s >= 0 && t >= 0 && s + t <= 1) return true;
  }
  return false;
}

bool KezRenderedLayers_isPointInLayer(KezRenderedLayers renderedLayers, KezText layerName, KezPoint2d point) {
  return isPointInFoundLayer(renderedLayers, point, [&](KezList_KezSceneObject ancestors, KezSceneObject *layer) {
    return KezRenderedLayers_findLayer(renderedLayers, layerName, ancestors, layer);
  });
}

bool KezRenderedLayers_isPointInLayerId(KezRenderedLayers renderedLayers, uint64_t layerId, KezPoint2d point) {
  return isPointInFoundLayer(renderedLayers, point, [&](KezList_KezSceneObject ancestors, KezSceneObject *layer) {
    return KezRenderedLayers_findLayerId(renderedLayers, layerId, ancestors, layer);
  });
}

// True when the point hits the layer's own quad or that of a descendant, stopping at the first
// hit. Nothing here clips children to their parent, so they are tested even when the point misses
// the parent's quad.
bool KezRenderedLayers_isPointInLayerRecursive(KezRenderedLayers renderedLayers, const float parentMatrix[16],
                                               KezSceneObject targetLayer, KezPoint2d point) {
  if (!targetLayer || !parentMatrix) return false;
  float combined[16];
  layerMatrix(targetLayer, combined);
  // Built in a local array, so the parent's matrix stays unchanged for the layer's siblings.
  KezTransform_multiplyMatrices4x4(combined, parentMatrix, combined);  // parent × layer
  KezPoint2d center, corners[4];
  if (KezRenderedLayers_getTransformedLayer2(renderedLayers, combined, targetLayer, &center, corners) &&
      KezRenderedLayers_isPointInQuad(corners, point))
    return true;
  SceneObjects c = children(targetLayer);
  for (uint64_t i = 0; i < c.count; ++i)
    if (KezRenderedLayers_isPointInLayerRecursive(renderedLayers, combined, c.items[i], point)) return true;
  return false;
}

// Summarises the record's interactions over one layer, descendants included. The flags start false
// and each requested output is written, even when there is no record or no such layer.
void KezRenderedLayers_getEventsInLayer(KezRenderedLayers renderedLayers, uint64_t layerId,
                                        bool *anyInteractionsInLayer, bool *anyPressed, bool *anyReleased,
                                        bool *anyClicked) {
  bool inside = false, pressed = false, released = false, clicked = false;
  KezList_KezInteraction interactions = renderedLayers ? renderedLayers->interactions : nullptr;
  const uint64_t count = KezListGetCount_KezInteraction(interactions);
  const KezInteraction *items = KezListGetData_KezInteraction(interactions);
  for (uint64_t i = 0; i < count; ++i) {
    const KezInteraction &interaction = items[i];
    // The interaction's own position decides, so a release outside the layer is not reported, even
    // if the press began inside. The layer is searched for anew for each interaction.
    if (!KezRenderedLayers_isPointInLayerId(renderedLayers, layerId, interaction.position)) continue;
    inside = true;
    // The pressed state is read apart from the type, so one interaction can set several flags.
    if (interaction.isPressed) pressed = true;
    if (interaction.type == KezInteractionType_Release) released = true;
    if (interaction.type == KezInteractionType_Click) clicked = true;
  }
  if (anyInteractionsInLayer) *anyInteractionsInLayer = inside;
  if (anyPressed) *anyPressed = pressed;
  if (anyReleased) *anyReleased = released;
  if (anyClicked) *anyClicked = clicked;
}

}  // extern "C"

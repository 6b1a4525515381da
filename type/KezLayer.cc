// Layers: scene objects made as image, shape, gradient and group layers, with drop shadows, the
// anchor operation and the bounding rectangle.
#include "KezLayer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KezApp.h"
#include "KezHeap.h"
#include "KezImageBlur.h"
#include "KezImageColorMapper.h"
#include "KezList_KezColor.h"
#include "KezList_KezLayer.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObjectInternal.h"
#include "KezShader.h"

// The colour mapping, the blur and the text layout belong to the rendering library, which is
// linked after the type library; a program that does not link them gets no shadows and no text
// rectangles.
#pragma weak KezImage_mapColors
#pragma weak KezImageBlur_make
#pragma weak KezImageBlur_blur

extern "C" {
// A weak function that is not linked has a null address. Each use has to test that address first,
// as textRectangle does, because calling it untested would jump to null.
KezRectangle KezImage_getTextRectangle(KezText text, KezFont font, bool unused, double backingScaleFactor,
                                       double verticalScale, double rotation, float wrapWidth) __attribute__((weak));
KezAnchor KezSceneText_getAnchor(KezSceneObject text) __attribute__((weak));
}

const char *KezLayer__moduleDetails =
    "{\"title\":\"Layer\",\"description\":\"A 2D object: an image, a shape, a gradient or a group of layers.\","
    "\"keywords\":[\"image\",\"shape\",\"gradient\",\"group\",\"shadow\",\"anchor\",\"2D\"],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezSceneObject\",\"KezAnchor\",\"KezColor\",\"KezImage\",\"KezPoint2d\",\"KezReal\","
    "\"KezRectangle\",\"KezText\",\"KezTransform2d\",\"KezList_KezColor\",\"KezList_KezLayer\","
    "\"KezList_KezSceneObject\",\"KezImageBlur\",\"KezImageMapColors\"]}";

namespace {

constexpr double kPi = 3.14159265358979323846;

// A NaN centre marks "no rectangle". A zero size could not serve as the mark, since a rectangle of
// no extent at a real position is still a place to measure from.
KezRectangle noRectangle() { return KezRectangle_make(NAN, NAN, 0, 0); }
// Needs isnan, because NaN compares unequal even to itself.
bool hasRectangle(KezRectangle r) { return !std::isnan(r.center.x); }

KezPoint3d at(KezPoint2d center) { return KezPoint3d_make(center.x, center.y, 0); }
// Takes degrees. Callers that hold radians, such as KezLayer_makeWithTransform, convert first.
KezPoint3d aboutZ(KezReal degrees) { return KezPoint3d_make(0, 0, (float)degrees); }

// Hands the same layer back so that a maker can name and return it in one expression.
KezLayer named(KezLayer layer, KezText name) {
  KezSceneObject_setName(layer, name);
  return layer;
}

// Shared last step of the colour, oval, rounded rectangle, checkmark and gradient makers, which
// differ in the shader and in how they size the quad.
KezLayer quad(KezText name, KezShader shader, KezPoint2d center, KezReal rotation, KezReal width, KezReal height) {
  return named(KezSceneObject_makeQuad(shader, at(center), aboutZ(rotation), width, height), name);
}

/// The blurred silhouette of the image in the colour, or NULL when it cannot be made.
KezImage makeShadowImage(KezImage image, KezColor color, KezReal blurRadius) {
  // All three functions are needed, and they are tested before anything is created, so this exit
  // has nothing to release.
  if (!KezImage_mapColors || !KezImageBlur_make || !KezImageBlur_blur) {
    KEZ_LOG("Error: No image colour mapping and blur to draw a shadow with.");
    return nullptr;
  }
  // The shadow colour is the sole entry of the list, which is held across the mapping call and let
  // go right after it.
  KezList_KezColor colors = KezListCreate_KezColor();
  KezRetain(colors);
  KezListAppendValue_KezColor(colors, color);
  KezImage silhouette = KezImage_mapColors(image, colors, 1);
  KezRelease(colors);
  // Getting the image itself back counts as a failure too: its blur would show the picture's own
  // colours instead of the shadow colour.
  if (!silhouette || silhouette == image) {
    KEZ_LOG("Error: Couldn't make the shadow's silhouette.");
    return nullptr;
  }
  KezRetain(silhouette);
  KezImageBlur blur = KezImageBlur_make();
  KezRetain(blur);
  KezImage blurred = KezImageBlur_blur(blur, silhouette, nullptr, KezBlurShape_Gaussian, true, blurRadius, 1);
  KezRelease(blur);
  // The blur may hand back the silhouette itself (no radius): hold the result before letting go
  // of the silhouette. The caller takes over this reference.
  KezRetain(blurred);
  KezRelease(silhouette);
  // A failed blur returns NULL, which makes makeWithShadow fall back to the plain image layer.
  if (!blurred) KEZ_LOG("Error: Couldn't blur the shadow.");
  return blurred;
}

KezLayer makeWithShadow(KezText name, KezImage image, KezPoint2d center, KezReal rotation, KezReal size,
                        KezReal alpha, bool realSize, bool preservePhysicalSize, KezColor shadowColor,
                        KezReal shadowBlur, KezReal shadowAngle, KezReal shadowDistance) {
  if (!image) return nullptr;
  // Held until the last read of the image's width, further down. Both later exits release it, and
  // a new exit has to do the same.
  KezRetain(image);
  float m[16];
  // This matrix places the image and the shadow alike, so the shadow's offset turns and scales
  // with the layer. The rotation comes in degrees and the 2D transform takes radians.
  KezTransform_getMatrix(
      KezTransform_makeFrom2d(KezTransform2d_make(center, rotation * kPi / 180, KezPoint2d_make((float)size, (float)size))),
      m);

  KezPoint3d imageCenter = KezTransform_transformPoint(m, KezPoint3d_make(0, 0, 0));
  KezLayer imageLayer =
      KezLayer_make(name, image, KezPoint2d_make(imageCenter.x, imageCenter.y), rotation, size, 0, alpha);
  KezSceneObject_setRealSize(imageLayer, realSize);
  // Preserving the physical size is passed on only for a real-size layer; otherwise the flag is
  // forced to false.
  KezSceneObject_setPreservePhysicalSize(imageLayer, realSize && preservePhysicalSize);

  KezImage blurred = makeShadowImage(image, shadowColor, shadowBlur);
  if (!blurred) {
    // No shadow can be drawn: the image layer alone.
    KezRelease(image);
    return imageLayer;
  }
  double a = shadowAngle * kPi / 180;
  // The angle and distance form an offset in the layer's own space. An angle of 90 with distance
  // 0.1 gives (0, 0.1), which a size of 2 stretches to a length of 0.2.
  KezPoint3d shadowCenter = KezTransform_transformPoint(
      m, KezPoint3d_make((float)(shadowDistance * cos(a)), (float)(shadowDistance * sin(a)), 0));
  // The blurred image can be wider than the source, so the size grows by the same ratio to keep
  // the silhouette at the picture's scale. With size 1, a 400 pixel image and a 480 pixel blur
  // give 1.2. A zero width skips the division.
  double shadowSize = image->pixelsWide ? size * (double)blurred->pixelsWide / (double)image->pixelsWide : size;
  KezLayer shadowLayer = KezLayer_make(nullptr, blurred, KezPoint2d_make(shadowCenter.x, shadowCenter.y), rotation,
                                       shadowSize, 0, alpha);
  KezSceneObject_setRealSize(shadowLayer, realSize);
  KezSceneObject_setPreservePhysicalSize(shadowLayer, realSize && preservePhysicalSize);
  KezRelease(blurred);  // now held by the shadow layer's shader

  // The shadow is the first child and the image the second. The group's transform is the identity
  // because both centres have already gone through the matrix; applying the placement again would
  // move them twice. The name stays on the image layer, and the group gets none here.
  KezLayer group = KezLayer_makeGroup2(shadowLayer, imageLayer, KezTransform2d_makeIdentity());
  KezRelease(image);
  return group;
}

/// The first vertex position of the object's mesh, (0, 0) without one.
KezPoint2d firstVertexPosition(KezSceneObject object) {
  // Count and pointer start out empty, so a mesh that supplies no positions gives (0, 0) as well.
  // The buffers not needed are passed as null.
  if (!object->mesh) return KezPoint2d_make(0, 0);
  unsigned int count = 0;
  float *positions = nullptr;
  KezMesh_getCPUBuffers(object->mesh, &count, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
  return count && positions ? KezPoint2d_make(positions[0], positions[1]) : KezPoint2d_make(0, 0);
}

KezRectangle textRectangle(KezSceneObject object, KezInteger viewportWidth, float backingScaleFactor) {
  if (!KezImage_getTextRectangle) return noRectangle();
  // Text that scales with the scene is measured against the default window width, so its share of
  // the view does not depend on the actual viewport.
  if (object->textScaleWithScene) viewportWidth = (KezInteger)(KezGraphicsWindowDefaultWidth * backingScaleFactor);
  KezRectangle r;
  // Without a viewport width, the text is measured unwrapped against the default window width and
  // centred on the object's translation. The object's rotation and scale play no part in this
  // branch.
  if (viewportWidth <= 0) {
    if (KezGraphicsWindowDefaultWidth <= 0) return noRectangle();
    r = KezImage_getTextRectangle(object->text, object->textFont, false, backingScaleFactor, 1, 0, INFINITY);
    r.center = KezPoint2d_make(object->transform.translation.x, object->transform.translation.y);
    float f = 2.f / (float)KezGraphicsWindowDefaultWidth;
    r.size = KezPoint2d_make(r.size.x * f, r.size.y * f);
    return r;
  }
  r = KezImage_getTextRectangle(object->text, object->textFont, false, backingScaleFactor, 1, 0,
                                object->textWrapWidth);
  // Converts pixels to scene units in which the viewport is 2 wide: text 400 pixels wide in an 800
  // pixel viewport becomes 1. The height uses the same factor, which keeps the proportions.
  float f = 2.f / (float)viewportWidth;
  r.size = KezPoint2d_make(r.size.x * f, r.size.y * f);
  // The anchor's offset is a multiple of the text's size, so this has to follow the conversion to
  // scene units and come before the object's transform, which then moves the shifted rectangle as
  // a whole.
  if (object->mesh && KezSceneText_getAnchor) {
    KezPoint2d offset = KezAnchor_getOffset(KezSceneText_getAnchor(object));
    r.center = KezPoint2d_make(r.center.x + offset.x * r.size.x, r.center.y + offset.y * r.size.y);
  }
  float m[16];
  KezTransform_getMatrix(object->transform, m);
  return KezTransform_transformRectangle(m, r);
}

}  // namespace

extern "C" {

// ---- Makers

KezLayer KezLayer_makeEmpty(void) { return KezSceneObject_makeEmpty(); }

KezLayer KezLayer_make(KezText name, KezImage image, KezPoint2d center, KezReal rotation, KezReal size,
                       KezInteger fixed, KezReal alpha) {
  // Without an image there is no layer, and the caller gets NULL.
  if (!image) return nullptr;
  return named(KezSceneObject_makeImage(image, at(center), aboutZ(rotation), size, fixed, alpha), name);
}

KezLayer KezLayer_makeWithTransform(KezText name, KezImage image, KezTransform2d transform, KezReal alpha) {
  if (!image) return nullptr;
  // The 2D transform holds radians, so pi / 2 becomes 90 degrees here. Its scale is set
  // afterwards, with 1 for z to leave depth alone.
  KezLayer layer = KezSceneObject_makeImage(image, at(transform.translation), aboutZ(transform.rotation * 180 / kPi),
                                            2, 0, alpha);
  KezSceneObject_setScale(layer, KezPoint3d_make(transform.scale.x, transform.scale.y, 1));
  return named(layer, name);
}

KezLayer KezLayer_makeRealSize(KezText name, KezImage image, KezPoint2d center, KezReal alpha,
                               bool preservePhysicalSize) {
  // The size of 0 is only a placeholder for the layer's scale: once real size is set, the bounding
  // rectangle is worked out from the image's pixels and the viewport instead.
  KezLayer layer = KezLayer_make(name, image, center, 0, 0, 0, alpha);
  KezSceneObject_setRealSize(layer, true);
  KezSceneObject_setPreservePhysicalSize(layer, preservePhysicalSize);
  return layer;
}

KezLayer KezLayer_makeWithShadow(KezText name, KezImage image, KezPoint2d center, KezReal rotation, KezReal size,
                                 KezReal alpha, KezColor shadowColor, KezReal shadowBlur, KezReal shadowAngle,
                                 KezReal shadowDistance) {
  return makeWithShadow(name, image, center, rotation, size, alpha, false, false, shadowColor, shadowBlur,
                        shadowAngle, shadowDistance);
}

KezLayer KezLayer_makeRealSizeWithShadow(KezText name, KezImage image, KezPoint2d center, KezReal alpha,
                                         bool preservePhysicalSize, KezColor shadowColor, KezReal shadowBlur,
                                         KezReal shadowAngle, KezReal shadowDistance) {
  // Passes size 1, not the 0 of KezLayer_makeRealSize, because the size also scales the shadow's
  // offset and the shadow layer's size, and 0 would collapse both.
  return makeWithShadow(name, image, center, 0, 1, alpha, true, preservePhysicalSize, shadowColor, shadowBlur,
                        shadowAngle, shadowDistance);
}

KezLayer KezLayer_makeColor(KezText name, KezColor color, KezPoint2d center, KezReal rotation, KezReal width,
                            KezReal height) {
  return quad(name, KezShader_makeUnlitColorShader(color), center, rotation, width, height);
}

KezLayer KezLayer_makeOval(KezText name, KezColor color, KezPoint2d center, KezReal rotation, KezReal width,
                           KezReal height, KezReal sharpness) {
  // Width and height are doubled on the way to the quad, so 0.5 by 0.25 gives a quad of 1 by 0.5.
  // KezLayer_makeColor passes them unchanged.
  return quad(name, KezShader_makeUnlitCircleShader(color, sharpness), center, rotation, width * 2, height * 2);
}

KezLayer KezLayer_makeRoundedRectangle(KezText name, KezColor color, KezPoint2d center, KezReal rotation,
                                       KezReal width, KezReal height, KezReal sharpness, KezReal roundness) {
  // The shader gets the aspect ratio, which the doubling below does not alter. The height must not
  // be zero, or the ratio is not finite.
  return quad(name, KezShader_makeUnlitRoundedRectangleShader(color, sharpness, roundness, width / height), center,
              rotation, width * 2, height * 2);
}

KezLayer KezLayer_makeCheckmark(KezText name, KezColor fillColor, KezColor outlineColor, float outlineThickness,
                                KezPoint2d center, KezReal rotation, KezReal width, KezReal height) {
  return quad(name, KezShader_makeUnlitCheckmarkShader(fillColor, outlineColor, outlineThickness), center, rotation,
              width, height);
}

KezLayer KezLayer_makeLinearGradient(KezText name, KezList_KezColor colors, KezPoint2d start, KezPoint2d end,
                                     KezPoint2d center, KezReal rotation, KezReal width, KezReal height,
                                     KezReal noiseAmount) {
  KezShader shader = KezShader_makeLinearGradientShader();
  // The colours and end points are set on the shader before the quad is built from it, so the
  // layer starts out with its gradient in place.
  KezShader_setLinearGradientShaderValues(shader, colors, start, end, 1, noiseAmount);
  return quad(name, shader, center, rotation, width, height);
}

KezLayer KezLayer_makeRadialGradient(KezText name, KezList_KezColor colors, KezPoint2d gradientCenter,
                                     KezReal radius, KezPoint2d center, KezReal rotation, KezReal width,
                                     KezReal height, KezReal noiseAmount) {
  KezShader shader = KezShader_makeRadialGradientShader();
  // Unlike the linear gradient, this one also gives the quad's width and height to the shader, so
  // the values passed here and to the quad have to agree.
  KezShader_setRadialGradientShaderValues(shader, colors, gradientCenter, radius, width, height, noiseAmount);
  return quad(name, shader, center, rotation, width, height);
}

KezLayer KezLayer_makeGroup(KezList_KezLayer childLayers, KezTransform2d transform) {
  // The layers are copied into a new list, so adding to or removing from childLayers later does
  // not alter the group. The layers themselves are shared, not duplicated.
  KezList_KezSceneObject children = KezListCreate_KezSceneObject();
  uint64_t count = KezListGetCount_KezLayer(childLayers);
  KezLayer *layers = KezListGetData_KezLayer(childLayers);
  for (uint64_t i = 0; i < count; ++i) KezListAppendValue_KezSceneObject(children, layers[i]);
  return KezSceneObject_makeGroup(children, KezTransform_makeFrom2d(transform));
}

KezLayer KezLayer_makeGroup2(KezLayer layer1, KezLayer layer2, KezTransform2d transform) {
  KezList_KezLayer layers = KezListCreate_KezLayer();
  // This list is only a carrier: KezLayer_makeGroup copies its entries into a list of its own, so
  // it can be released as soon as the group exists.
  KezRetain(layers);
  KezListAppendValue_KezLayer(layers, layer1);
  KezListAppendValue_KezLayer(layers, layer2);
  KezLayer group = KezLayer_makeGroup(layers, transform);
  KezRelease(layers);
  return group;
}

KezLayer KezLayer_makeGroup3(KezLayer layer1, KezLayer layer2, KezLayer layer3, KezTransform2d transform) {
  KezList_KezLayer layers = KezListCreate_KezLayer();
  KezRetain(layers);
  KezListAppendValue_KezLayer(layers, layer1);
  KezListAppendValue_KezLayer(layers, layer2);
  KezListAppendValue_KezLayer(layers, layer3);
  KezLayer group = KezLayer_makeGroup(layers, transform);
  KezRelease(layers);
  return group;
}

// ---- Other operations

uint64_t KezLayer_getId(KezLayer layer) { return KezSceneObject_getId(layer); }
void KezLayer_setId(KezLayer layer, uint64_t id) { KezSceneObject_setId(layer, id); }

KezList_KezLayer KezLayer_getChildLayers(KezLayer layer) {
  KezList_KezSceneObject children = KezSceneObject_getChildObjects(layer);
  uint64_t count = KezListGetCount_KezSceneObject(children);
  // No children gives NULL rather than an empty list, so callers have to test the result.
  if (!count) return nullptr;
  // Editing this new list leaves the group as it is, but its entries are the group's own children,
  // and changes to those show in the scene.
  KezList_KezLayer layers = KezListCreate_KezLayer();
  KezSceneObject *items = KezListGetData_KezSceneObject(children);
  for (uint64_t i = 0; i < count; ++i) KezListAppendValue_KezLayer(layers, items[i]);
  return layers;
}

KezLayer KezLayer_setAnchor(KezLayer layer, KezAnchor anchor, KezInteger viewportWidth, KezInteger viewportHeight,
                            float backingScaleFactor) {
  // Callers have to go on with the returned layer. It is the same one for a centred anchor or when
  // nothing can be measured; otherwise it is a new group that wraps the layer.
  if (!layer) return layer;
  KezHorizontalAlignment horizontal = KezAnchor_getHorizontal(anchor);
  KezVerticalAlignment vertical = KezAnchor_getVertical(anchor);
  if (horizontal == KezHorizontalAlignment_Center && vertical == KezVerticalAlignment_Center) return layer;

  KezTransform transform = layer->transform;
  // With the identity in place, the rectangle is measured in the layer's own space, free of its
  // rotation, scale and position. The saved transform goes back on the layer if there is no
  // rectangle.
  layer->transform = KezTransform_makeIdentity();
  KezRectangle r = KezLayer_getBoundingRectangle(layer, viewportWidth, viewportHeight, backingScaleFactor);
  if (!hasRectangle(r)) {
    // Nothing to anchor to: leave the layer as it was.
    layer->transform = transform;
    return layer;
  }

  // Shifts the layer so that the chosen edge meets the origin. A rectangle centred on (0, 0) and 2
  // wide, anchored left, moves by +1 and then spans 0 to 2. Top moves down and bottom moves up, as
  // y grows upwards.
  KezPoint2d offset = r.center;
  if (horizontal == KezHorizontalAlignment_Left)
    offset.x += r.size.x / 2;
  else if (horizontal == KezHorizontalAlignment_Right)
    offset.x -= r.size.x / 2;
  if (vertical == KezVerticalAlignment_Top)
    offset.y -= r.size.y / 2;
  else if (vertical == KezVerticalAlignment_Bottom)
    offset.y += r.size.y / 2;
  KezSceneObject_translate(layer, KezPoint3d_make(offset.x, offset.y, 0));

  // The group takes over the layer's former rotation and scale, while the layer keeps only its
  // shift. Turning or scaling the group therefore acts about its origin instead of the layer's
  // middle.
  KezTransform groupTransform = transform;
  groupTransform.translation =
      KezPoint3d_make(transform.translation.x - r.center.x, transform.translation.y - r.center.y, 0);
  KezList_KezSceneObject children = KezListCreate_KezSceneObject();
  KezSceneObject group = KezSceneObject_makeGroup(children, groupTransform);
  // The group has to take the name before the layer is renamed. A layer "Logo" ends up as "Logo
  // (Child)" inside a group "Logo".
  KezSceneObject_setName(group, layer->name);
  if (layer->name) {
    char *childName = KezText_format("%s (Child)", layer->name);
    KezSceneObject_setName(layer, KezText_make(childName));
    free(childName);
  }
  // Appending after the group was made relies on the group holding this same list.
  KezListAppendValue_KezSceneObject(children, layer);
  return group;
}

KezRectangle KezLayer_getBoundingRectangle(KezLayer layer, KezInteger viewportWidth, KezInteger viewportHeight,
                                           float backingScaleFactor) {
  return KezLayer_getBoundingRectangleWithSceneObject(layer, viewportWidth, viewportHeight, backingScaleFactor);
}

KezRectangle KezLayer_getBoundingRectangleWithSceneObject(KezSceneObject object, KezInteger viewportWidth,
                                                          KezInteger viewportHeight, float backingScaleFactor) {
  // Starts from the "no rectangle" mark, which is also the result for NULL, for an empty group
  // without a shader and for a group whose children cannot be measured.
  KezRectangle r = noRectangle();
  if (!object) return r;
  if (object->type == KezSceneObjectSubType_Text) r = textRectangle(object, viewportWidth, backingScaleFactor);

  float matrix[16];
  KezImage image = object->shader ? KezShader_getUniform_KezImage(object->shader, "texture") : nullptr;
  // A real-size image takes its extent from its pixels, its scale factor and the viewport, so the
  // same layer can have another rectangle in another viewport. Without a texture image the flag
  // has no effect here.
  if (image && object->isRealSize)
    KezTransform_getBillboardMatrix(image->pixelsWide, image->pixelsHigh, image->scaleFactor,
                                    object->preservePhysicalSize, object->transform.translation.x,
                                    object->transform.translation.y, (int)viewportWidth, (int)viewportHeight,
                                    backingScaleFactor, firstVertexPosition(object), matrix);
  else
    KezTransform_getMatrix(object->transform, matrix);

  if (object->shader) {
    // Before the matrix applies, the object is a square centred on the origin with objectScale as
    // its side: a scale of 2 spans -1 to 1.
    float s = object->shader->objectScale;
    r = KezTransform_transformRectangle(matrix, KezRectangle_make(0, 0, s, s));
  }

  if (object->type == KezSceneObjectSubType_Group) {
    uint64_t count = KezListGetCount_KezSceneObject(object->childObjects);
    KezSceneObject *children = KezListGetData_KezSceneObject(object->childObjects);
    for (uint64_t i = 0; i < count; ++i) {
      // The child's rectangle comes back in the group's space and is then put through the group's
      // matrix, so nested transforms add up from the inside out. A child centred on (1, 0) in a
      // group moved by (2, 0) lands on (3, 0).
      KezRectangle child =
          KezLayer_getBoundingRectangleWithSceneObject(children[i], viewportWidth, viewportHeight, backingScaleFactor);
      // A child without a rectangle is skipped, since its NaN centre would spoil the union. For
      // the same reason the first valid child replaces the mark instead of being joined to it.
      if (!hasRectangle(child)) continue;
      child = KezTransform_transformRectangle(matrix, child);
      r = hasRectangle(r) ? KezRectangle_union(r, child) : child;
    }
  }
  return r;
}

bool KezLayer_isPopulated(KezLayer layer) { return KezSceneObject_isPopulated(layer); }

// A layer is a scene object under another type name, so its JSON and text forms are those of the
// scene object.
KezLayer KezLayer_makeFromJson(struct json_object *js) { return KezSceneObject_makeFromJson(js); }
struct json_object *KezLayer_getJson(KezLayer layer) { return KezSceneObject_getJson(layer); }
char *KezLayer_getSummary(KezLayer layer) { return KezSceneObject_getSummary(layer); }
KezLayer KezLayer_makeFromString(const char *str) { return KezSceneObject_makeFromString(str); }
char *KezLayer_getString(KezLayer layer) { return KezSceneObject_getString(layer); }
// Layers are counted heap objects, so these calls have to be paired.
void KezLayer_retain(KezLayer layer) { KezRetain(layer); }
void KezLayer_release(KezLayer layer) { KezRelease(layer); }

}  // extern "C"

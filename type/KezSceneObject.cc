// Scene objects: the record, its makers, getters, setters and the deep copy.
#include "KezSceneObject.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "KezHeap.h"
#include "KezList_KezSceneObject.h"
#include "KezSceneObjectInternal.h"

const char *KezSceneObject__moduleDetails =
    "{\"title\":\"3D Object\",\"description\":\"A 3D object: visible (mesh), invisible (camera, light), or group of "
    "objects.\",\"keywords\":[\"mesh\",\"model\",\"vertices\",\"shape\",\"billboard\",\"sprite\",\"camera\","
    "\"light\",\"group\",\"scene\",\"object\",\"3D\"],\"version\":\"1.0.0\",\"dependencies\":[\"KezBlendMode\","
    "\"KezBoolean\",\"KezColor\",\"KezCubemap\",\"KezFont\",\"KezImage\",\"KezInteger\",\"KezMesh\",\"KezPoint3d\","
    "\"KezReal\",\"KezShader\",\"KezText\",\"KezTransform\",\"KezList_KezColor\",\"KezList_KezSceneObject\"]}";

namespace {

// The last id handed out. It is atomic so that threads asking at the same time get different ids.
std::atomic<uint64_t> nextId{0};

constexpr float kPi = 3.14159265358979323846f;

/// Replaces a held reference: the new value is retained before the old one is released.
template <class T>
void replace(T &slot, T value) {
  // The order matters when value is already in the slot: releasing first could drop the last
  // reference and free the object that is about to be stored.
  KezRetain(value);
  T old = slot;
  slot = value;
  KezRelease(old);
}

// The quad and image makers take rotations in degrees, while KezTransform_makeEuler is given
// radians throughout this code; 90 becomes about 1.5708.
KezPoint3d degreesToRadians(KezPoint3d degrees) {
  return KezPoint3d_make(degrees.x * kPi / 180.f, degrees.y * kPi / 180.f, degrees.z * kPi / 180.f);
}

// Width and height are not built into the mesh. They become the x and y scale of the transform,
// with z left at 1, so a later KezSceneObject_setScale replaces the size given here.
KezSceneObject makeQuadOn(KezMesh mesh, KezShader shader, KezPoint3d center, KezPoint3d rotation, KezReal width,
                          KezReal height) {
  return KezSceneObject_makeMesh(
      mesh, shader,
      KezTransform_makeEuler(center, degreesToRadians(rotation), KezPoint3d_make((float)width, (float)height, 1)));
}

/// Width and height of an image quad whose other side keeps the image's aspect ratio.
void imageQuadSize(KezImage image, KezReal size, KezInteger fixed, KezReal *width, KezReal *height) {
  double w = (double)image->pixelsWide, h = (double)image->pixelsHigh;
  // With fixed 0 the size is the width, otherwise it is the height. A 400 by 200 image with size 1
  // gives 1 by 0.5 for fixed 0 and 2 by 1 for any other value. An image side of zero gives 0 for
  // the derived side instead of a division by zero.
  if (fixed == 0) {
    *width = size;
    *height = w > 0 ? h * size / w : 0;
  } else {
    *width = h > 0 ? w * size / h : 0;
    *height = size;
  }
  *width = (float)*width;
  *height = (float)*height;
}

// Where one side of a unit cube sits: an offset of half a unit from the centre, and Euler angles
// in radians that turn the face to its side.
struct CubeFace {
  KezPoint3d translation;
  KezPoint3d rotation;
};

// Front, left, right, back, top, bottom.
const CubeFace cubeFaces[6] = {
    {{0, 0, 0.5f}, {0, 0, 0}},          {{-0.5f, 0, 0}, {0, -kPi / 2, 0}}, {{0.5f, 0, 0}, {0, kPi / 2, 0}},
    {{0, 0, -0.5f}, {0, kPi, 0}},       {{0, 0.5f, 0}, {-kPi / 2, 0, 0}},  {{0, -0.5f, 0}, {kPi / 2, 0, 0}},
};

// Builds a group of six mesh objects. Entry i of both arrays belongs to entry i of cubeFaces, so
// callers must keep the order front, left, right, back, top, bottom. Each face has its own
// placement within the unit cube, and the caller's transform goes on the group, so moving or
// scaling the group carries all six along.
KezSceneObject makeCubeOfFaces(KezTransform transform, KezMesh const meshes[6], KezShader const shaders[6]) {
  KezList_KezSceneObject faces = KezListCreate_KezSceneObject();
  for (int i = 0; i < 6; ++i)
    KezListAppendValue_KezSceneObject(
        faces, KezSceneObject_makeMesh(meshes[i], shaders[i],
                                       KezTransform_makeEuler(cubeFaces[i].translation, cubeFaces[i].rotation,
                                                              KezPoint3d_make(1, 1, 1))));
  return KezSceneObject_makeGroup(faces, transform);
}

// Common start for cameras and lights. Lights pass a fixed C string, while cameras pass nullptr
// and then store the KezText they were given.
KezSceneObject makeNamed(KezSceneObjectSubType type, const char *name, KezTransform transform) {
  KezSceneObject so = KezSceneObject_makeEmpty();
  so->type = type;
  so->transform = transform;
  if (name) replace(so->name, KezText_make(name));
  return so;
}

}  // namespace

namespace kez::sceneobject {

// The table is indexed by the numeric value of the type, so its order must follow the enum. A new
// kind needs both a new entry and a higher upper bound; values outside 0 to 10 read as "empty".
const char *typeName(KezSceneObjectSubType type) {
  static const char *const names[] = {"empty",
                                      "group",
                                      "mesh",
                                      "camera-perspective",
                                      "camera-stereo",
                                      "camera-orthographic",
                                      "camera-fisheye",
                                      "light-ambient",
                                      "light-point",
                                      "light-spot",
                                      "text"};
  int i = (int)type;
  return i >= 0 && i <= 10 ? names[i] : names[0];
}

}  // namespace kez::sceneobject

extern "C" {

// The increment comes before the read, so the first id is 1 and 0 stays free to mean no id. The
// makers do not call this: a new object has id 0 until KezSceneObject_setId is called.
uint64_t KezSceneObject_getNextId(void) { return ++nextId; }

bool KezSceneObject_isPopulated(KezSceneObject object) {
  return object && object->type != KezSceneObjectSubType_Empty;
}

// ---- Makers

KezSceneObject KezSceneObject_makeEmpty(void) {
  auto *so = (KezSceneObject)calloc(1, sizeof(_KezSceneObject));
  if (!so) return nullptr;
  // Zeroed memory is not a usable transform, since its scale would be 0, so the identity is set
  // explicitly.
  so->transform = KezTransform_makeIdentity();
  // Registers the record with KezSceneObject_free as its destructor, which is how the held
  // references are given up when the object goes away.
  KezRegisterF(so, KezSceneObject_free, "type/KezSceneObject", __LINE__, __func__, "so");
  return so;
}

// The list is retained, not copied, so later changes to it show in the group. KezSceneObject_copy
// makes a separate list instead.
KezSceneObject KezSceneObject_makeGroup(KezList_KezSceneObject childObjects, KezTransform transform) {
  KezSceneObject so = KezSceneObject_makeEmpty();
  so->type = KezSceneObjectSubType_Group;
  replace(so->childObjects, childObjects);
  so->transform = transform;
  return so;
}

KezSceneObject KezSceneObject_makeMesh(KezMesh mesh, KezShader shader, KezTransform transform) {
  KezSceneObject so = KezSceneObject_makeEmpty();
  so->type = KezSceneObjectSubType_Mesh;
  replace(so->mesh, mesh);
  // A mesh without a shader gets the default one. With no mesh the shader stays as given, so both
  // may be null. KezSceneObject_setShader makes no such substitution.
  if (mesh && !shader) shader = KezShader_makeDefaultShader();
  replace(so->shader, shader);
  so->transform = transform;
  return so;
}

// The rotation is in degrees. The mesh has no normals, which suits the unlit shader that
// KezSceneObject_makeImage passes in.
KezSceneObject KezSceneObject_makeQuad(KezShader shader, KezPoint3d center, KezPoint3d rotation, KezReal width,
                                       KezReal height) {
  return makeQuadOn(KezMesh_makeQuadWithoutNormals(), shader, center, rotation, width, height);
}

KezSceneObject KezSceneObject_makeQuadWithNormals(KezShader shader, KezPoint3d center, KezPoint3d rotation,
                                                  KezReal width, KezReal height) {
  return makeQuadOn(KezMesh_makeQuad(), shader, center, rotation, width, height);
}

// A null image gives a null object, so callers must check the result. See imageQuadSize for how
// size and fixed set the two sides.
KezSceneObject KezSceneObject_makeImage(KezImage image, KezPoint3d center, KezPoint3d rotation, KezReal size,
                                        KezInteger fixed, KezReal alpha) {
  if (!image) return nullptr;
  KezReal width, height;
  imageQuadSize(image, size, fixed, &width, &height);
  return KezSceneObject_makeQuad(KezShader_makeUnlitImageShader(image, alpha), center, rotation, width, height);
}

KezSceneObject KezSceneObject_makeLitImage(KezImage image, KezPoint3d center, KezPoint3d rotation, KezReal size,
                                           KezInteger fixed, KezReal alpha, KezColor highlightColor,
                                           KezReal shininess) {
  if (!image) return nullptr;
  KezReal width, height;
  imageQuadSize(image, size, fixed, &width, &height);
  // Lighting needs surface normals, so this uses the quad that has them, unlike the unlit
  // KezSceneObject_makeImage.
  return KezSceneObject_makeQuadWithNormals(KezShader_makeLitImageShader(image, alpha, highlightColor, shininess),
                                            center, rotation, width, height);
}

// The result is a group, not a mesh object, so KezSceneObject_getMesh on it gives null and the
// shaders belong to its children.
KezSceneObject KezSceneObject_makeCube(KezTransform transform, KezShader frontShader, KezShader leftShader,
                                       KezShader rightShader, KezShader backShader, KezShader topShader,
                                       KezShader bottomShader) {
  // All six faces share one quad mesh. Changing it in place would change every face, which is why
  // KezSceneObject_setFaceCulling works on a copy.
  KezMesh quad = KezMesh_makeQuad();
  KezMesh const meshes[6] = {quad, quad, quad, quad, quad, quad};
  KezShader const shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  return makeCubeOfFaces(transform, meshes, shaders);
}

// One mesh object with one shader for the whole cube, in contrast to the group of six faces that
// KezSceneObject_makeCube returns.
KezSceneObject KezSceneObject_makeCube1(KezTransform transform, KezShader shader) {
  return KezSceneObject_makeMesh(KezMesh_makeCube(), shader, transform);
}

KezSceneObject KezSceneObject_makeCube_KezShader(KezTransform transform, KezShader shader) {
  return KezSceneObject_makeCube1(transform, shader);
}

KezSceneObject KezSceneObject_makeCube_KezImage(KezTransform transform, KezImage image) {
  return KezSceneObject_makeMesh(KezMesh_makeCube(), KezShader_make_KezImage(image), transform);
}

KezSceneObject KezSceneObject_makeCube_KezColor(KezTransform transform, KezColor color) {
  return KezSceneObject_makeMesh(KezMesh_makeCube(), KezShader_make_KezColor(color), transform);
}

// Gives each face the matching image of the cubemap, in the face order of makeCubeOfFaces. The
// counts of 2 are the lowest that KezSceneObject_makeCubeMulti accepts.
KezSceneObject KezSceneObject_makeCube_KezCubemap(KezTransform transform, KezCubemap cubemap) {
  return KezSceneObject_makeCubeMulti(transform, 2, 2, 2, KezShader_make_KezImage(KezCubemap_getFront(cubemap)),
                                      KezShader_make_KezImage(KezCubemap_getLeft(cubemap)),
                                      KezShader_make_KezImage(KezCubemap_getRight(cubemap)),
                                      KezShader_make_KezImage(KezCubemap_getBack(cubemap)),
                                      KezShader_make_KezImage(KezCubemap_getTop(cubemap)),
                                      KezShader_make_KezImage(KezCubemap_getBottom(cubemap)));
}

KezSceneObject KezSceneObject_makeCubeMulti(KezTransform transform, KezInteger columns, KezInteger rows,
                                            KezInteger slices, KezShader frontShader, KezShader leftShader,
                                            KezShader rightShader, KezShader backShader, KezShader topShader,
                                            KezShader bottomShader) {
  // Clamping comes before the cast to unsigned int, so an oversized count ends as 512 and does not
  // wrap. A count of 1 becomes 2.
  auto clampCount = [](KezInteger n) { return (unsigned int)std::clamp<KezInteger>(n, 2, 512); };
  unsigned int c = clampCount(columns), r = clampCount(rows), s = clampCount(slices);
  // Opposite faces have the same grid and share a mesh: columns run across, rows up and slices in
  // depth. Counts of 4, 3 and 2 give 4 by 3 for front and back, 2 by 3 for left and right, and 4
  // by 2 for top and bottom.
  KezMesh frontBack = KezMesh_makePlane(c, r);
  KezMesh leftRight = KezMesh_makePlane(s, r);
  KezMesh topBottom = KezMesh_makePlane(c, s);
  KezMesh const meshes[6] = {frontBack, leftRight, leftRight, frontBack, topBottom, topBottom};
  KezShader const shaders[6] = {frontShader, leftShader, rightShader, backShader, topShader, bottomShader};
  return makeCubeOfFaces(transform, meshes, shaders);
}

KezSceneObject KezSceneObject_makeText(KezText text, KezFont font, bool scaleWithScene, float wrapWidth) {
  KezSceneObject so = KezSceneObject_makeEmpty();
  so->type = KezSceneObjectSubType_Text;
  replace(so->text, text);
  // Fonts have their own retain and release functions, so replace is not used for them. The slot
  // is still empty in a new object, so there is no old font to release.
  KezFont_retain(font);
  so->textFont = font;
  so->textScaleWithScene = scaleWithScene;
  so->textWrapWidth = wrapWidth;
  return so;
}

// The name is retained, not copied. The fields for other camera kinds, such as the width, stay 0.
KezSceneObject KezSceneObject_makePerspectiveCamera(KezText name, KezTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_PerspectiveCamera, nullptr, transform);
  replace(so->name, name);
  so->cameraFieldOfView = fieldOfView;
  so->cameraDistanceMin = distanceMin;
  so->cameraDistanceMax = distanceMax;
  return so;
}

// The KezReal arguments are narrowed to float, since the record stores its camera fields in single
// precision. The getters therefore may not return exactly the value passed in.
KezSceneObject KezSceneObject_makeStereoCamera(KezText name, KezTransform transform, KezReal fieldOfView,
                                               KezReal distanceMin, KezReal distanceMax, KezReal confocalDistance,
                                               KezReal intraocularDistance) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_StereoCamera, nullptr, transform);
  replace(so->name, name);
  so->cameraFieldOfView = (float)fieldOfView;
  so->cameraDistanceMin = (float)distanceMin;
  so->cameraDistanceMax = (float)distanceMax;
  so->cameraConfocalDistance = (float)confocalDistance;
  so->cameraIntraocularDistance = (float)intraocularDistance;
  return so;
}

// The view is sized by cameraWidth instead of an angle, so cameraFieldOfView stays 0.
KezSceneObject KezSceneObject_makeOrthographicCamera(KezText name, KezTransform transform, float width,
                                                     float distanceMin, float distanceMax) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_OrthographicCamera, nullptr, transform);
  replace(so->name, name);
  so->cameraWidth = width;
  so->cameraDistanceMin = distanceMin;
  so->cameraDistanceMax = distanceMax;
  return so;
}

KezSceneObject KezSceneObject_makeFisheyeCamera(KezText name, KezTransform transform, KezReal fieldOfView,
                                                KezReal vignetteWidth, KezReal vignetteSharpness) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_FisheyeCamera, nullptr, transform);
  replace(so->name, name);
  so->cameraFieldOfView = (float)fieldOfView;
  so->cameraVignetteWidth = (float)vignetteWidth;
  so->cameraVignetteSharpness = (float)vignetteSharpness;
  // The caller cannot choose the distance limits here; they start at 0 and 1000 and can be changed
  // later with the distance setters.
  so->cameraDistanceMin = 0;
  so->cameraDistanceMax = 1000;
  return so;
}

KezSceneObject KezSceneObject_makeDefaultCamera(void) {
  KezText name = KezText_make("default camera");
  // This reference keeps the text alive throughout the camera's construction. After the matching
  // release below, the reference held by the camera is the one that remains.
  KezRetain(name);
  // The camera sits one unit along positive z, unrotated, with a field of view of 90 and distances
  // from 0.1 to 10.
  KezSceneObject so = KezSceneObject_makePerspectiveCamera(
      name, KezTransform_makeEuler(KezPoint3d_make(0, 0, 1), KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1)), 90,
      0.1f, 10);
  KezRelease(name);
  return so;
}

// Range, cone and sharpness do not apply to this kind and stay 0.
KezSceneObject KezSceneObject_makeAmbientLight(KezColor color, float brightness) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_AmbientLight, "Ambient Light", KezTransform_makeIdentity());
  so->lightColor = color;
  so->lightBrightness = brightness;
  return so;
}

// The position is stored as the translation of the transform, so KezSceneObject_setTranslation and
// KezSceneObject_translate move the light.
KezSceneObject KezSceneObject_makePointLight(KezColor color, float brightness, KezPoint3d position, float range,
                                             float sharpness) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_PointLight, "Point Light",
                                KezTransform_makeEuler(position, KezPoint3d_make(0, 0, 0), KezPoint3d_make(1, 1, 1)));
  so->lightColor = color;
  so->lightBrightness = brightness;
  so->lightRange = range;
  // 1.5 becomes 1 and -0.2 becomes 0. NaN passes through the clamp, because both of its
  // comparisons are false, so the next line turns it into 0.
  so->lightSharpness = std::clamp(sharpness, 0.f, 1.f);
  if (std::isnan(sharpness)) so->lightSharpness = 0;
  return so;
}

// Takes a full transform where the point light takes a position, because a cone also needs a
// direction.
KezSceneObject KezSceneObject_makeSpotlight(KezColor color, float brightness, KezTransform transform, float cone,
                                            float range, float sharpness) {
  KezSceneObject so = makeNamed(KezSceneObjectSubType_Spotlight, "Spot Light", transform);
  so->lightColor = color;
  so->lightBrightness = brightness;
  so->lightCone = cone;
  so->lightRange = range;
  so->lightSharpness = std::clamp(sharpness, 0.f, 1.f);
  // As for the point light, NaN survives the clamp and must be replaced separately.
  if (std::isnan(sharpness)) so->lightSharpness = 0;
  return so;
}

// ---- Getters

KezSceneObjectSubType KezSceneObject_getType(KezSceneObject object) {
  return object ? object->type : KezSceneObjectSubType_Empty;
}
uint64_t KezSceneObject_getId(KezSceneObject object) { return object ? object->id : 0; }
// The reference returned is borrowed: no retain is added, so a caller that keeps it beyond the
// object's life, or past a later set, must retain it. The same holds for the mesh, shader, child
// list, text and font getters.
KezText KezSceneObject_getName(KezSceneObject object) { return object ? object->name : nullptr; }
KezTransform KezSceneObject_getTransform(KezSceneObject object) {
  return object ? object->transform : KezTransform_makeIdentity();
}
KezPoint3d KezSceneObject_getTranslation(KezSceneObject object) {
  return object ? object->transform.translation : KezPoint3d_make(0, 0, 0);
}
KezMesh KezSceneObject_getMesh(KezSceneObject object) { return object ? object->mesh : nullptr; }
KezShader KezSceneObject_getShader(KezSceneObject object) { return object ? object->shader : nullptr; }
KezBlendMode KezSceneObject_getBlendMode(KezSceneObject object) {
  return object ? object->blendMode : KezBlendMode_Normal;
}
bool KezSceneObject_isRealSize(KezSceneObject object) { return object && object->isRealSize; }
bool KezSceneObject_shouldPreservePhysicalSize(KezSceneObject object) {
  return object && object->preservePhysicalSize;
}
// The check uses the current type. After KezSceneObject_setType turns a group into something else
// this gives null, although the list is still held.
KezList_KezSceneObject KezSceneObject_getChildObjects(KezSceneObject object) {
  return object && object->type == KezSceneObjectSubType_Group ? object->childObjects : nullptr;
}
KezText KezSceneObject_getText(KezSceneObject object) {
  return object && object->type == KezSceneObjectSubType_Text ? object->text : nullptr;
}
// Null or non-text objects give the default font instead of null.
KezFont KezSceneObject_getTextFont(KezSceneObject object) {
  return object && object->type == KezSceneObjectSubType_Text ? object->textFont : KezFont_makeDefault();
}
// Unlike the text and font getters, this one and the wrap width getter do not check the type. They
// read the stored field, which is 0 unless it was set.
bool KezSceneObject_shouldTextScaleWithScene(KezSceneObject object) {
  return object && object->textScaleWithScene;
}
float KezSceneObject_getTextWrapWidth(KezSceneObject object) { return object ? object->textWrapWidth : 0; }
// The camera and light getters read the field whatever the type is, so an object of another kind
// normally gives 0. The camera setters below do check the type.
float KezSceneObject_getCameraFieldOfView(KezSceneObject object) { return object ? object->cameraFieldOfView : 0; }
float KezSceneObject_getCameraWidth(KezSceneObject object) { return object ? object->cameraWidth : 0; }
float KezSceneObject_getCameraDistanceMin(KezSceneObject object) { return object ? object->cameraDistanceMin : 0; }
float KezSceneObject_getCameraDistanceMax(KezSceneObject object) { return object ? object->cameraDistanceMax : 0; }
float KezSceneObject_getCameraConfocalDistance(KezSceneObject object) {
  return object ? object->cameraConfocalDistance : 0;
}
float KezSceneObject_getCameraIntraocularDistance(KezSceneObject object) {
  return object ? object->cameraIntraocularDistance : 0;
}
float KezSceneObject_getCameraVignetteWidth(KezSceneObject object) {
  return object ? object->cameraVignetteWidth : 0;
}
float KezSceneObject_getCameraVignetteSharpness(KezSceneObject object) {
  return object ? object->cameraVignetteSharpness : 0;
}
KezColor KezSceneObject_getLightColor(KezSceneObject object) {
  return object ? object->lightColor : KezColor{0, 0, 0, 0};
}
float KezSceneObject_getLightBrightness(KezSceneObject object) { return object ? object->lightBrightness : 0; }
float KezSceneObject_getLightRange(KezSceneObject object) { return object ? object->lightRange : 0; }
float KezSceneObject_getLightCone(KezSceneObject object) { return object ? object->lightCone : 0; }
float KezSceneObject_getLightSharpness(KezSceneObject object) { return object ? object->lightSharpness : 0; }

// ---- Setters

void KezSceneObject_setType(KezSceneObject object, KezSceneObjectSubType type) {
  if (object) object->type = type;
}
void KezSceneObject_setId(KezSceneObject object, uint64_t id) {
  if (object) object->id = id;
}
// Passing null clears the name, and the old one is released.
void KezSceneObject_setName(KezSceneObject object, KezText name) {
  if (object) replace(object->name, name);
}
void KezSceneObject_setMesh(KezSceneObject object, KezMesh mesh) {
  if (object) replace(object->mesh, mesh);
}
void KezSceneObject_setShader(KezSceneObject object, KezShader shader) {
  if (object) replace(object->shader, shader);
}
// Ignored unless the object is a group at the time of the call, so set the type first when
// converting an object.
void KezSceneObject_setChildObjects(KezSceneObject object, KezList_KezSceneObject childObjects) {
  if (object && object->type == KezSceneObjectSubType_Group) replace(object->childObjects, childObjects);
}
void KezSceneObject_setText(KezSceneObject object, KezText text) {
  if (object && object->type == KezSceneObjectSubType_Text) replace(object->text, text);
}
void KezSceneObject_setTextFont(KezSceneObject object, KezFont font) {
  if (!object || object->type != KezSceneObjectSubType_Text) return;
  // The same order as in replace, with the font's own functions: the new font is retained before
  // the old one is released, so setting the current font again is harmless.
  KezFont_retain(font);
  KezFont old = object->textFont;
  object->textFont = font;
  KezFont_release(old);
}
void KezSceneObject_setTransform(KezSceneObject object, KezTransform transform) {
  if (object) object->transform = transform;
}
void KezSceneObject_setTranslation(KezSceneObject object, KezPoint3d translation) {
  if (object) object->transform.translation = translation;
}
void KezSceneObject_setScale(KezSceneObject object, KezPoint3d scale) {
  if (object) object->transform.scale = scale;
}
// Adds to the stored translation without applying the object's rotation or scale: (1, 0, 0) moved
// by (0, 2, 0) gives (1, 2, 0) however the object is turned.
void KezSceneObject_translate(KezSceneObject object, KezPoint3d delta) {
  if (!object) return;
  KezPoint3d &t = object->transform.translation;
  t = KezPoint3d_make(t.x + delta.x, t.y + delta.y, t.z + delta.z);
}
// Multiplies each axis of the scale and leaves the translation alone. Factors of 1 change nothing,
// and a factor of 0 cannot be undone by a later call.
void KezSceneObject_scale(KezSceneObject object, KezPoint3d factors) {
  if (!object) return;
  KezPoint3d &s = object->transform.scale;
  s = KezPoint3d_make(s.x * factors.x, s.y * factors.y, s.z * factors.z);
}
void KezSceneObject_transform(KezSceneObject object, KezTransform transform) {
  // The existing transform goes first and the new one second. Composition depends on the order, so
  // the arguments cannot be swapped.
  if (object) object->transform = KezTransform_composite(object->transform, transform);
}
void KezSceneObject_setRealSize(KezSceneObject object, bool isRealSize) {
  if (object) object->isRealSize = isRealSize;
}
void KezSceneObject_setPreservePhysicalSize(KezSceneObject object, bool preservePhysicalSize) {
  if (object) object->preservePhysicalSize = preservePhysicalSize;
}
// Has no effect on objects that are not cameras, as with the two distance setters below.
void KezSceneObject_setCameraFieldOfView(KezSceneObject object, float fieldOfView) {
  if (object && kez::sceneobject::isCamera(object->type)) object->cameraFieldOfView = fieldOfView;
}
void KezSceneObject_setCameraDistanceMin(KezSceneObject object, float distanceMin) {
  if (object && kez::sceneobject::isCamera(object->type)) object->cameraDistanceMin = distanceMin;
}
void KezSceneObject_setCameraDistanceMax(KezSceneObject object, float distanceMax) {
  if (object && kez::sceneobject::isCamera(object->type)) object->cameraDistanceMax = distanceMax;
}

void KezSceneObject_setBlendMode(KezSceneObject object, KezBlendMode blendMode) {
  // The change is made in a callback run by KezSceneObject_apply, not on the object directly. The
  // callback has no use for its second argument.
  KezSceneObject_apply(object, [blendMode](KezSceneObject o, const float *) { o->blendMode = blendMode; });
}

void KezSceneObject_setFaceCulling(KezSceneObject object, KezMesh_FaceCulling faceCulling) {
  KezSceneObject_apply(object, [faceCulling](KezSceneObject o, const float *) {
    if (!o->mesh) return;
    // The mesh may be shared with other objects, as the faces of a cube are, so the culling mode
    // is set on a shallow copy. KezSceneObject_setMesh then retains the copy and releases this
    // object's hold on the old mesh.
    KezMesh copy = KezMesh_copyShallow(o->mesh);
    KezMesh_setFaceCulling(copy, faceCulling);
    KezSceneObject_setMesh(o, copy);
  });
}

// ---- Copy and type operations

KezSceneObject KezSceneObject_copy(KezSceneObject object) {
  if (!object) return nullptr;
  KezSceneObject so = KezSceneObject_makeEmpty();
  so->type = object->type;
  // The copy keeps the id of its source. A caller that needs distinct ids must assign a new one
  // from KezSceneObject_getNextId.
  so->id = object->id;
  replace(so->name, object->name);
  so->transform = object->transform;
  replace(so->mesh, object->mesh);
  replace(so->shader, object->shader);
  so->isRealSize = object->isRealSize;
  so->preservePhysicalSize = object->preservePhysicalSize;
  so->blendMode = object->blendMode;

  if (object->type == KezSceneObjectSubType_Group) {
    // A group without a list gives a copy without one, while an empty list gives a new empty list.
    if (object->childObjects) {
      KezList_KezSceneObject children = KezListCreate_KezSceneObject();
      // The copy takes its reference to the list before the list is filled, so the list is held
      // while the recursive calls create further objects.
      replace(so->childObjects, children);
      uint64_t count = KezListGetCount_KezSceneObject(object->childObjects);
      KezSceneObject *items = KezListGetData_KezSceneObject(object->childObjects);
      for (uint64_t i = 0; i < count; ++i) KezListAppendValue_KezSceneObject(children, KezSceneObject_copy(items[i]));
    }
  } else if (object->type == KezSceneObjectSubType_Text) {
    replace(so->text, object->text);
    // The font slot of the new object is null, so a retain and a plain assignment are enough.
    KezFont_retain(object->textFont);
    so->textFont = object->textFont;
    so->textScaleWithScene = object->textScaleWithScene;
    so->textWrapWidth = object->textWrapWidth;
  } else if (kez::sceneobject::isLight(object->type)) {
    // All light fields are copied whatever the kind of light; those that a kind does not set are
    // simply 0.
    so->lightColor = object->lightColor;
    so->lightBrightness = object->lightBrightness;
    so->lightRange = object->lightRange;
    so->lightCone = object->lightCone;
    so->lightSharpness = object->lightSharpness;
  } else if (kez::sceneobject::isCamera(object->type)) {
    // As with lights, one branch serves every camera kind. A camera field added to the record must
    // be added here too, or copies will silently have it as 0.
    so->cameraFieldOfView = object->cameraFieldOfView;
    so->cameraWidth = object->cameraWidth;
    so->cameraDistanceMin = object->cameraDistanceMin;
    so->cameraDistanceMax = object->cameraDistanceMax;
    so->cameraConfocalDistance = object->cameraConfocalDistance;
    so->cameraIntraocularDistance = object->cameraIntraocularDistance;
    so->cameraVignetteWidth = object->cameraVignetteWidth;
    so->cameraVignetteSharpness = object->cameraVignetteSharpness;
  }
  return so;
}

void KezSceneObject_retain(KezSceneObject object) { KezRetain(object); }
void KezSceneObject_release(KezSceneObject object) { KezRelease(object); }

// Gives up each reference the record holds, then the record itself. It is registered in
// KezSceneObject_makeEmpty and runs from there, so other code should use KezSceneObject_release
// and not call it. A new reference field needs a release here to match its retain.
void KezSceneObject_free(void *pointer) {
  auto *so = (KezSceneObject)pointer;
  KezRelease(so->name);
  KezRelease(so->mesh);
  KezRelease(so->shader);
  // The per-kind references are held whatever the object's kind is now (setType may have changed
  // it after they were set).
  KezRelease(so->text);
  // The font was retained with KezFont_retain, so it is given back through the matching function
  // and not through KezRelease.
  KezFont_release(so->textFont);
  KezRelease(so->childObjects);
  // Pairs with the calloc in KezSceneObject_makeEmpty and must come last, since the lines above
  // still read the record.
  free(so);
}

}  // extern "C"

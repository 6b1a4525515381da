#pragma once
/**
 * KezSceneObject: a node of the 3D scene graph: an empty node, a group of child objects, a mesh
 * drawn with a shader, one of four cameras, one of three lights, or a text object.
 *
 * An object is a handle (NULL = no object) to a reference-counted record registered with the
 * heap; a new object has no reference and whoever keeps it retains it. Objects are shared by
 * reference and changed in place by the setters; `KezSceneObject_copy` gives an independent tree
 * (keeping ids). The record holds one reference to its name, mesh, shader, child list, text and
 * font.
 *
 * Traversal: `KezSceneObject_visit` walks a run of siblings before their children, the children of
 * a run's last group first (root R with children A (B, C) and D (E) is visited R, A, D, E, B, C);
 * `KezSceneObject_apply` and the searches go depth-first in pre-order. World matrices are
 * column-major, the parent's world matrix times the object's own.
 *
 * JSON: one object with "id", "type", the kind's own keys, "name" and "transform" (see
 * KezSceneObjectJson.cc for the key order); meshes and shaders go by their in-process forms.
 * Reading gives NULL for anything that is not a scene object of a known kind other than "empty",
 * and stops at a nesting depth of `KezSceneObject_maxJsonDepth` groups (deeper groups read as
 * NULL children).
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezBlendMode.h"
#include "KezColor.h"
#include "KezCubemap.h"
#include "KezFont.h"
#include "KezImage.h"
#include "KezInteger.h"
#include "KezMesh.h"
#include "KezPoint3d.h"
#include "KezReal.h"
#include "KezShader.h"
#include "KezText.h"
#include "KezTransform.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int
#endif
{
  KezSceneObjectSubType_Empty = 0,
  KezSceneObjectSubType_Group = 1,
  KezSceneObjectSubType_Mesh = 2,
  KezSceneObjectSubType_PerspectiveCamera = 3,
  KezSceneObjectSubType_StereoCamera = 4,
  KezSceneObjectSubType_OrthographicCamera = 5,
  KezSceneObjectSubType_FisheyeCamera = 6,
  KezSceneObjectSubType_AmbientLight = 7,
  KezSceneObjectSubType_PointLight = 8,
  KezSceneObjectSubType_Spotlight = 9,
  KezSceneObjectSubType_Text = 10,
} KezSceneObjectSubType;

typedef struct _KezSceneObject *KezSceneObject;
typedef void *KezList_KezSceneObject;

/// The deepest nesting of groups that the JSON reader builds.
enum { KezSceneObject_maxJsonDepth = 128 };

extern const char *KezSceneObject__moduleDetails;

// ---- Id and state

/// Atomically increments the process-wide counter and returns the new value (first call 1).
uint64_t KezSceneObject_getNextId(void);
bool KezSceneObject_isPopulated(KezSceneObject object);

// ---- Makers (each a new object with no reference held)

KezSceneObject KezSceneObject_makeEmpty(void);
KezSceneObject KezSceneObject_makeGroup(KezList_KezSceneObject childObjects, KezTransform transform);
KezSceneObject KezSceneObject_makeMesh(KezMesh mesh, KezShader shader, KezTransform transform);
KezSceneObject KezSceneObject_makeQuad(KezShader shader, KezPoint3d center, KezPoint3d rotation, KezReal width,
                                       KezReal height);
KezSceneObject KezSceneObject_makeQuadWithNormals(KezShader shader, KezPoint3d center, KezPoint3d rotation,
                                                  KezReal width, KezReal height);
KezSceneObject KezSceneObject_makeImage(KezImage image, KezPoint3d center, KezPoint3d rotation, KezReal size,
                                        KezInteger fixed, KezReal alpha);
KezSceneObject KezSceneObject_makeLitImage(KezImage image, KezPoint3d center, KezPoint3d rotation, KezReal size,
                                           KezInteger fixed, KezReal alpha, KezColor highlightColor,
                                           KezReal shininess);
KezSceneObject KezSceneObject_makeCube(KezTransform transform, KezShader frontShader, KezShader leftShader,
                                       KezShader rightShader, KezShader backShader, KezShader topShader,
                                       KezShader bottomShader);
KezSceneObject KezSceneObject_makeCube1(KezTransform transform, KezShader shader);
KezSceneObject KezSceneObject_makeCube_KezShader(KezTransform transform, KezShader shader);
KezSceneObject KezSceneObject_makeCube_KezImage(KezTransform transform, KezImage image);
KezSceneObject KezSceneObject_makeCube_KezColor(KezTransform transform, KezColor color);
KezSceneObject KezSceneObject_makeCube_KezCubemap(KezTransform transform, KezCubemap cubemap);
KezSceneObject KezSceneObject_makeCubeMulti(KezTransform transform, KezInteger columns, KezInteger rows,
                                            KezInteger slices, KezShader frontShader, KezShader leftShader,
                                            KezShader rightShader, KezShader backShader, KezShader topShader,
                                            KezShader bottomShader);
KezSceneObject KezSceneObject_makeText(KezText text, KezFont font, bool scaleWithScene, float wrapWidth);
KezSceneObject KezSceneObject_makePerspectiveCamera(KezText name, KezTransform transform, float fieldOfView,
                                                    float distanceMin, float distanceMax);
KezSceneObject KezSceneObject_makeStereoCamera(KezText name, KezTransform transform, KezReal fieldOfView,
                                               KezReal distanceMin, KezReal distanceMax, KezReal confocalDistance,
                                               KezReal intraocularDistance);
KezSceneObject KezSceneObject_makeOrthographicCamera(KezText name, KezTransform transform, float width,
                                                     float distanceMin, float distanceMax);
KezSceneObject KezSceneObject_makeFisheyeCamera(KezText name, KezTransform transform, KezReal fieldOfView,
                                                KezReal vignetteWidth, KezReal vignetteSharpness);
KezSceneObject KezSceneObject_makeDefaultCamera(void);
KezSceneObject KezSceneObject_makeAmbientLight(KezColor color, float brightness);
KezSceneObject KezSceneObject_makePointLight(KezColor color, float brightness, KezPoint3d position, float range,
                                             float sharpness);
KezSceneObject KezSceneObject_makeSpotlight(KezColor color, float brightness, KezTransform transform, float cone,
                                            float range, float sharpness);

// ---- Getters (nothing returned is retained)

KezSceneObjectSubType KezSceneObject_getType(KezSceneObject object);
uint64_t KezSceneObject_getId(KezSceneObject object);
KezText KezSceneObject_getName(KezSceneObject object);
KezTransform KezSceneObject_getTransform(KezSceneObject object);
KezPoint3d KezSceneObject_getTranslation(KezSceneObject object);
KezMesh KezSceneObject_getMesh(KezSceneObject object);
KezShader KezSceneObject_getShader(KezSceneObject object);
KezBlendMode KezSceneObject_getBlendMode(KezSceneObject object);
bool KezSceneObject_isRealSize(KezSceneObject object);
bool KezSceneObject_shouldPreservePhysicalSize(KezSceneObject object);
KezList_KezSceneObject KezSceneObject_getChildObjects(KezSceneObject object);
KezText KezSceneObject_getText(KezSceneObject object);
KezFont KezSceneObject_getTextFont(KezSceneObject object);
bool KezSceneObject_shouldTextScaleWithScene(KezSceneObject object);
float KezSceneObject_getTextWrapWidth(KezSceneObject object);
float KezSceneObject_getCameraFieldOfView(KezSceneObject object);
float KezSceneObject_getCameraWidth(KezSceneObject object);
float KezSceneObject_getCameraDistanceMin(KezSceneObject object);
float KezSceneObject_getCameraDistanceMax(KezSceneObject object);
float KezSceneObject_getCameraConfocalDistance(KezSceneObject object);
float KezSceneObject_getCameraIntraocularDistance(KezSceneObject object);
float KezSceneObject_getCameraVignetteWidth(KezSceneObject object);
float KezSceneObject_getCameraVignetteSharpness(KezSceneObject object);
KezColor KezSceneObject_getLightColor(KezSceneObject object);
float KezSceneObject_getLightBrightness(KezSceneObject object);
float KezSceneObject_getLightRange(KezSceneObject object);
float KezSceneObject_getLightCone(KezSceneObject object);
float KezSceneObject_getLightSharpness(KezSceneObject object);

// ---- Setters (change the object in place; a NULL object is ignored)

void KezSceneObject_setType(KezSceneObject object, KezSceneObjectSubType type);
void KezSceneObject_setId(KezSceneObject object, uint64_t id);
void KezSceneObject_setName(KezSceneObject object, KezText name);
void KezSceneObject_setMesh(KezSceneObject object, KezMesh mesh);
void KezSceneObject_setShader(KezSceneObject object, KezShader shader);
/// Groups only.
void KezSceneObject_setChildObjects(KezSceneObject object, KezList_KezSceneObject childObjects);
/// Text objects only.
void KezSceneObject_setText(KezSceneObject object, KezText text);
void KezSceneObject_setTextFont(KezSceneObject object, KezFont font);
void KezSceneObject_setTransform(KezSceneObject object, KezTransform transform);
void KezSceneObject_setTranslation(KezSceneObject object, KezPoint3d translation);
void KezSceneObject_setScale(KezSceneObject object, KezPoint3d scale);
void KezSceneObject_translate(KezSceneObject object, KezPoint3d delta);
void KezSceneObject_scale(KezSceneObject object, KezPoint3d factors);
/// The given transform applies after the object's own.
void KezSceneObject_transform(KezSceneObject object, KezTransform transform);
void KezSceneObject_setRealSize(KezSceneObject object, bool isRealSize);
void KezSceneObject_setPreservePhysicalSize(KezSceneObject object, bool preservePhysicalSize);
/// Cameras only.
void KezSceneObject_setCameraFieldOfView(KezSceneObject object, float fieldOfView);
void KezSceneObject_setCameraDistanceMin(KezSceneObject object, float distanceMin);
void KezSceneObject_setCameraDistanceMax(KezSceneObject object, float distanceMax);
/// The object and every descendant.
void KezSceneObject_setBlendMode(KezSceneObject object, KezBlendMode blendMode);
/// The object and every descendant get shallow copies of their meshes with that face culling.
void KezSceneObject_setFaceCulling(KezSceneObject object, KezMesh_FaceCulling faceCulling);

// ---- Copy and type operations

/// A new tree of new objects with the same ids, names, meshes and shaders; NULL gives NULL.
KezSceneObject KezSceneObject_copy(KezSceneObject object);
void KezSceneObject_retain(KezSceneObject object);
void KezSceneObject_release(KezSceneObject object);
void KezSceneObject_free(void *object);

KezSceneObject KezSceneObject_makeFromJson(struct json_object *js);
struct json_object *KezSceneObject_getJson(KezSceneObject object);
char *KezSceneObject_getSummary(KezSceneObject object);
KezSceneObject KezSceneObject_makeFromString(const char *str);
char *KezSceneObject_getString(KezSceneObject object);
/// Adds the object's descendant count and its tree's vertex and element totals to the counters.
void KezSceneObject_getStatistics(KezSceneObject object, uint64_t *descendantCount, uint64_t *totalVertexCount,
                                  uint64_t *totalElementCount);
/// Writes the tree to standard error.
void KezSceneObject_dump(KezSceneObject object);

// ---- Searches, bounds, counts and flattening

bool KezSceneObject_find(KezSceneObject root, KezText name, KezList_KezSceneObject ancestors, KezSceneObject *found);
bool KezSceneObject_findById(KezSceneObject root, uint64_t id, KezList_KezSceneObject ancestors,
                             KezSceneObject *found);
bool KezSceneObject_findWithType(KezSceneObject root, KezSceneObjectSubType type, KezList_KezSceneObject ancestors,
                                 KezSceneObject *found);
/// A copy (no reference held) of the first camera whose name contains namePart (any camera for
/// NULL), its transform replaced by its world transform.
bool KezSceneObject_findCamera(KezSceneObject root, KezText namePart, KezSceneObject *camera);
/// The ambient colour and brightness and new lists of point and spot light copies in world
/// space; a tree without lights gets the default lighting.
void KezSceneObject_findLights(KezSceneObject root, KezColor *ambientColor, float *ambientBrightness,
                               KezList_KezSceneObject *pointLights, KezList_KezSceneObject *spotLights);

bool KezSceneObject_meshBounds(KezSceneObject object, KezBox *bounds, const float modelviewMatrix[16]);
KezBox KezSceneObject_bounds(KezSceneObject object);
void KezSceneObject_center(KezSceneObject object);
void KezSceneObject_normalize(KezSceneObject object);
unsigned long KezSceneObject_getVertexCount(KezSceneObject object);
unsigned long KezSceneObject_getElementCount(KezSceneObject object);
/// The tree's triangles, lines and points as at most three meshes in world space: one mesh
/// object, or a group of one per family (triangles, lines, points); NULL when there are none.
KezSceneObject KezSceneObject_flatten(KezSceneObject root);

// ---- Constructive solid geometry (quality 0..1 sets the tolerance 10^(-5 quality))

KezSceneObject KezSceneObject_union(KezList_KezSceneObject objects, float quality);
KezSceneObject KezSceneObject_intersect(KezList_KezSceneObject objects, float quality);
KezSceneObject KezSceneObject_subtract(KezSceneObject a, KezSceneObject b, float quality);

#ifdef __cplusplus
}

/// Called with each object and its world matrix; return false to stop the visit.
typedef std::function<bool(KezSceneObject object, const float modelviewMatrix[16])> KezSceneObjectVisitor;
/// Called with each object and its world matrix; may change the object.
typedef std::function<void(KezSceneObject object, const float modelviewMatrix[16])> KezSceneObjectFunction;

void KezSceneObject_visit(KezSceneObject root, const KezSceneObjectVisitor &visitor);
void KezSceneObject_apply(KezSceneObject root, const KezSceneObjectFunction &function);

/// The tolerance for a quality (clamped to 0..1; not a number counts as 0).
float KezSceneObject_convertQualityToEpsilon(float quality);
#endif

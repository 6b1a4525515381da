/*
 * Keeps six face images together as one shared, reference-managed object and converts it to and
 * from JSON and text. Construction retains the faces and registers a clean-up function that
 * releases them again. One fixed face order links the storage, the JSON keys, the getters and the
 * summary, so a change to it must be made in all of them.
 */
#include "KezCubemap.h"

#include <cstdlib>

#include "KezHeap.h"
#include "KezText.h"
#include "KezTypeCommon.h"

const char *KezCubemap__moduleDetails =
    "{\"title\":\"Cubemap\",\"description\":\"Six images, one for each face of a cube.\",\"keywords\":[\"image\","
    "\"box\",\"skybox\"],\"version\":\"1.0.0\",\"dependencies\":[\"KezImage\",\"KezText\"]}";

struct _KezCubemap {
  KezImage faces[6];  // front, left, right, back, top, bottom
};

namespace {

// Index i names faces[i], so this order must match the struct and the argument order of
// KezCubemap_makeFromImages.
const char *faceKeys[6] = {"front", "left", "right", "back", "top", "bottom"};

// Undoes construction: the faces are released first, because the array holding them goes away with
// free.
void freeCubemap(void *pointer) {
  auto *cubemap = (KezCubemap)pointer;
  for (KezImage face : cubemap->faces) KezRelease(face);
  free(cubemap);
}

// Lets the getters, JSON and summary accept a NULL cubemap. The index is not checked and must be 0
// to 5.
KezImage face(KezCubemap cubemap, int i) { return cubemap ? cubemap->faces[i] : nullptr; }

}  // namespace

extern "C" {

KezCubemap KezCubemap_makeFromImages(KezImage front, KezImage left, KezImage right, KezImage back, KezImage top,
                                     KezImage bottom) {
  auto *cubemap = (KezCubemap)calloc(1, sizeof(_KezCubemap));
  if (!cubemap) return nullptr;
  KezImage faces[6] = {front, left, right, back, top, bottom};
  for (int i = 0; i < 6; ++i) {
    cubemap->faces[i] = faces[i];
    // Pairs with the KezRelease in freeCubemap, so the images last as long as the cubemap does.
    KezRetain(faces[i]);
  }
  // Names freeCubemap as the clean-up function; plain free would leave the faces retained.
  KezRegisterF(cubemap, freeCubemap, "type/KezCubemap", __LINE__, __func__, "c");
  return cubemap;
}

KezImage KezCubemap_getFront(KezCubemap cubemap) { return face(cubemap, 0); }
KezImage KezCubemap_getLeft(KezCubemap cubemap) { return face(cubemap, 1); }
KezImage KezCubemap_getRight(KezCubemap cubemap) { return face(cubemap, 2); }
KezImage KezCubemap_getBack(KezCubemap cubemap) { return face(cubemap, 3); }
KezImage KezCubemap_getTop(KezCubemap cubemap) { return face(cubemap, 4); }
KezImage KezCubemap_getBottom(KezCubemap cubemap) { return face(cubemap, 5); }

KezCubemap KezCubemap_makeFromJson(struct json_object *js) {
  // Starts as six NULLs, so input that is not an object, or lacks a key, still yields a cubemap
  // with those faces missing.
  KezImage faces[6] = {};
  for (int i = 0; i < 6; ++i) {
    struct json_object *member = nullptr;
    if (js && json_object_get_type(js) == json_type_object && json_object_object_get_ex(js, faceKeys[i], &member))
      faces[i] = KezImage_makeFromJson(member);
  }
  return KezCubemap_makeFromImages(faces[0], faces[1], faces[2], faces[3], faces[4], faces[5]);
}

struct json_object *KezCubemap_getJson(KezCubemap cubemap) {
  struct json_object *js = json_object_new_object();
  // The new object takes ownership of the members added to it, and the caller owns the object.
  for (int i = 0; i < 6; ++i) json_object_object_add(js, faceKeys[i], KezImage_getJson(face(cubemap, i)));
  return js;
}

char *KezCubemap_getSummary(KezCubemap cubemap) {
  unsigned long w[6], h[6];
  for (int i = 0; i < 6; ++i) {
    KezImage image = face(cubemap, i);
    // A missing face is shown as 0×0. The unsigned long arrays match the %lu in the format.
    w[i] = image ? image->pixelsWide : 0;
    h[i] = image ? image->pixelsHigh : 0;
  }
  return KezText_format(
      "<table><tr><th>Front</th><td>%lu×%lu</td></tr><tr><th>Left</th><td>%lu×%lu</td></tr><tr><th>Right</th><td>%lu×%lu"
      "</td></tr><tr><th>Back</th><td>%lu×%lu</td></tr><tr><th>Top</th><td>%lu×%lu</td></tr><tr><th>Bottom</th><td>"
      "%lu×%lu</td></tr>",
      w[0], h[0], w[1], h[1], w[2], h[2], w[3], h[3], w[4], h[4], w[5], h[5]);
}

KezCubemap KezCubemap_makeFromString(const char *str) {
  return kez::readString<KezCubemap, KezCubemap_makeFromJson>(str);
}
char *KezCubemap_getString(KezCubemap cubemap) { return KezType_jsonToString(KezCubemap_getJson(cubemap)); }
// Counts the cubemap only; its faces are retained once, at construction, not again here.
void KezCubemap_retain(KezCubemap cubemap) { KezRetain(cubemap); }
void KezCubemap_release(KezCubemap cubemap) { KezRelease(cubemap); }

}  // extern "C"

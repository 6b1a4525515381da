#pragma once
/**
 * KezCubemap: six images covering the faces of a cube (front, left, right, back, top, bottom),
 * each retained by the cubemap and never changed. Any face may be NULL.
 */
#include <json-c/json.h>

#include "KezImage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _KezCubemap *KezCubemap;

extern const char *KezCubemap__moduleDetails;

KezCubemap KezCubemap_makeFromImages(KezImage front, KezImage left, KezImage right, KezImage back, KezImage top,
                                     KezImage bottom);
/// The faces (not retained); NULL for a NULL cubemap.
KezImage KezCubemap_getFront(KezCubemap cubemap);
KezImage KezCubemap_getLeft(KezCubemap cubemap);
KezImage KezCubemap_getRight(KezCubemap cubemap);
KezImage KezCubemap_getBack(KezCubemap cubemap);
KezImage KezCubemap_getTop(KezCubemap cubemap);
KezImage KezCubemap_getBottom(KezCubemap cubemap);

/// Never NULL: missing faces are NULL.
KezCubemap KezCubemap_makeFromJson(struct json_object *js);
/// The six faces' JSON by name (a NULL cubemap writes six nulls).
struct json_object *KezCubemap_getJson(KezCubemap cubemap);
char *KezCubemap_getSummary(KezCubemap cubemap);
KezCubemap KezCubemap_makeFromString(const char *str);
char *KezCubemap_getString(KezCubemap cubemap);
void KezCubemap_retain(KezCubemap cubemap);
void KezCubemap_release(KezCubemap cubemap);

#ifdef __cplusplus
}
#endif

// Cubemaps: faces from JSON, text round trip, summary and release of the faces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KezCubemap.h"
#include "KezHeap.h"
#include "KezShaderTestSupport.h"

// The same face image passes through two cubemaps, so the image's reference count shows whether
// each retain is matched by one release.
TEST(GpuCubemap, OnlyTopFromJsonAndRoundTrip) {
  KezImage top = gpuTypesImage(GL_RGBA, 4, 2);
  // The test's own reference keeps top alive after both cubemaps let go, so its count can still be
  // read.
  KezImage_retain(top);
  json_object *js = json_object_new_object();
  json_object_object_add(js, "top", KezImage_getJson(top));
  KezCubemap cubemap = KezCubemap_makeFromJson(js);
  // js owns what was added under "top", so this one put frees both.
  json_object_put(js);
  KezCubemap_retain(cubemap);
  EXPECT_EQ(KezCubemap_getTop(cubemap), top);
  EXPECT_EQ(KezCubemap_getFront(cubemap), nullptr);
  EXPECT_EQ(KezHeap_getReferenceCount(top), 2);
  char *summary = KezCubemap_getSummary(cubemap);
  EXPECT_NE(strstr(summary, "<tr><th>Front</th><td>0×0</td></tr>"), nullptr);
  EXPECT_NE(strstr(summary, "<tr><th>Top</th><td>4×2</td></tr>"), nullptr);
  free(summary);
  char *text = KezCubemap_getString(cubemap);
  // The text must lead back to the same live image, not to a copy, which the pointer comparison
  // below checks.
  KezCubemap again = KezCubemap_makeFromString(text);
  free(text);
  KezCubemap_retain(again);
  EXPECT_EQ(KezCubemap_getTop(again), top);
  KezCubemap_release(again);
  KezCubemap_release(cubemap);
  EXPECT_EQ(KezHeap_getReferenceCount(top), 1);  // each cubemap released its face once
  KezImage_release(top);

  // JSON null still gives a cubemap, one without faces.
  KezCubemap empty = KezCubemap_makeFromString("null");
  ASSERT_NE(empty, nullptr);
  KezCubemap_retain(empty);
  EXPECT_EQ(KezCubemap_getBottom(empty), nullptr);
  KezCubemap_release(empty);
}

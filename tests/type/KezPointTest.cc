// 2D, 3D and 4D points and the rectangle.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "KezInteger.h"
#include "KezList_KezPoint2d.h"
#include "KezList_KezPoint3d.h"
#include "KezList_KezPoint4d.h"
#include "KezPoint2d.h"
#include "KezPoint3d.h"
#include "KezPoint4d.h"
#include "KezReal.h"
#include "KezRectangle.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

namespace {

// NaN is unequal to everything, itself included, so an expected NaN needs its own check. The
// context names the input text that failed.
void expectSame(float actual, float expected, const char *context) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << context;
  else
    EXPECT_EQ(actual, expected) << context;
}

// Points can be read from a text with commas, an array or an object with keys in either case.
// Missing parts become 0, extra array items are ignored, and JSON of another kind gives the zero
// point. When both x and X are present, the value of x is used.
TEST(KezPoint, Readers) {
  struct Case {
    const char *text;
    float x, y;
  } cases2[] = {
      {"\"3, 4\"", 3, 4},        {"\"3\"", 3, 0},      {"[5]", 5, 0},
      {"{\"X\": 1, \"y\": \"inf\"}", 1, INFINITY},     {"{\"x\": 1, \"X\": 2}", 1, 0},
      {"[]", 0, 0},              {"[1, 2, 3]", 1, 2},  {"{\"x\": \"2\"}", 2, 0},
      {"true", 0, 0},            {"null", 0, 0},       {"", 0, 0},
      {"\"nan, 1\"", NAN, 1},    {"\"x\"", 0, 0},      {"[\"7\", null]", 7, 0},
  };
  for (const auto &c : cases2) {
    KezPoint2d p = KezPoint2d_makeFromString(c.text);
    expectSame(p.x, c.x, c.text);
    expectSame(p.y, c.y, c.text);
  }
  struct Case3 {
    const char *text;
    float x, y, z;
  } cases3[] = {
      {"\"1, 2, 3\"", 1, 2, 3}, {"[1, 2]", 1, 2, 0}, {"{\"Z\": 3}", 0, 0, 3}, {"{\"x\": \"inf\"}", INFINITY, 0, 0},
  };
  for (const auto &c : cases3) {
    KezPoint3d p = KezPoint3d_makeFromString(c.text);
    expectSame(p.x, c.x, c.text);
    expectSame(p.y, c.y, c.text);
    expectSame(p.z, c.z, c.text);
  }
  // Parts may also be text, which is how NaN and infinity are carried in valid JSON.
  KezPoint4d p = KezPoint4d_makeFromString("{\"w\": \"nan\", \"Z\": 2}");
  EXPECT_TRUE(std::isnan(p.w));
  EXPECT_EQ(p.z, 2);
  p = KezPoint4d_makeFromString("\"1, 2, 3, 4\"");
  EXPECT_EQ(p.w, 4);
}

TEST(KezPoint, WritersAndSummaries) {
  // The 2D and 4D writers put non-finite values in quotes, so the output stays valid JSON that the
  // reader accepts.
  EXPECT_EQ(take(KezPoint2d_getString(KezPoint2d_make(NAN, 1))), "{\"x\":\"nan\",\"y\":1.0}");
  // The float is widened to double before writing, which makes the nearest float to 0.13 visible
  // in full.
  EXPECT_EQ(take(KezPoint2d_getString(KezPoint2d_make(0.13f, 0))), "{\"x\":0.12999999523162842,\"y\":0.0}");
  // The 3D point writes plain JSON numbers, so NaN is json-c's own token.
  EXPECT_EQ(take(KezPoint3d_getString(KezPoint3d_make(NAN, 1, 2))), "{\"x\":NaN,\"y\":1.0,\"z\":2.0}");
  KezPoint4d p4 = {1, 2, 3, INFINITY};
  EXPECT_EQ(take(KezPoint4d_getString(p4)), "{\"x\":1.0,\"y\":2.0,\"z\":3.0,\"w\":\"inf\"}");
  EXPECT_EQ(take(KezPoint2d_getSummary(KezPoint2d_make(1.5f, -2))), "1.5, -2");
  EXPECT_EQ(take(KezPoint3d_getSummary(KezPoint3d_make(1, 2, 3))), "1, 2, 3");
  EXPECT_EQ(take(KezPoint4d_getSummary(p4)), "1, 2, 3, inf");

  // Writing and reading again must give an equal point, for large and tiny values as well.
  for (KezPoint2d p : {KezPoint2d_make(0.1f, -3e7f), KezPoint2d_make(1e-30f, 0)})
    EXPECT_TRUE(KezPoint2d_areEqual(KezPoint2d_makeFromString(take(KezPoint2d_getString(p)).c_str()), p));
  KezPoint3d p3 = KezPoint3d_make(0.1f, 2e-9f, -4);
  EXPECT_TRUE(KezPoint3d_areEqual(KezPoint3d_makeFromString(take(KezPoint3d_getString(p3)).c_str()), p3));
  KezPoint4d q = {0.25f, -1, 1e10f, 3};
  EXPECT_TRUE(KezPoint4d_areEqual(KezPoint4d_makeFromString(take(KezPoint4d_getString(q)).c_str()), q));
}

TEST(KezPoint, EqualityAndOrder) {
  // 2D compares strictly in float; 3D and 4D within 1e-5 inclusive, in double.
  EXPECT_TRUE(KezPoint2d_areEqual(KezPoint2d_make(1, 1), KezPoint2d_make(1.000001f, 1)));
  // The difference is exactly the float tolerance, so the strict comparison rejects it.
  EXPECT_FALSE(KezPoint2d_areEqual(KezPoint2d_make(0, 0), KezPoint2d_make(1e-5f, 0)));
  // Widened to double, 1e-5f lies slightly below 1e-5, so the same difference is accepted here.
  EXPECT_TRUE(KezPoint3d_areEqual(KezPoint3d_make(0, 0, 0), KezPoint3d_make(1e-5f, 0, 0)));
  EXPECT_FALSE(KezPoint3d_areEqual(KezPoint3d_make(0, 0, 0), KezPoint3d_make(0, 0, 2e-5f)));
  KezPoint4d a = {0, 0, 0, 0}, b = {0, 0, 0, 1e-5f};
  EXPECT_TRUE(KezPoint4d_areEqual(a, b));

  KezPoint2d n2 = KezPoint2d_make(NAN, 0);
  KezPoint3d n3 = KezPoint3d_make(0, NAN, 0);
  KezPoint4d n4 = {0, 0, 0, NAN};
  // A point with a NaN part does not even equal itself, so equality cannot be used to find it.
  EXPECT_FALSE(KezPoint2d_areEqual(n2, n2));
  EXPECT_FALSE(KezPoint3d_areEqual(n3, n3));
  EXPECT_FALSE(KezPoint4d_areEqual(n4, n4));

  // The x values decide first and y only breaks a tie, so (1, 9) comes before (2, 0) despite its
  // larger y.
  EXPECT_TRUE(KezPoint2d_isLessThan(KezPoint2d_make(1, 9), KezPoint2d_make(2, 0)));
  EXPECT_TRUE(KezPoint2d_isLessThan(KezPoint2d_make(1, 1), KezPoint2d_make(1, 2)));
  EXPECT_FALSE(KezPoint2d_isLessThan(KezPoint2d_make(1, 2), KezPoint2d_make(1, 2)));
  EXPECT_TRUE(KezPoint3d_isLessThan(KezPoint3d_make(1, 1, 1), KezPoint3d_make(1, 1, 2)));
  // Each axis is checked by itself and both ends belong to the range: x lies on the lower limit
  // and z on the upper one.
  EXPECT_TRUE(KezPoint3d_isWithinRange(KezPoint3d_make(0, 1, 2), KezPoint3d_make(0, 0, 0), KezPoint3d_make(2, 2, 2)));
  EXPECT_FALSE(KezPoint3d_isWithinRange(KezPoint3d_make(0, 3, 2), KezPoint3d_make(0, 0, 0), KezPoint3d_make(2, 2, 2)));
}

TEST(KezPoint, ListOperations) {
  KezList_KezPoint2d list = KezListCreate_KezPoint2d();
  KezList_KezPoint2d_retain(list);
  for (KezPoint2d p : {KezPoint2d_make(1, 5), KezPoint2d_make(1, 2), KezPoint2d_make(0, 9)})
    KezListAppendValue_KezPoint2d(list, p);
  uint64_t index = 0;
  KezPoint2d m = KezPoint2d_minList(list, &index);
  // Indexes start at 1. The minimum is a whole item by the x-then-y order, not the smallest x
  // joined with the smallest y, so (0, 9) wins and keeps its y of 9.
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 9);
  m = KezPoint2d_maxList(list, &index);
  // Items 1 and 2 tie on x, and 5 beats 2 on y.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(m.y, 5);
  KezPoint2d average = KezPoint2d_average(list);
  // The sums are 1 + 1 + 0 = 2 and 5 + 2 + 9 = 16, each divided by three.
  EXPECT_FLOAT_EQ(average.x, 2.f / 3);
  EXPECT_FLOAT_EQ(average.y, 16.f / 3);
  // The tolerance applies to the spread over the entire list: y runs from 2 to 9, so 7 is just
  // enough and 6.9 is not.
  EXPECT_TRUE(KezPoint2d_areEqualListWithinTolerance(list, KezPoint2d_make(1, 7)));
  EXPECT_FALSE(KezPoint2d_areEqualListWithinTolerance(list, KezPoint2d_make(1, 6.9f)));
  KezList_KezPoint2d_release(list);

  // The old value 9 must be overwritten: index 0 means that there was no item to choose.
  index = 9;
  m = KezPoint2d_minList(nullptr, &index);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(m.x, 0);

  // Items that never beat the start value still give a real index.
  KezList_KezPoint3d big = KezListCreate_KezPoint3d();
  KezList_KezPoint3d_retain(big);
  KezListAppendValue_KezPoint3d(big, KezPoint3d_make(FLT_MAX, FLT_MAX, FLT_MAX));
  KezListAppendValue_KezPoint3d(big, KezPoint3d_make(INFINITY, 0, 0));
  KezPoint3d m3 = KezPoint3d_minList(big, &index);
  // Neither item is below FLT_MAX, so the first one is reported.
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(m3.x, FLT_MAX);
  KezPoint3d a3 = KezPoint3d_average(big);
  // One infinite item makes the sum, and so the average, infinite.
  EXPECT_EQ(a3.x, INFINITY);
  KezList_KezPoint3d_release(big);

  // The 3D point is stored as four floats, so list data can be read in place.
  static_assert(sizeof(KezPoint3d) == 16);
  KezList_KezPoint3d l3 = KezListCreate_KezPoint3d();
  KezList_KezPoint3d_retain(l3);
  KezListAppendValue_KezPoint3d(l3, KezPoint3d_make(1, 2, 3));
  KezListAppendValue_KezPoint3d(l3, KezPoint3d_make(4, 5, 6));
  const float *floats = reinterpret_cast<const float *>(KezListGetData_KezPoint3d(l3));
  // With four floats per point, the second point starts at index 4 and its z is at index 6; index
  // 3 is the unused fourth float of the first point.
  EXPECT_EQ(floats[4], 4);
  EXPECT_EQ(floats[6], 6);
  KezList_KezPoint3d_release(l3);
}

TEST(KezPoint, RandomSnapAndNonzero) {
  // Each part has a different range, so a part drawn from its neighbour's limits would soon fall
  // outside its own.
  KezPoint4d lo = {0, 1, 2, 3}, hi = {1, 2, 3, 4};
  for (int i = 0; i < 100; ++i) {
    KezPoint4d r = KezPoint4d_random(lo, hi);
    ASSERT_TRUE(r.x >= 0 && r.x <= 1 && r.y >= 1 && r.y <= 2 && r.z >= 2 && r.z <= 3 && r.w >= 3 && r.w <= 4);
  }
  unsigned short s1[3], s2[3];
  // Equal seeds give two equal sequences: one is used up by the point, the other by single draws
  // to compare with.
  KezInteger_setRandomState(s1, 3);
  KezInteger_setRandomState(s2, 3);
  KezPoint2d a = KezPoint2d_randomWithState(s1, KezPoint2d_make(0, 0), KezPoint2d_make(1, 1));
  // x is drawn first, then y.
  double x = KezReal_randomWithState(s2, 0, 1), y = KezReal_randomWithState(s2, 0, 1);
  // The draws are made in double and narrowed to float only when stored in the point.
  EXPECT_EQ(a.x, (float)x);
  EXPECT_EQ(a.y, (float)y);

  // Zero is replaced by a tiny value that keeps its sign, so negative zero becomes -1e-6.
  KezPoint2d nz = KezPoint2d_makeNonzero(KezPoint2d_make(0, -0.f));
  EXPECT_EQ(nz.x, 1e-6f);
  EXPECT_EQ(nz.y, -1e-6f);
  // 0.26 / 0.5 = 0.52 rounds to one step, 0.5, and -0.74 / 0.5 = -1.48 rounds to minus one step,
  // -0.5.
  KezPoint2d snapped = KezPoint2d_snap(KezPoint2d_make(0.26f, -0.74f), KezPoint2d_make(0, 0), KezPoint2d_make(0.5f, 0.5f));
  EXPECT_EQ(snapped.x, 0.5f);
  EXPECT_EQ(snapped.y, -0.5f);
  snapped = KezPoint2d_snap(KezPoint2d_make(NAN, 1e30f), KezPoint2d_make(1, 0), KezPoint2d_make(0, 1));
  EXPECT_EQ(snapped.x, 1);  // NaN snaps to the centre
  // 1e30 steps do not fit a 32-bit integer, so the step count stops at the largest one.
  EXPECT_EQ(snapped.y, 2147483647.f);
}

TEST(KezRectangle, Operations) {
  KezRectangle r = KezRectangle_make(1, 2, 3, 4);
  // The summary gives the size first and the centre after it.
  EXPECT_EQ(take(KezRectangle_getSummary(r)), "3×4 @ 1,2");
  EXPECT_EQ(take(KezRectangle_getString(r)), "{\"center\":{\"x\":1.0,\"y\":2.0},\"size\":{\"x\":3.0,\"y\":4.0}}");
  EXPECT_TRUE(KezRectangle_areEqual(KezRectangle_makeFromString(take(KezRectangle_getString(r)).c_str()), r));
  // Centre and size accept the same forms as a point read by itself, and the two can be mixed.
  KezRectangle read = KezRectangle_makeFromString("{\"center\": [1, 2], \"size\": \"3, 4\"}");
  EXPECT_TRUE(KezRectangle_areEqual(read, r));
  // A bare array is not a rectangle and reads as all zeros.
  read = KezRectangle_makeFromString("[1, 2]");
  EXPECT_TRUE(KezRectangle_areEqual(read, KezRectangle_make(0, 0, 0, 0)));

  KezRectangle unit = KezRectangle_make(0, 0, 1, 1);
  // The unit rectangle spans -0.5 to 0.5 and the other starts at 0.5. Sharing only an edge counts
  // as no overlap and gives the zero rectangle.
  KezRectangle touching = KezRectangle_intersection(unit, KezRectangle_make(1, 0, 1, 1));
  EXPECT_TRUE(KezRectangle_areEqual(touching, KezRectangle_make(0, 0, 0, 0)));
  // The second rectangle covers x from 0 to 1, so 0 to 0.5 is shared: centre 0.25, width 0.5.
  KezRectangle overlap = KezRectangle_intersection(unit, KezRectangle_make(0.5f, 0, 1, 1));
  EXPECT_TRUE(KezRectangle_areEqual(overlap, KezRectangle_make(0.25f, 0, 0.5f, 1)));
  // The union runs from -0.5 to 2.5 in x and from -0.5 to 1.5 in y, which gives centre (1, 0.5)
  // and size 3 by 2.
  KezRectangle both = KezRectangle_union(unit, KezRectangle_make(2, 1, 1, 1));
  EXPECT_TRUE(KezRectangle_areEqual(both, KezRectangle_make(1, 0.5f, 3, 2)));

  EXPECT_TRUE(KezRectangle_isPointInside(unit, KezPoint2d_make(0.5f, -0.5f)));  // edges count
  EXPECT_FALSE(KezRectangle_isPointInside(unit, KezPoint2d_make(0.51f, 0)));
  // The centres are equal, so the size decides the order.
  EXPECT_TRUE(KezRectangle_isLessThan(unit, KezRectangle_make(0, 0, 2, 1)));
  EXPECT_FALSE(KezRectangle_isLessThan(KezRectangle_make(0, 0, 2, 1), unit));
}

}  // namespace

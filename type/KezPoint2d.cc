#include "KezPoint2d.h"

#include <cmath>
#include <cstring>

#include "KezList_KezPoint2d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

namespace P = kez::point;
constexpr int N = 2;
constexpr int stride = sizeof(KezPoint2d) / sizeof(float);

void toArray(KezPoint2d p, float *c) {
  c[0] = p.x;
  c[1] = p.y;
}

KezPoint2d fromArray(const float *c) { return KezPoint2d_make(c[0], c[1]); }

const float *listFloats(KezList_KezPoint2d list) { return reinterpret_cast<const float *>(KezListGetData_KezPoint2d(list)); }

}  // namespace

extern "C" {

const char *KezPoint2d__moduleDetails =
    "{\"title\":\"2D Point\",\"description\":\"A floating-point 2-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint2d\",\"KezReal\",\"KezText\"]}";

KezPoint2d KezPoint2d_makeFromJson(struct json_object *js) {
  float c[N];
  P::read<N>(js, c, false);
  return fromArray(c);
}

struct json_object *KezPoint2d_getJson(KezPoint2d value) {
  float c[N];
  toArray(value, c);
  return P::write<N>(c, false);
}

char *KezPoint2d_getSummary(KezPoint2d value) { return KezText_format("%g, %g", (double)value.x, (double)value.y); }

KezPoint2d KezPoint2d_makeFromString(const char *str) { return kez::readString<KezPoint2d, KezPoint2d_makeFromJson>(str); }
char *KezPoint2d_getString(KezPoint2d value) { return KezType_jsonToString(KezPoint2d_getJson(value)); }

bool KezPoint2d_areEqual(KezPoint2d a, KezPoint2d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  for (int i = 0; i < 2; ++i) {
    float d = fabsf(x[i] - y[i]);
    if (!(d < 1e-5f)) return false;
  }
  return true;
}

bool KezPoint2d_isLessThan(KezPoint2d a, KezPoint2d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  return P::isLessThan<N>(x, y);
}

void KezPoint2d_retain(KezPoint2d) {}
void KezPoint2d_release(KezPoint2d) {}

bool KezPoint2d_isWithinRange(KezPoint2d point, KezPoint2d minimum, KezPoint2d maximum) {
  float p[N], lo[N], hi[N];
  toArray(point, p);
  toArray(minimum, lo);
  toArray(maximum, hi);
  return P::isWithinRange<N>(p, lo, hi);
}

bool KezPoint2d_areEqualListWithinTolerance(KezList_KezPoint2d list, KezPoint2d tolerance) {
  float t[N];
  toArray(tolerance, t);
  return P::areEqualListWithinTolerance<N>(listFloats(list), KezListGetCount_KezPoint2d(list), stride, t);
}

KezPoint2d KezPoint2d_minList(KezList_KezPoint2d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, true>(listFloats(list), KezListGetCount_KezPoint2d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint2d KezPoint2d_maxList(KezList_KezPoint2d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, false>(listFloats(list), KezListGetCount_KezPoint2d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint2d KezPoint2d_average(KezList_KezPoint2d list) {
  float c[N];
  P::average<N>(listFloats(list), KezListGetCount_KezPoint2d(list), stride, c);
  return fromArray(c);
}

KezPoint2d KezPoint2d_random(KezPoint2d minimum, KezPoint2d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_random(lo[i], hi[i]);
  return fromArray(c);
}

KezPoint2d KezPoint2d_randomWithState(unsigned short state[3], KezPoint2d minimum, KezPoint2d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_randomWithState(state, lo[i], hi[i]);
  return fromArray(c);
}

}  // extern "C"

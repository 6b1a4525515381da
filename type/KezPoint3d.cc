#include "KezPoint3d.h"

#include <cmath>
#include <cstring>

#include "KezList_KezPoint3d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

namespace P = kez::point;
constexpr int N = 3;
constexpr int stride = sizeof(KezPoint3d) / sizeof(float);

void toArray(KezPoint3d p, float *c) {
  c[0] = p.x;
  c[1] = p.y;
  c[2] = p.z;
}

KezPoint3d fromArray(const float *c) { return KezPoint3d_make(c[0], c[1], c[2]); }

const float *listFloats(KezList_KezPoint3d list) { return reinterpret_cast<const float *>(KezListGetData_KezPoint3d(list)); }

}  // namespace

extern "C" {

const char *KezPoint3d__moduleDetails =
    "{\"title\":\"3D Point\",\"description\":\"A floating-point 3-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint3d\",\"KezBoolean\",\"KezReal\",\"KezText\"]}";

KezPoint3d KezPoint3d_makeFromJson(struct json_object *js) {
  float c[N];
  P::read<N>(js, c, true);
  return fromArray(c);
}

struct json_object *KezPoint3d_getJson(KezPoint3d value) {
  float c[N];
  toArray(value, c);
  return P::write<N>(c, true);
}

char *KezPoint3d_getSummary(KezPoint3d value) { return KezText_format("%g, %g, %g", (double)value.x, (double)value.y, (double)value.z); }

KezPoint3d KezPoint3d_makeFromString(const char *str) { return kez::readString<KezPoint3d, KezPoint3d_makeFromJson>(str); }
char *KezPoint3d_getString(KezPoint3d value) { return KezType_jsonToString(KezPoint3d_getJson(value)); }

bool KezPoint3d_areEqual(KezPoint3d a, KezPoint3d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  for (int i = 0; i < 3; ++i)
    if (!KezReal_areEqual(x[i], y[i])) return false;
  return true;
}

bool KezPoint3d_isLessThan(KezPoint3d a, KezPoint3d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  return P::isLessThan<N>(x, y);
}

void KezPoint3d_retain(KezPoint3d) {}
void KezPoint3d_release(KezPoint3d) {}

bool KezPoint3d_isWithinRange(KezPoint3d point, KezPoint3d minimum, KezPoint3d maximum) {
  float p[N], lo[N], hi[N];
  toArray(point, p);
  toArray(minimum, lo);
  toArray(maximum, hi);
  return P::isWithinRange<N>(p, lo, hi);
}

bool KezPoint3d_areEqualListWithinTolerance(KezList_KezPoint3d list, KezPoint3d tolerance) {
  float t[N];
  toArray(tolerance, t);
  return P::areEqualListWithinTolerance<N>(listFloats(list), KezListGetCount_KezPoint3d(list), stride, t);
}

KezPoint3d KezPoint3d_minList(KezList_KezPoint3d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, true>(listFloats(list), KezListGetCount_KezPoint3d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint3d KezPoint3d_maxList(KezList_KezPoint3d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, false>(listFloats(list), KezListGetCount_KezPoint3d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint3d KezPoint3d_average(KezList_KezPoint3d list) {
  float c[N];
  P::average<N>(listFloats(list), KezListGetCount_KezPoint3d(list), stride, c);
  return fromArray(c);
}

KezPoint3d KezPoint3d_random(KezPoint3d minimum, KezPoint3d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_random(lo[i], hi[i]);
  return fromArray(c);
}

KezPoint3d KezPoint3d_randomWithState(unsigned short state[3], KezPoint3d minimum, KezPoint3d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_randomWithState(state, lo[i], hi[i]);
  return fromArray(c);
}

}  // extern "C"

#include "KezPoint4d.h"

#include <cmath>
#include <cstring>

#include "KezList_KezPoint4d.h"
#include "KezPointCommon.h"
#include "KezReal.h"
#include "KezText.h"

namespace {

namespace P = kez::point;
constexpr int N = 4;
constexpr int stride = sizeof(KezPoint4d) / sizeof(float);

void toArray(KezPoint4d p, float *c) {
  c[0] = p.x;
  c[1] = p.y;
  c[2] = p.z;
  c[3] = p.w;
}

KezPoint4d fromArray(const float *c) { return KezPoint4d_make(c[0], c[1], c[2], c[3]); }

const float *listFloats(KezList_KezPoint4d list) { return reinterpret_cast<const float *>(KezListGetData_KezPoint4d(list)); }

}  // namespace

extern "C" {

const char *KezPoint4d__moduleDetails =
    "{\"title\":\"4D Point\",\"description\":\"A floating-point 4-dimensional Cartesian spatial location.\","
    "\"keywords\":[\"coordinate\",],\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezPoint4d\",\"KezReal\",\"KezText\"]}";

KezPoint4d KezPoint4d_makeFromJson(struct json_object *js) {
  float c[N];
  P::read<N>(js, c, false);
  return fromArray(c);
}

struct json_object *KezPoint4d_getJson(KezPoint4d value) {
  float c[N];
  toArray(value, c);
  return P::write<N>(c, false);
}

char *KezPoint4d_getSummary(KezPoint4d value) { return KezText_format("%g, %g, %g, %g", (double)value.x, (double)value.y, (double)value.z, (double)value.w); }

KezPoint4d KezPoint4d_makeFromString(const char *str) { return kez::readString<KezPoint4d, KezPoint4d_makeFromJson>(str); }
char *KezPoint4d_getString(KezPoint4d value) { return KezType_jsonToString(KezPoint4d_getJson(value)); }

bool KezPoint4d_areEqual(KezPoint4d a, KezPoint4d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  for (int i = 0; i < 4; ++i)
    if (!KezReal_areEqual(x[i], y[i])) return false;
  return true;
}

bool KezPoint4d_isLessThan(KezPoint4d a, KezPoint4d b) {
  float x[N], y[N];
  toArray(a, x);
  toArray(b, y);
  return P::isLessThan<N>(x, y);
}

void KezPoint4d_retain(KezPoint4d) {}
void KezPoint4d_release(KezPoint4d) {}

bool KezPoint4d_isWithinRange(KezPoint4d point, KezPoint4d minimum, KezPoint4d maximum) {
  float p[N], lo[N], hi[N];
  toArray(point, p);
  toArray(minimum, lo);
  toArray(maximum, hi);
  return P::isWithinRange<N>(p, lo, hi);
}

bool KezPoint4d_areEqualListWithinTolerance(KezList_KezPoint4d list, KezPoint4d tolerance) {
  float t[N];
  toArray(tolerance, t);
  return P::areEqualListWithinTolerance<N>(listFloats(list), KezListGetCount_KezPoint4d(list), stride, t);
}

KezPoint4d KezPoint4d_minList(KezList_KezPoint4d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, true>(listFloats(list), KezListGetCount_KezPoint4d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint4d KezPoint4d_maxList(KezList_KezPoint4d list, uint64_t *index) {
  float c[N];
  uint64_t at = P::extreme<N, false>(listFloats(list), KezListGetCount_KezPoint4d(list), stride, c);
  if (index) *index = at;
  return fromArray(c);
}

KezPoint4d KezPoint4d_average(KezList_KezPoint4d list) {
  float c[N];
  P::average<N>(listFloats(list), KezListGetCount_KezPoint4d(list), stride, c);
  return fromArray(c);
}

KezPoint4d KezPoint4d_random(KezPoint4d minimum, KezPoint4d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_random(lo[i], hi[i]);
  return fromArray(c);
}

KezPoint4d KezPoint4d_randomWithState(unsigned short state[3], KezPoint4d minimum, KezPoint4d maximum) {
  float lo[N], hi[N], c[N];
  toArray(minimum, lo);
  toArray(maximum, hi);
  for (int i = 0; i < N; ++i) c[i] = (float)KezReal_randomWithState(state, lo[i], hi[i]);
  return fromArray(c);
}

}  // extern "C"

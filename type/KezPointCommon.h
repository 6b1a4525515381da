#pragma once
// Shared implementation of the 2D, 3D and 4D point modules, over arrays of N float components.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <json-c/json.h>

#include "KezReal.h"
#include "KezTypeCommon.h"

namespace kez::point {

inline const char *const memberNames[4][2] = {{"x", "X"}, {"y", "Y"}, {"z", "Z"}, {"w", "W"}};

// Reads N components from JSON: an array by position, a string with "%20g, %20g, ...", or the
// members x/X, y/Y, ... of an object (each with KezReal_makeFromJson, or json_object_get_double
// when plainMembers). Components that are not supplied are 0.
template <int N>
void read(struct json_object *js, float *c, bool plainMembers) {
  for (int i = 0; i < N; ++i) c[i] = 0;
  json_type type = KezType_jsonType(js);
  if (type == json_type_array) {
    size_t count = json_object_array_length(js);
    for (int i = 0; i < N && (size_t)i < count; ++i)
      c[i] = (float)json_object_get_double(json_object_array_get_idx(js, (size_t)i));
  } else if (type == json_type_string) {
    const char *text = json_object_get_string(js);
    if (N == 2) sscanf(text, "%20g, %20g", &c[0], &c[1]);
    if (N == 3) sscanf(text, "%20g, %20g, %20g", &c[0], &c[1], &c[2]);
    if (N == 4) sscanf(text, "%20g, %20g, %20g, %20g", &c[0], &c[1], &c[2], &c[3]);
  } else {
    for (int i = 0; i < N; ++i) {
      struct json_object *member = KezType_getMember(js, memberNames[i][0], memberNames[i][1]);
      c[i] = (float)(plainMembers ? json_object_get_double(member) : KezReal_makeFromJson(member));
    }
  }
}

// The object {"x", "y", ...}: each component widened to double, written with KezReal_getJson,
// or as a plain JSON double when plainNumbers.
template <int N>
struct json_object *write(const float *c, bool plainNumbers) {
  struct json_object *json = json_object_new_object();
  for (int i = 0; i < N; ++i)
    json_object_object_add(json, memberNames[i][0],
                           plainNumbers ? json_object_new_double((double)c[i]) : KezReal_getJson((double)c[i]));
  return json;
}

template <int N>
bool isLessThan(const float *a, const float *b) {
  for (int i = 0; i < N; ++i) {
    if (KezReal_isLessThan(a[i], b[i])) return true;
    if (KezReal_isLessThan(b[i], a[i])) return false;
  }
  return false;
}

template <int N>
bool isWithinRange(const float *p, const float *minimum, const float *maximum) {
  for (int i = 0; i < N; ++i)
    if (!(minimum[i] <= p[i] && p[i] <= maximum[i])) return false;
  return true;
}

template <int N>
bool hasNaN(const float *p) {
  for (int i = 0; i < N; ++i)
    if (std::isnan(p[i])) return true;
  return false;
}

// Min (isMin) or max of `count` points stored with `stride` floats each, by isLessThan, from the
// start point of ±FLT_MAX. When no item beats the start, the first item without NaN is the
// result (or the first item when all have one), so the index always names a real item.
template <int N, bool isMin>
uint64_t extreme(const float *items, uint64_t count, int stride, float *result) {
  for (int i = 0; i < N; ++i) result[i] = 0;
  if (!count) return 0;
  float best[N];
  for (int i = 0; i < N; ++i) best[i] = isMin ? FLT_MAX : -FLT_MAX;
  uint64_t at = 0;
  for (uint64_t k = 0; k < count; ++k) {
    const float *p = items + k * stride;
    if (isMin ? isLessThan<N>(p, best) : isLessThan<N>(best, p)) {
      for (int i = 0; i < N; ++i) best[i] = p[i];
      at = k + 1;
    }
  }
  if (!at) {
    at = 1;
    for (uint64_t k = 0; k < count; ++k)
      if (!hasNaN<N>(items + k * stride)) {
        at = k + 1;
        break;
      }
    for (int i = 0; i < N; ++i) best[i] = items[(at - 1) * stride + i];
  }
  for (int i = 0; i < N; ++i) result[i] = best[i];
  return at;
}

template <int N>
void average(const float *items, uint64_t count, int stride, float *result) {
  for (int i = 0; i < N; ++i) result[i] = 0;
  if (!count) return;
  for (uint64_t k = 0; k < count; ++k)
    for (int i = 0; i < N; ++i) result[i] += items[k * stride + i];
  for (int i = 0; i < N; ++i) result[i] /= (float)count;
}

template <int N>
bool areEqualListWithinTolerance(const float *items, uint64_t count, int stride, const float *tolerance) {
  if (count < 2) return true;
  for (int i = 0; i < N; ++i) {
    float lo = items[i], hi = items[i];
    for (uint64_t k = 1; k < count; ++k) {
      float v = items[k * stride + i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (!(hi - lo <= tolerance[i])) return false;
  }
  return true;
}

// The point modules' operations on their own struct type, given a description D of it:
//   using Point = the struct; using List = its list handle; n = component count;
//   plainJson = the JSON flavour passed to read/write;
//   toArray(Point, float *) / fromArray(const float *) -> Point: the components by position;
//   listData(List) -> const Point * and listCount(List) -> uint64_t: the list's items.
// Lists store points at sizeof(Point), so items are `stride` floats apart.
template <typename D>
struct Module {
  using Point = typename D::Point;
  using List = typename D::List;
  static constexpr int N = D::n;
  static constexpr int stride = sizeof(Point) / sizeof(float);

  static const float *listFloats(List list) { return reinterpret_cast<const float *>(D::listData(list)); }

  static Point makeFromJson(struct json_object *js) {
    float c[N];
    read<N>(js, c, D::plainJson);
    return D::fromArray(c);
  }

  static struct json_object *getJson(Point value) {
    float c[N];
    D::toArray(value, c);
    return write<N>(c, D::plainJson);
  }

  // KezReal_areEqual on every component.
  static bool areEqual(Point a, Point b) {
    float x[N], y[N];
    D::toArray(a, x);
    D::toArray(b, y);
    for (int i = 0; i < N; ++i)
      if (!KezReal_areEqual(x[i], y[i])) return false;
    return true;
  }

  static bool isLessThan(Point a, Point b) {
    float x[N], y[N];
    D::toArray(a, x);
    D::toArray(b, y);
    return point::isLessThan<N>(x, y);
  }

  static bool isWithinRange(Point p, Point minimum, Point maximum) {
    float c[N], lo[N], hi[N];
    D::toArray(p, c);
    D::toArray(minimum, lo);
    D::toArray(maximum, hi);
    return point::isWithinRange<N>(c, lo, hi);
  }

  static bool areEqualListWithinTolerance(List list, Point tolerance) {
    float t[N];
    D::toArray(tolerance, t);
    return point::areEqualListWithinTolerance<N>(listFloats(list), D::listCount(list), stride, t);
  }

  template <bool isMin>
  static Point extremeList(List list, uint64_t *index) {
    float c[N];
    uint64_t at = extreme<N, isMin>(listFloats(list), D::listCount(list), stride, c);
    if (index) *index = at;
    return D::fromArray(c);
  }

  static Point averageList(List list) {
    float c[N];
    average<N>(listFloats(list), D::listCount(list), stride, c);
    return D::fromArray(c);
  }

  // Each component from random(lo, hi) over the matching components of minimum and maximum.
  template <typename Random>
  static Point random(Point minimum, Point maximum, Random random) {
    float lo[N], hi[N], c[N];
    D::toArray(minimum, lo);
    D::toArray(maximum, hi);
    for (int i = 0; i < N; ++i) c[i] = (float)random(lo[i], hi[i]);
    return D::fromArray(c);
  }
};

}  // namespace kez::point

/*
 * Converts doubles to and from JSON and text, and compares, folds, averages and draws them. Text
 * input goes through kez::readString to the JSON reader and text output through the JSON writer,
 * so both directions share the same handling of NaN and the infinities. The list minimum and
 * maximum come from one template, which the tolerance test on lists also relies on.
 */
#include "KezReal.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "KezInteger.h"
#include "KezList_KezReal.h"
#include "KezText.h"
#include "KezTypeCommon.h"

extern "C" {

const char *KezReal__moduleDetails =
    "{\"title\":\"Real\",\"description\":\"A floating-point number.\",\"keywords\":[\"double\",\"float\",\"number\",],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"KezList_KezReal\",\"KezInteger\",\"KezText\",]}";

KezReal KezReal_makeFromJson(struct json_object *js) {
  if (!js) return 0;
  json_type type = json_object_get_type(js);
  if (type == json_type_int || type == json_type_double) return json_object_get_double(js);
  const char *text = json_object_get_string(js);
  return text ? atof(text) : 0;
}

struct json_object *KezReal_getJson(KezReal value) {
  // JSON has no number for NaN or an infinity, so these go out as strings that atof in
  // KezReal_makeFromJson reads back.
  if (std::isnan(value)) return json_object_new_string("nan");
  if (std::isinf(value)) return json_object_new_string(value < 0 ? "-inf" : "inf");
  return json_object_new_double(value);
}

char *KezReal_getSummary(KezReal value) { return KezText_format("%.11g", value); }

KezReal KezReal_makeFromString(const char *str) { return kez::readString<KezReal, KezReal_makeFromJson>(str); }

char *KezReal_getString(KezReal value) { return KezType_jsonToString(KezReal_getJson(value)); }

bool KezReal_areEqual(KezReal a, KezReal b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  // Infinity minus itself is NaN, which would fail the tolerance test below, so infinities are
  // compared directly.
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return fabs(a - b) <= 1e-5;
}

bool KezReal_isLessThan(KezReal a, KezReal b) { return a < b; }
void KezReal_retain(KezReal) {}
void KezReal_release(KezReal) {}

bool KezReal_isWithinRange(KezReal value, KezReal minimum, KezReal maximum) {
  return minimum <= value && value <= maximum;
}

// The scan of min and max: a strict comparison from the given start, NaN never chosen. When no
// item beats the start (every item is the start value, an infinity beyond it, or NaN), the
// first item that is a number wins; a list of only NaN gives NaN at index 0.
}  // extern "C"

template <bool isMin>
static KezReal scan(KezList_KezReal list, uint64_t *index) {
  uint64_t count = KezListGetCount_KezReal(list);
  // The 1-based position of the pick, with 0 for none yet. For the minimum of {NaN, 3, 3} it ends
  // as 2, since the second 3 is not strictly smaller.
  uint64_t at = 0;
  KezReal result = 0;
  if (count) {
    const KezReal *items = KezListGetData_KezReal(list);
    result = isMin ? DBL_MAX : -DBL_MAX;
    for (uint64_t i = 0; i < count; ++i)
      if (isMin ? items[i] < result : items[i] > result) {
        result = items[i];
        at = i + 1;
      }
    if (!at) {
      result = NAN;
      for (uint64_t i = 0; i < count; ++i)
        if (!std::isnan(items[i])) {
          result = items[i];
          at = i + 1;
          break;
        }
    }
  }
  if (index) *index = at;
  return result;
}

extern "C" {

KezReal KezReal_minList(KezList_KezReal list, uint64_t *index) { return scan<true>(list, index); }
KezReal KezReal_maxList(KezList_KezReal list, uint64_t *index) { return scan<false>(list, index); }

KezReal KezReal_average(KezList_KezReal list) {
  uint64_t count = KezListGetCount_KezReal(list);
  if (!count) return 0;
  const KezReal *items = KezListGetData_KezReal(list);
  double sum = 0;
  for (uint64_t i = 0; i < count; ++i) sum += items[i];
  return sum / (double)count;
}

KezReal KezReal_wrap(KezReal value, KezReal minimum, KezReal maximum) {
  double range = maximum - minimum;
  // fmod keeps the sign of its first argument, so a negative remainder is moved up by one range.
  // With bounds 0 and 360, -30 becomes 330, while 360 itself becomes 0.
  double d = fmod(value - minimum, range);
  if (d < 0) d += range;
  double result = d + minimum;
  return result == 0 ? 0.0 : result;
}

KezReal KezReal_random(KezReal minimum, KezReal maximum) {
  // A draw of 0 gives minimum, and 2147483647 scales to exactly 1 and so reaches maximum.
  return (double)KezInteger_random(0, 2147483647) / 2147483647.0 * (maximum - minimum) + minimum;
}

KezReal KezReal_randomWithState(unsigned short state[3], KezReal minimum, KezReal maximum) {
  return (double)KezInteger_randomWithState(state, 0, 2147483647) / 2147483647.0 * (maximum - minimum) + minimum;
}

bool KezReal_areEqualListWithinTolerance(KezList_KezReal list, KezReal tolerance) {
  if (KezListGetCount_KezReal(list) < 2) return true;
  // The spread bounds the gap between any two numbers in the list: {1, 1.5, 2} has a spread of 1
  // and passes with a tolerance of 1.
  return KezReal_maxList(list, nullptr) - KezReal_minList(list, nullptr) <= tolerance;
}

}  // extern "C"

#pragma once
/**
 * KezCoordinateUnit: coordinate unit (0 "points", 1 "pixels", 2 "kez").
 *
 * A JSON string is read by its exact name; any other text or JSON gives KezCoordinateUnit_Points.
 */
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum
#ifdef __cplusplus
    : int32_t
#endif
{
  KezCoordinateUnit_Points = 0,
  KezCoordinateUnit_Pixels = 1,
  KezCoordinateUnit_Kez = 2,
} KezCoordinateUnit;

typedef void *KezList_KezCoordinateUnit;

extern const char *KezCoordinateUnit__moduleDetails;

KezCoordinateUnit KezCoordinateUnit_makeFromJson(struct json_object *js);
struct json_object *KezCoordinateUnit_getJson(KezCoordinateUnit value);
char *KezCoordinateUnit_getSummary(KezCoordinateUnit value);
KezCoordinateUnit KezCoordinateUnit_makeFromString(const char *str);
char *KezCoordinateUnit_getString(KezCoordinateUnit value);
/// A new list of every value, in the order of the table above.
KezList_KezCoordinateUnit KezCoordinateUnit_getAllowedValues(void);
bool KezCoordinateUnit_areEqual(KezCoordinateUnit a, KezCoordinateUnit b);
bool KezCoordinateUnit_isLessThan(KezCoordinateUnit a, KezCoordinateUnit b);
void KezCoordinateUnit_retain(KezCoordinateUnit value);
void KezCoordinateUnit_release(KezCoordinateUnit value);

#ifdef __cplusplus
}
#endif

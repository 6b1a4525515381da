#pragma once
/**
 * KezTime: a calendar date and time of day, and KezTimeUnit: the calendar units used to round
 * date-times and to compare them within a tolerance.
 *
 * A `KezTime` is a double: the seconds since 2001-01-01 00:00:00 UTC (Unix time is the value
 * plus 978307200), fractions allowed. NaN stands for a date-time that a text did not give.
 * Calendar fields are always in the user's current time zone (the TZ setting).
 *
 * Both are plain values: retain and release do nothing.
 */
#include <locale.h>
#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

#include "KezText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef double KezTime;
typedef void *KezList_KezTime;

/// Calendar units, from the longest to the shortest.
typedef enum {
  KezTimeUnit_Millennium = 0,
  KezTimeUnit_Century = 1,
  KezTimeUnit_Decade = 2,
  KezTimeUnit_Year = 3,
  KezTimeUnit_Quarter = 4,
  KezTimeUnit_Month = 5,
  KezTimeUnit_WeekSunday = 6,
  KezTimeUnit_WeekMonday = 7,
  KezTimeUnit_Day = 8,
  KezTimeUnit_Hour = 9,
  KezTimeUnit_HalfHour = 10,
  KezTimeUnit_QuarterHour = 11,
  KezTimeUnit_Minute = 12,
  KezTimeUnit_Second = 13,
  // Keeps every 32-bit value representable (out-of-range values are handled, not undefined).
  KezTimeUnit__RangeMin = -2147483647 - 1,
  KezTimeUnit__RangeMax = 2147483647,
} KezTimeUnit;
typedef void *KezList_KezTimeUnit;

/// How `KezTime_round` rounds.
typedef enum {
  KezTimeRoundingMethod_Nearest = 0,
  KezTimeRoundingMethod_Down = 1,
  KezTimeRoundingMethod_Up = 2,
  KezTimeRoundingMethod__RangeMin = -2147483647 - 1,
  KezTimeRoundingMethod__RangeMax = 2147483647,
} KezTimeRoundingMethod;

/// Unix time of the reference date.
#define KEZ_TIME_REFERENCE_UNIX 978307200

extern const char *KezTime__moduleDetails;
extern const char *KezTimeUnit__moduleDetails;

// ---- KezTime type operations

/// The JSON value read as a double (a numeric string is read; NULL gives 0).
KezTime KezTime_makeFromJson(struct json_object *js);
struct json_object *KezTime_getJson(KezTime value);
/// "YYYY-MM-DD hh:mm:ss.ss" in local time, or "Unknown".
char *KezTime_getSummary(KezTime value);
KezTime KezTime_makeFromString(const char *str);
char *KezTime_getString(KezTime value);
bool KezTime_areEqual(KezTime a, KezTime b);
bool KezTime_isLessThan(KezTime a, KezTime b);
void KezTime_retain(KezTime value);
void KezTime_release(KezTime value);

// ---- Calendar

/// Breaks the date-time into local calendar fields; any out pointer may be NULL. Returns false,
/// writing nothing, when the value cannot be broken down (NaN, out of range).
bool KezTime_getComponents(KezTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
                           int64_t *weekOfYear, int32_t *dayOfWeek, int64_t *hour, int64_t *minute,
                           double *seconds);
/// The local date-time of the fields; overflowing fields carry (month 13 is January of the next
/// year, day 0 the last day of the previous month).
KezTime KezTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute, double seconds);
bool KezTime_isLeapYear(int64_t year);
KezTime KezTime_getCurrent(void);

/// False if any item is NaN; otherwise whether every item lies within tolerance units of the
/// earliest. An empty list gives true.
bool KezTime_areEqualWithinTolerance(KezList_KezTime times, double tolerance, KezTimeUnit unit);
/// The time of day in UTC seconds: fmod (time, 86400) (negative before the reference date).
KezTime KezTime_removeDate(KezTime time);
/// As `KezTime_areEqualWithinTolerance` on the times of day, across midnight.
bool KezTime_areTimesOfDayEqualWithinTolerance(KezList_KezTime times, double tolerance, KezTimeUnit unit);
/// Whether a's time of day comes before b's in a day that begins at dayStart's time of day.
bool KezTime_isTimeOfDayLessThan(KezTime a, KezTime b, KezTime dayStart);
KezTime KezTime_round(KezTime time, KezTimeUnit unit, KezTimeRoundingMethod method);

// ---- Reading and writing texts

/// The date-time a text gives, read with the first of `patternsCount` strptime patterns that
/// fits the whole text (white space may follow), or NaN.
KezTime KezTime_makeFromFormats(const char *text, const char *const *patterns, int patternsCount);
KezTime KezTime_makeFromRFC822(const char *text);
KezTime KezTime_makeFromISO8601(const char *text);
/// Tries the patterns of the user's current locale (formats 0 to 11, some with two-digit years).
KezTime KezTime_makeFromUnknownFormat(const char *text);
/// The strftime pattern of format number 0 to 11 under the locale, as a new `malloc`'d text, or
/// NULL for another number.
char *KezTime_stringForFormat(int format, locale_t locale);
/// Replaces every "Y" of the pattern with "y", in place, and returns it.
char *KezTime_changeTo2DigitYear(char *pattern);
/// `KezTime_formatWithLocale` with the user's current locale.
KezText KezTime_format(KezTime time, int format);
/// The date-time written with format number 0 to 11 under the locale (a locale identifier such
/// as "en_US"), as a new text; NULL for another number or a date-time that cannot be broken down.
KezText KezTime_formatWithLocale(KezTime time, int format, const char *localeIdentifier);

// ---- KezTimeUnit

KezTimeUnit KezTimeUnit_makeFromJson(struct json_object *js);
struct json_object *KezTimeUnit_getJson(KezTimeUnit value);
char *KezTimeUnit_getSummary(KezTimeUnit value);
KezTimeUnit KezTimeUnit_makeFromString(const char *str);
char *KezTimeUnit_getString(KezTimeUnit value);
KezList_KezTimeUnit KezTimeUnit_getAllowedValues(void);
/// The unit's length in seconds (a year is 365 days, a quarter 121, a month 30).
int64_t KezTimeUnit_getSeconds(KezTimeUnit unit);
bool KezTimeUnit_areEqual(KezTimeUnit a, KezTimeUnit b);
/// The shorter unit is the lesser.
bool KezTimeUnit_isLessThan(KezTimeUnit a, KezTimeUnit b);
void KezTimeUnit_retain(KezTimeUnit value);
void KezTimeUnit_release(KezTimeUnit value);

#ifdef __cplusplus
}
#endif

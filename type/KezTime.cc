/*
 * Converts date-times, held as double seconds from a fixed reference date, to and from calendar
 * fields, JSON and formatted text, and rounds and compares them. KezTime_getComponents takes a
 * value apart in the local time zone, KezTime_make joins local fields again, and KezTime_round
 * goes through both, relying on the second to carry overflowing fields. Reading tries strptime
 * patterns in order until one fits; writing takes its pattern from KezTime_stringForFormat, which
 * also feeds the guessing reader. The time units rest on one table, indexed by the unit's number.
 */
#include "KezTime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <vector>

#include "KezHeap.h"

#include "KezList_KezTime.h"
#include "KezList_KezTimeUnit.h"

extern "C" {
const char *KezTime__moduleDetails =
    "{\"title\":\"Date-Time\",\"description\":\"A date and time.\",\"keywords\":[],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezText\",\"KezTimeUnit\",\"KezList_KezTime\"]}";
const char *KezTimeUnit__moduleDetails =
    "{\"title\":\"Time Unit\",\"description\":\"A delineation of time.\",\"keywords\":[],\"version\":\"1.0.0\","
    "\"dependencies\":[\"KezList_KezTimeUnit\"]}";
}

namespace {

// One row per time unit: its JSON name, its display name and a fixed nominal length, which ignores
// calendar differences such as leap years.
struct UnitEntry {
  const char *json;
  const char *summary;
  int64_t seconds;
};

// A unit's number is its row here, so the rows must stay in the order of the enumeration. They run
// from longest to shortest, which KezTimeUnit_isLessThan depends on.
const UnitEntry kUnits[] = {
    {"millennium", "Millennium", 31536000000LL},
    {"century", "Century", 3153600000LL},
    {"decade", "Decade", 315360000LL},
    {"year", "Year", 31536000LL},
    {"quarter", "Quarter", 10454400LL},
    {"month", "Month", 2592000LL},
    {"week-sunday", "Week (Sunday\xE2\x80\x93Saturday)", 604800LL},
    {"week-monday", "Week (Monday\xE2\x80\x93Sunday)", 604800LL},
    {"day", "Day", 86400LL},
    {"hour", "Hour", 3600LL},
    {"half-hour", "Half Hour", 1800LL},
    {"quarter-hour", "Quarter Hour", 900LL},
    {"minute", "Minute", 60LL},
    {"second", "Second", 1LL},
};
constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];

const UnitEntry &unitEntry(KezTimeUnit unit) {
  // The cast turns a negative unit into a very large number, so the single comparison below
  // rejects values outside the table at both ends.
  unsigned u = (unsigned)unit;
  // Out of range: the name and summary of the millennium, and one second.
  static const UnitEntry outOfRange = {"millennium", "Millennium", 1};
  return u < (unsigned)kUnitCount ? kUnits[u] : outOfRange;
}

/// Unix seconds of a finite date-time, rounded down to a whole second, or false when the value
/// is NaN or too far out for the calendar functions.
bool toUnixSeconds(KezTime time, time_t *out) {
  // This test comes first because converting NaN or infinity to time_t is undefined.
  if (!std::isfinite(time)) return false;
  // The limits that follow lie below 2^53, so a double still holds each whole second in the range
  // exactly.
  double unixTime = std::floor(time + KEZ_TIME_REFERENCE_UNIX);
  // Beyond about 292 billion years time_t overflows; the C library fails long before that.
  if (unixTime < -9.0e15 || unixTime > 9.0e15) return false;
  *out = (time_t)unixTime;
  return true;
}

/// ISO 8601 week number of a broken-down date.
int64_t isoWeek(const struct tm &tm) {
  auto isLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  int64_t year = (int64_t)tm.tm_year + 1900;
  int64_t yday = tm.tm_yday + 1;                    // 1-based
  int64_t wday = tm.tm_wday == 0 ? 7 : tm.tm_wday;  // Monday 1 .. Sunday 7
  // This counts weeks by their Thursday and can fall outside the year. Friday 2021-01-01 gives (1
  // - 5 + 10) / 7 = 0, and Monday 2018-12-31 gives (365 - 1 + 10) / 7 = 53.
  int64_t week = (yday - wday + 10) / 7;
  auto weeksIn = [&](int64_t y) {
    // A year has 53 weeks when it begins on a Thursday, or on a Wednesday in a leap year.
    // Day of week of January 1 (Monday 1 .. Sunday 7), by Gauss's method.
    int64_t yy = y - 1;
    // For 2020, yy is 2019 and the sum 1 + 15 + 76 + 114 = 206 leaves 3, a Wednesday; 2020 is a
    // leap year, so it has 53 weeks. Adding 4, 100 and 400 keeps the remainders from going
    // negative for early years.
    int64_t jan1 = (1 + 5 * (((yy % 4) + 4) % 4) + 4 * (((yy % 100) + 100) % 100) + 6 * (((yy % 400) + 400) % 400)) % 7;
    // jan1 here: 0 Sunday .. 6 Saturday.
    bool thursday = jan1 == 4;
    bool wednesday = jan1 == 3;
    return (thursday || (wednesday && isLeap(y))) ? 53 : 52;
  };
  // Week 0 is the last week of the year before: 2021-01-01 is in week 53 of 2020.
  if (week < 1) return weeksIn(year - 1);
  // Past the last week, the date already belongs to week 1 of the next year: 2018 has 52 weeks, so
  // 2018-12-31 is in week 1.
  if (week > weeksIn(year)) return 1;
  return week;
}

// Tries the identifier as given, then with ".UTF-8" added, since a system may have installed just
// the form with a codeset, and falls back to POSIX. The caller owns the locale and releases it
// with freelocale; the result is null if even POSIX cannot be opened.
locale_t openLocale(const char *identifier) {
  locale_t l = (locale_t)0;
  if (identifier && *identifier) {
    l = newlocale(LC_ALL_MASK, identifier, (locale_t)0);
    if (!l) {
      std::string utf8 = std::string(identifier) + ".UTF-8";
      l = newlocale(LC_ALL_MASK, utf8.c_str(), (locale_t)0);
    }
  }
  if (!l) l = newlocale(LC_ALL_MASK, "POSIX", (locale_t)0);
  return l;
}

/// The identifier of the user's current locale (such as "en_US"), from the environment
/// (LC_ALL, LC_TIME, LANG); "POSIX" when none is set or it names the C locale.
std::string currentLocaleIdentifier() {
  // The order is the precedence: LC_ALL overrides LC_TIME, and LANG is the default. A variable
  // that is set but empty counts as unset.
  const char *names[] = {"LC_ALL", "LC_TIME", "LANG"};
  for (const char *name : names) {
    const char *value = getenv(name);
    if (!value || !*value) continue;
    std::string id = value;
    // Cuts the codeset and modifier, so "de_DE.UTF-8" becomes "de_DE" and "C.UTF-8" becomes "C",
    // which is then reported as POSIX. openLocale can add the codeset again.
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "POSIX";
    return id;
  }
  return "POSIX";
}

// Compares the word with the standard and daylight names of the process's time zone, case
// included. isDst is written just on a match, and the standard name wins when both names are the
// same.
bool isLocalZoneName(const std::string &word, int *isDst) {
  // Fills tzname from the current time zone setting before it is read.
  tzset();
  if (tzname[0] && word == tzname[0]) {
    *isDst = 0;
    return true;
  }
  if (tzname[1] && word == tzname[1]) {
    *isDst = 1;
    return true;
  }
  return false;
}

bool endsWith(const std::string &s, const char *suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool onlySpaceLeft(const char *p) {
  while (*p && isspace((unsigned char)*p)) ++p;
  return *p == 0;
}

/// Parses `text` with one pattern. On a fit, writes the Unix time.
bool parseWithPattern(const char *text, const std::string &pattern, locale_t locale, double *unixOut) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  // glibc's strptime takes any word for "%Z", so a zone name is read here and checked.
  enum { Local, Utc, Offset, NamedLocal } zone = Local;
  int namedDst = -1;
  const char *rest = nullptr;
  // With a "%Z" the text is read in three steps: the pattern before it, the zone word, then the
  // pattern after it. Both strptime_l calls fill the same tm, so the fields from the first part
  // are kept.
  size_t zonePosition = pattern.find("%Z");
  if (zonePosition != std::string::npos) {
    std::string before = pattern.substr(0, zonePosition), after = pattern.substr(zonePosition + 2);
    rest = before.empty() ? text : strptime_l(text, before.c_str(), &tm, locale);
    if (!rest) return false;
    while (*rest && isspace((unsigned char)*rest)) ++rest;
    const char *wordEnd = rest;
    while (*wordEnd && !isspace((unsigned char)*wordEnd)) ++wordEnd;
    std::string word(rest, wordEnd);
    // An unknown zone name makes the pattern fail, because its offset from UTC could not be
    // determined.
    if (word == "GMT" || word == "UTC") zone = Utc;
    else if (isLocalZoneName(word, &namedDst)) zone = NamedLocal;
    else return false;
    rest = after.empty() ? wordEnd : strptime_l(wordEnd, after.c_str(), &tm, locale);
  } else {
    rest = strptime_l(text, pattern.c_str(), &tm, locale);
    // The offset form is recognised by "%z", and a pattern ending in a literal Z or +00:00 means
    // UTC. Without these the fields are taken as local time.
    if (pattern.find("%z") != std::string::npos) zone = Offset;
    else if (endsWith(pattern, "Z") && !endsWith(pattern, "%Z")) zone = Utc;
    else if (endsWith(pattern, "+00:00")) zone = Utc;
  }
  // The pattern has to account for the whole text apart from trailing space; otherwise a date-only
  // pattern would accept a text with a time and drop the time.
  if (!rest || !onlySpaceLeft(rest)) return false;

  if (tm.tm_year == 0) tm.tm_year = 100;  // no year given: 2000
  double unixTime;
  if (zone == Utc || zone == Offset) {
    // Read before timegm, which rewrites the structure. The fields are then converted as if they
    // were UTC and the offset is taken away: 12:00 with +0200 becomes 12:00 UTC less 7200 seconds,
    // or 10:00 UTC.
    long offset = zone == Offset ? tm.tm_gmtoff : 0;
    tm.tm_isdst = 0;
    time_t t = timegm(&tm);
    unixTime = (double)t - (double)offset;
  } else {
    // A zone word settles whether daylight time applies, which matters in the hour that occurs
    // twice when clocks go back. Without one, -1 lets mktime decide.
    tm.tm_isdst = zone == NamedLocal ? namedDst : -1;
    tm.tm_wday = -1;
    time_t t = mktime(&tm);
    if (tm.tm_wday == -1) return false;  // the fields could not be converted
    unixTime = (double)t;
  }
  *unixOut = unixTime;
  return true;
}

// The first pattern that fits wins, so stricter patterns have to stand before looser ones. A null
// or empty text, or one that fits no pattern, gives NaN.
KezTime parseWithPatterns(const char *text, const std::vector<std::string> &patterns, locale_t locale) {
  if (!text || !*text) return NAN;
  for (const std::string &pattern : patterns) {
    double unixTime;
    if (parseWithPattern(text, pattern, locale, &unixTime)) return unixTime - KEZ_TIME_REFERENCE_UNIX;
  }
  return NAN;
}

// Created once on first use and shared by later calls, so callers must not free it.
locale_t cLocale() {
  static locale_t l = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return l;
}

// Takes over a malloc'd string: copies it and frees the original. Null becomes an empty string.
std::string takeString(char *s) {
  std::string r = s ? s : "";
  free(s);
  return r;
}

}  // namespace

// ---- KezTime type operations

extern "C" KezTime KezTime_makeFromJson(struct json_object *js) { return json_object_get_double(js); }

extern "C" struct json_object *KezTime_getJson(KezTime value) { return json_object_new_double(value); }

// Shows local time with seconds padded to two digits and two decimals, such as "07.50". Both paths
// return malloc'd memory, so the caller frees the result either way.
extern "C" char *KezTime_getSummary(KezTime value) {
  int64_t year, month, day, hour, minute;
  double seconds;
  if (!KezTime_getComponents(value, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &seconds))
    return strdup("Unknown");
  return KezText_format("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", (long long)year, (long long)month,
                        (long long)day, (long long)hour, (long long)minute, seconds);
}

// Null or unparsable input leaves js null, which json-c reads as 0.0, so the result is the
// reference date itself and not NaN.
extern "C" KezTime KezTime_makeFromString(const char *str) {
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezTime t = KezTime_makeFromJson(js);
  json_object_put(js);
  return t;
}

extern "C" char *KezTime_getString(KezTime value) {
  json_object *js = KezTime_getJson(value);
  // The serialised string belongs to the JSON object, so it is copied before the object is
  // released.
  char *s = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return s;
}

// NaN equals nothing, itself included, and is neither less nor greater, so an unreadable date-time
// fails both this test and the next.
extern "C" bool KezTime_areEqual(KezTime a, KezTime b) { return a == b; }
extern "C" bool KezTime_isLessThan(KezTime a, KezTime b) { return a < b; }
extern "C" void KezTime_retain(KezTime) {}
extern "C" void KezTime_release(KezTime) {}

// ---- Calendar

extern "C" bool KezTime_getComponents(KezTime time, int64_t *year, int64_t *dayOfYear, int64_t *month,
                                      int64_t *dayOfMonth, int64_t *weekOfYear, int32_t *dayOfWeek, int64_t *hour,
                                      int64_t *minute, double *seconds) {
  // Rounded down (not toward zero), so that a fraction before 1970 stays in its own second.
  time_t unixTime;
  // Both failure returns come before the first write, so the outputs are then left as they were.
  // Each output pointer may be null when the caller does not need that field.
  if (!toUnixSeconds(time, &unixTime)) return false;
  struct tm tm;
  if (!localtime_r(&unixTime, &tm)) return false;
  if (year) *year = (int64_t)tm.tm_year + 1900;
  if (dayOfYear) *dayOfYear = tm.tm_yday + 1;
  if (month) *month = tm.tm_mon + 1;
  if (dayOfMonth) *dayOfMonth = tm.tm_mday;
  if (weekOfYear) *weekOfYear = isoWeek(tm);
  // Sunday is 0 and Saturday 6; KezTime_round uses this numbering for weeks.
  if (dayOfWeek) *dayOfWeek = tm.tm_wday;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (seconds) {
    // The fraction comes from the value itself, since tm holds whole seconds. fmod keeps the sign,
    // so negative values are shifted up: -0.5 gives 60 - 0.5 = 59.5.
    double s = time >= 0 ? std::fmod(time, 60) : std::fmod(60 + std::fmod(time, 60), 60);
    // Local offsets are whole minutes, so the seconds of the local time are those of the value;
    // a zone with a sub-minute offset keeps the broken-down seconds.
    if ((int64_t)std::floor(s) != tm.tm_sec) s = tm.tm_sec + (time - std::floor(time));
    *seconds = s;
  }
  return true;
}

extern "C" bool KezTime_isLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

namespace {

/// Days from 1970-01-01 to the Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day falls at the end and month lengths follow one
  // formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds east of UTC in force now, or 0 if the local time cannot be found.
long currentLocalOffset() {
  time_t now = ::time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

// Builds a value from local fields. Fields outside their usual range are allowed and carry over:
// month 13 is January of the next year, and day 0 is the last day of the month before.
// KezTime_round needs this.
extern "C" KezTime KezTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute,
                                double seconds) {
  auto fitsInt = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  // The tm fields are int, so larger values skip mktime and take the calculation below instead of
  // being cut short by the casts.
  if (fitsInt(year - 1900) && fitsInt(month - 1) && fitsInt(dayOfMonth) && fitsInt(hour) && fitsInt(minute) &&
      year >= INT32_MIN + 1900LL && year <= INT32_MAX) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (int)(year - 1900);
    tm.tm_mon = (int)(month - 1);
    tm.tm_mday = (int)dayOfMonth;
    tm.tm_hour = (int)hour;
    tm.tm_min = (int)minute;
    // Seconds stay out of mktime and are added to its result, which keeps their fraction and lets
    // them have a size that an int could not hold.
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // mktime sets it on success, which tells a failure from 1969-12-31 23:59:59
    time_t t = mktime(&tm);
    if (tm.tm_wday != -1) return (double)t - KEZ_TIME_REFERENCE_UNIX + seconds;
  }
  // The system could not convert the fields: count the days by the Gregorian calendar (a month
  // outside 1 to 12 carries into the year) and use the current local offset.
  long double y = (long double)year, m = (long double)month - 1;
  // floorl rounds down, so months before January borrow from the year: month 0 gives m = -1, carry
  // = -1, and then m = 11, December of the year before.
  long double carry = floorl(m / 12);
  y += carry;
  m -= carry * 12;
  long double days;
  if (fabsl(y) < 1e12L) {
    days = (long double)daysFromCivil((int64_t)y, (int64_t)m + 1, 1) + (long double)dayOfMonth - 1;
  } else {
    // For years this far out the average Gregorian year of 365.2425 days is used, and the month is
    // left out of the estimate.
    days = (y - 1970) * 365.2425L + (long double)dayOfMonth;
  }
  long double unixTime = days * 86400 + (long double)hour * 3600 + (long double)minute * 60 - currentLocalOffset();
  return (double)(unixTime - KEZ_TIME_REFERENCE_UNIX + seconds);
}

extern "C" KezTime KezTime_getCurrent(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return (double)tv.tv_sec + tv.tv_usec / 1e6 - KEZ_TIME_REFERENCE_UNIX;
}

namespace {

// Copies the list, so callers may change the values. A list without data gives an empty vector.
std::vector<double> listValues(KezList_KezTime times) {
  std::vector<double> values;
  uint64_t count = KezListGetCount_KezTime(times);
  const KezTime *data = KezListGetData_KezTime(times);
  if (data) values.assign(data, data + count);
  return values;
}

/// The time of day in [0, 86400), also for date-times before the reference date.
double normalisedTimeOfDay(KezTime time) {
  double tod = std::fmod(time, 86400);
  // fmod keeps the sign, so a value before the reference date is moved up one day. A tiny negative
  // remainder can round to exactly 86400 here, which the next line turns into 0.
  if (tod < 0) tod += 86400;
  if (tod >= 86400) tod = 0;
  return tod;
}

}  // namespace

// Measures each value from the earliest one, so the whole list must fit in one span: a tolerance
// of 2 with minutes allows 120 seconds from first to last. An empty list passes, and a NaN fails.
extern "C" bool KezTime_areEqualWithinTolerance(KezList_KezTime times, double tolerance, KezTimeUnit unit) {
  std::vector<double> values = listValues(times);
  if (values.empty()) return true;
  for (double v : values)
    if (std::isnan(v)) return false;
  double earliest = *std::min_element(values.begin(), values.end());
  double limit = tolerance * (double)KezTimeUnit_getSeconds(unit);
  for (double v : values)
    if (!(v - earliest <= limit)) return false;
  return true;
}

// The remainder keeps its sign, so a date-time before the reference gives zero or a negative
// number, unlike normalisedTimeOfDay.
extern "C" KezTime KezTime_removeDate(KezTime time) { return std::fmod(time, 86400); }

extern "C" bool KezTime_areTimesOfDayEqualWithinTolerance(KezList_KezTime times, double tolerance, KezTimeUnit unit) {
  std::vector<double> values = listValues(times);
  if (values.empty()) return true;
  for (double &v : values) {
    if (std::isnan(v)) return false;
    v = normalisedTimeOfDay(v);
  }
  double earliest = *std::min_element(values.begin(), values.end());
  double limit = tolerance * (double)KezTimeUnit_getSeconds(unit);
  for (double v : values) {
    bool within = v - earliest <= limit;
    // A time just before midnight is also tried as one of the day before. With 00:00:10 as
    // earliest, 23:59:30 gives 86370 - 86400 - 10 = -40, which is within a minute.
    bool withinAcrossMidnight = std::fabs(v - 86400 - earliest) <= limit;
    if (!within && !withinAcrossMidnight) return false;
  }
  return true;
}

// Shifts both times so that dayStart becomes 0. With a day starting at 04:00, 23:00 becomes 68400
// and 02:00 becomes 79200, so 23:00 comes first.
extern "C" bool KezTime_isTimeOfDayLessThan(KezTime a, KezTime b, KezTime dayStart) {
  double start = normalisedTimeOfDay(dayStart);
  double ta = std::fmod(86400 + normalisedTimeOfDay(a) - start, 86400);
  double tb = std::fmod(86400 + normalisedTimeOfDay(b) - start, 86400);
  return ta < tb;
}

// Splits the time into local fields, adjusts the one for the unit and rebuilds the value with
// KezTime_make, which carries results such as hour 24 or month 13. A value without calendar fields
// gives NaN; an unknown method or unit returns the time unchanged.
extern "C" KezTime KezTime_round(KezTime time, KezTimeUnit unit, KezTimeRoundingMethod method) {
  int64_t Y, M, D, h, m;
  int32_t W;
  double s;
  if (!KezTime_getComponents(time, &Y, nullptr, &M, &D, nullptr, &W, &h, &m, &s)) return NAN;
  if (method < KezTimeRoundingMethod_Nearest || method > KezTimeRoundingMethod_Up) return time;
  bool nearest = method == KezTimeRoundingMethod_Nearest, down = method == KezTimeRoundingMethod_Down;
  // True when a smaller field is not at its start. Rounding up needs this so that a time exactly
  // on a boundary stays there.
  auto past = [](std::initializer_list<double> offsets) {
    for (double o : offsets)
      if (o != 0) return true;
    return false;
  };
  // Nearest looks at the year alone, and an exact half goes down: for decades, 1995 gives 1990 and
  // 1996 gives 2000. Up also checks the smaller fields, so 2000-01-01 00:00 stays while 2000-01-02
  // goes to 2010.
  auto roundYears = [&](int64_t n) {
    int64_t q = Y / n, r = Y % n;
    int64_t year;
    if (nearest) year = (q + (r > n / 2 ? 1 : 0)) * n;
    else if (down) year = q * n;
    else year = (past({(double)r, (double)(M - 1), (double)(D - 1), (double)h, (double)m, s}) ? q + 1 : q) * n;
    return KezTime_make(year, 1, 1, 0, 0, 0);
  };
  switch (unit) {
    case KezTimeUnit_Millennium:
      return roundYears(1000);
    case KezTimeUnit_Century:
      return roundYears(100);
    case KezTimeUnit_Decade:
      return roundYears(10);
    case KezTimeUnit_Year: {
      int64_t year = nearest ? (M > 6 ? Y + 1 : Y)
                     : down  ? Y
                             : (past({(double)(M - 1), (double)(D - 1), (double)h, (double)m, s}) ? Y + 1 : Y);
      return KezTime_make(year, 1, 1, 0, 0, 0);
    }
    case KezTimeUnit_Quarter: {
      int64_t q = (M - 1) / 3;
      // The third month of a quarter goes forward: March gives April. December gives q = 4 and so
      // month 13, January of the next year.
      if (nearest) q += (M - 1) % 3 == 2 ? 1 : 0;
      else if (!down && past({(double)((M - 1) % 3), (double)(D - 1), (double)h, (double)m, s})) q += 1;
      return KezTime_make(Y, q * 3 + 1, 1, 0, 0, 0);
    }
    case KezTimeUnit_Month: {
      int64_t month = nearest ? (D > 15 ? M + 1 : M)
                      : down  ? M
                              : (past({(double)(D - 1), (double)h, (double)m, s}) ? M + 1 : M);
      return KezTime_make(Y, month, 1, 0, 0, 0);
    }
    case KezTimeUnit_WeekSunday: {
      // Sunday to Wednesday go back to this week's Sunday, Thursday to Saturday on to the next.
      // The day may be zero or less: Wednesday 2019-01-02 gives 2 - 3 = -1, which becomes
      // 2018-12-30.
      int64_t day = nearest ? (W < 4 ? D - W : D + 7 - W)
                    : down  ? D - W
                            : (past({(double)W, (double)h, (double)m, s}) ? D + 7 - W : D);
      return KezTime_make(Y, M, day, 0, 0, 0);
    }
    case KezTimeUnit_WeekMonday: {
      // Sunday counts as the week's seventh day in every method.
      int64_t w = W == 0 ? 7 : W;
      // Monday to Thursday go back and Friday to Sunday go forward: Friday the 10th gives 10 + 8 -
      // 5 = 13, a Monday.
      int64_t day = nearest ? (w < 5 ? D + 1 - w : D + 8 - w)
                    : down  ? D - w + 1
                            : (past({(double)(w - 1), (double)h, (double)m, s}) ? D + 8 - w : D);
      return KezTime_make(Y, M, day, 0, 0, 0);
    }
    case KezTimeUnit_Day: {
      // Nearest tests the hour alone, so times up to 12:59 stay on the day and 13:00 moves to the
      // next.
      int64_t day = nearest ? (h > 12 ? D + 1 : D) : down ? D : (past({(double)h, (double)m, s}) ? D + 1 : D);
      return KezTime_make(Y, M, day, 0, 0, 0);
    }
    case KezTimeUnit_Hour: {
      int64_t hour = nearest ? (m > 30 ? h + 1 : h) : down ? h : (past({(double)m, s}) ? h + 1 : h);
      return KezTime_make(Y, M, D, hour, 0, 0);
    }
    case KezTimeUnit_HalfHour:
    case KezTimeUnit_QuarterHour: {
      int64_t n = unit == KezTimeUnit_HalfHour ? 30 : 15;
      int64_t q = m / n, r = m % n;
      // n / 2 is a whole number, 7 for quarter hours: minute 52 leaves 7 and goes to 45, while 53
      // leaves 8 and goes to 60, the next hour.
      int64_t minute = nearest ? (q + (r > n / 2 ? 1 : 0)) * n
                       : down  ? q * n
                               : (past({(double)r, s}) ? q + 1 : q) * n;
      return KezTime_make(Y, M, D, h, minute, 0);
    }
    case KezTimeUnit_Minute: {
      int64_t minute = nearest ? (s > 30 ? m + 1 : m) : down ? m : (s > 0 ? m + 1 : m);
      return KezTime_make(Y, M, D, h, minute, 0);
    }
    case KezTimeUnit_Second:
      // Whole seconds need no calendar, so the value is rounded directly; nearest takes halves
      // away from zero.
      return nearest ? std::round(time) : down ? std::floor(time) : std::ceil(time);
    default:
      break;
  }
  return time;
}

// ---- Reading and writing texts

extern "C" KezTime KezTime_makeFromFormats(const char *text, const char *const *patterns, int patternsCount) {
  std::vector<std::string> list;
  for (int i = 0; patterns && i < patternsCount; ++i)
    if (patterns[i]) list.emplace_back(patterns[i]);
  return parseWithPatterns(text, list, cLocale());
}

extern "C" KezTime KezTime_makeFromRFC822(const char *text) {
  // The first form has seconds and a numeric offset, the second hours and minutes with a zone
  // name, which parseWithPattern checks.
  static const char *const patterns[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z"};
  return KezTime_makeFromFormats(text, patterns, 2);
}

extern "C" KezTime KezTime_makeFromISO8601(const char *text) {
  // The endings are literal text that parseWithPattern recognises as UTC, so these forms do not
  // depend on the local zone.
  static const char *const patterns[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
                                         "%Y-%m-%d %H:%M:%S+00:00"};
  return KezTime_makeFromFormats(text, patterns, 4);
}

extern "C" KezTime KezTime_makeFromUnknownFormat(const char *text) {
  if (!text || !*text) return NAN;
  locale_t locale = openLocale(currentLocaleIdentifier().c_str());
  auto pattern = [&](int format, bool twoDigitYears) {
    char *p = KezTime_stringForFormat(format, locale);
    if (twoDigitYears) KezTime_changeTo2DigitYear(p);
    return takeString(p);
  };
  // Two-digit years come before four-digit ones because "%Y" would accept "24" as the year 24. In
  // the other direction, "%y" takes "20" from a date ending in 2024 and fails on the rest, so the
  // four-digit pattern gets its turn.
  std::vector<std::string> patterns = {
      pattern(0, false), pattern(1, true), pattern(1, false), pattern(2, true),  pattern(2, false),
      pattern(3, false), pattern(4, false), pattern(5, false), pattern(6, false), pattern(7, true),
      pattern(7, false), pattern(8, false), pattern(9, false), pattern(10, false), pattern(11, false),
  };
  KezTime result = parseWithPatterns(text, patterns, locale ? locale : cLocale());
  if (locale) freelocale(locale);
  return result;
}

// Returns a malloc'd strftime pattern that the caller frees, or null for a format outside 0 to 11.
// The locale's own strings are copied, because they must not be freed or changed.
extern "C" char *KezTime_stringForFormat(int format, locale_t locale) {
  if (format < 0 || format > 11) return nullptr;
  if (!locale) locale = cLocale();
  const char *D = nl_langinfo_l(D_FMT, locale);
  const char *T = nl_langinfo_l(T_FMT, locale);
  const char *P = nl_langinfo_l(T_FMT_AMPM, locale);
  switch (format) {
    case 0:
      // The literal Z promises UTC, so KezTime_formatWithLocale has to use gmtime_r for this
      // format.
      return strdup("%Y-%m-%d %H:%M:%SZ");
    case 1:
      return KezText_format("%s %s", D, P);
    case 2:
      return KezText_format("%s %s", D, T);
    case 3:
      // Doubled percent signs survive the printf step as single ones for strftime. The locale's
      // pattern goes in as an argument, so its own percent signs are left alone.
      return KezText_format("%%b %%e, %%Y %s", P);
    case 4:
      return KezText_format("%%b %%e, %%Y %s", T);
    case 5:
      return KezText_format("%%A, %%B %%e, %%Y %s", P);
    case 6:
      return KezText_format("%%A, %%B %%e, %%Y %s", T);
    case 7:
      return strdup(D);
    case 8:
      return strdup("%b %e, %Y");
    case 9:
      return strdup("%A, %B %e, %Y");
    case 10:
      return strdup(P);
    case 11:
      return strdup(T);
  }
  return nullptr;
}

// Changes the caller's string in place, which works because the length stays the same: "%m/%d/%Y"
// becomes "%m/%d/%y".
extern "C" char *KezTime_changeTo2DigitYear(char *pattern) {
  if (!pattern) return pattern;
  for (char *p = pattern; *p; ++p)
    if (*p == 'Y') *p = 'y';
  return pattern;
}

extern "C" KezText KezTime_format(KezTime time, int format) {
  return KezTime_formatWithLocale(time, format, currentLocaleIdentifier().c_str());
}

extern "C" KezText KezTime_formatWithLocale(KezTime time, int format, const char *localeIdentifier) {
  locale_t locale = openLocale(localeIdentifier);
  static std::once_flag logged;
  // Logs once per process, so the lines describe the locale of the first call.
  std::call_once(logged, [&] {
    KEZ_LOG("macOS Locale: %s", localeIdentifier ? localeIdentifier : "");
    KEZ_LOG("    C Locale: %s", locale ? nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale) : "");
  });
  KezText result = nullptr;
  char *pattern = KezTime_stringForFormat(format, locale);
  time_t unixTime;
  struct tm tm;
  // Leaves the result null for an unknown format or a time the calendar cannot express.
  if (pattern && toUnixSeconds(time, &unixTime) && (format == 0 ? gmtime_r(&unixTime, &tm) : localtime_r(&unixTime, &tm))) {
    char buffer[1024];
    buffer[0] = 0;
    // strftime_l returns 0 when the text does not fit, and the buffer is then undefined, so it is
    // emptied and the result is an empty text.
    if (strftime_l(buffer, sizeof buffer, pattern, &tm, locale ? locale : cLocale()) == 0) buffer[0] = 0;
    result = KezText_make(buffer);
  }
  free(pattern);
  if (locale) freelocale(locale);
  return result;
}

// ---- KezTimeUnit

extern "C" KezTimeUnit KezTimeUnit_makeFromJson(struct json_object *js) {
  if (js && json_object_get_type(js) == json_type_string) {
    const char *s = json_object_get_string(js);
    for (int i = 0; i < kUnitCount; ++i)
      if (strcmp(s, kUnits[i].json) == 0) return (KezTimeUnit)i;
  }
  return KezTimeUnit_Millennium;
}

extern "C" struct json_object *KezTimeUnit_getJson(KezTimeUnit value) {
  return json_object_new_string(unitEntry(value).json);
}

extern "C" char *KezTimeUnit_getSummary(KezTimeUnit value) { return strdup(unitEntry(value).summary); }

extern "C" KezTimeUnit KezTimeUnit_makeFromString(const char *str) {
  json_object *js = str ? json_tokener_parse(str) : nullptr;
  KezTimeUnit u = KezTimeUnit_makeFromJson(js);
  json_object_put(js);
  return u;
}

extern "C" char *KezTimeUnit_getString(KezTimeUnit value) {
  json_object *js = KezTimeUnit_getJson(value);
  char *s = strdup(json_object_to_json_string_ext(js, 0));
  json_object_put(js);
  return s;
}

extern "C" KezList_KezTimeUnit KezTimeUnit_getAllowedValues(void) {
  KezList_KezTimeUnit list = KezListCreate_KezTimeUnit();
  for (int i = 0; i < kUnitCount; ++i) KezListAppendValue_KezTimeUnit(list, (KezTimeUnit)i);
  return list;
}

// A year counts as 365 days and a month as 30, so tolerances in these units are approximate.
extern "C" int64_t KezTimeUnit_getSeconds(KezTimeUnit unit) { return unitEntry(unit).seconds; }
extern "C" bool KezTimeUnit_areEqual(KezTimeUnit a, KezTimeUnit b) { return a == b; }
// The comparison is reversed because higher numbers stand for shorter units: minute, 12, is less
// than hour, 9. The two weeks have equal lengths, yet the Monday one sorts as less.
extern "C" bool KezTimeUnit_isLessThan(KezTimeUnit a, KezTimeUnit b) { return (unsigned)a > (unsigned)b; }
extern "C" void KezTimeUnit_retain(KezTimeUnit) {}
extern "C" void KezTimeUnit_release(KezTimeUnit) {}

/*
 * Checks a time type that counts seconds as a double from 2001-01-01 00:00:00, along with the unit
 * type used for rounding and tolerances. The tests build times from UTC calendar fields, push them
 * through splitting, reading, formatting, rounding and comparing, and check the results against
 * tables of literal cases. Strings come back as C memory or as counted texts, so helpers copy them
 * into std::string and give the originals up before the comparison. Lists are retained before use
 * and released by the test. The expected numbers hold only where local time is UTC.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "KezHeap.h"
#include "KezList_KezTime.h"
#include "KezList_KezTimeUnit.h"
#include "KezTime.h"

namespace {

// Takes ownership of a malloc'd string: the copy is made before the free. A null becomes "<NULL>",
// so an unexpected null shows up as a failed comparison instead of undefined behaviour in
// std::string.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  free(s);
  return r;
}

std::string takeText(KezText t) {
  std::string r = t ? t : "<NULL>";
  // Takes a reference and drops it again, so that a text nobody else holds is given up here. The
  // copy in r has to be made first, since t may be gone after the release.
  KezRetain(t);
  KezRelease(t);
  return r;
}

/// A date-time in the test's zone (UTC).
KezTime utc(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, double s = 0) {
  // Nothing is range-checked here, so month 13 or day 0 reaches KezTime_make as given; the
  // carrying tests rely on that.
  return KezTime_make(y, mo, d, h, mi, s);
}

std::string summary(KezTime t) { return take(KezTime_getSummary(t)); }

// The list comes back with one reference taken for the caller, who must hand it to KezRelease
// once. The times go in unchanged, NaN included.
KezList_KezTime listOf(std::initializer_list<KezTime> times) {
  KezList_KezTime list = KezListCreate_KezTime();
  for (KezTime t : times) KezListAppendValue_KezTime(list, t);
  KezRetain(list);
  return list;
}

TEST(KezTime, MakeAndComponents) {
  EXPECT_EQ(utc(2001, 1, 1), 0);
  EXPECT_EQ(utc(2001, 1, 1, 0, 1, 0.5), 60.5);
  EXPECT_EQ(utc(2000, 13, 1), utc(2001, 1, 1));  // month 13 carries
  EXPECT_EQ(utc(2001, 3, 0), utc(2001, 2, 28));  // day 0 is the last of the month before
  // 1970 to 2001 is 31 years with 8 leap days, so 11323 days of 86400 seconds. This is the offset
  // between Unix time and KezTime, and later cases reuse it.
  EXPECT_EQ(utc(1970, 1, 1), -978307200);

  struct Case {
    KezTime time;
    const char *summary;
  } cases[] = {
      {0, "2001-01-01 00:00:00.00"},
      {utc(2024, 2, 29, 13, 5, 7.25), "2024-02-29 13:05:07.25"},
      // Fractions before 1970 round down into their own second.
      {-978307200 - 0.5, "1969-12-31 23:59:59.50"},
      {-0.25, "2000-12-31 23:59:59.75"},
      {NAN, "Unknown"},
      {INFINITY, "Unknown"},
      {1e300, "Unknown"},
  };
  // The summary shows hundredths and rounds down to a whole second first: -0.25 lies in second -1
  // with 0.75 left over, hence 23:59:59.75 on the day before. NaN, infinity and a value too large
  // for a calendar date share the text "Unknown".
  for (auto &c : cases) EXPECT_EQ(summary(c.time), c.summary) << c.time;

  int64_t year, doy, month, dom, week, hour, minute;
  int32_t dow;
  double seconds;
  ASSERT_TRUE(KezTime_getComponents(utc(2021, 1, 3, 4, 5, 6.5), &year, &doy, &month, &dom, &week, &dow, &hour, &minute,
                                    &seconds));
  EXPECT_EQ(year, 2021);
  EXPECT_EQ(doy, 3);
  EXPECT_EQ(month, 1);
  EXPECT_EQ(dom, 3);
  EXPECT_EQ(week, 53);  // 2021-01-03 is in ISO week 53 of 2020
  // 2021-01-03 is a Sunday, so weekdays are numbered from Sunday as 0.
  EXPECT_EQ(dow, 0);
  EXPECT_EQ(hour, 4);
  EXPECT_EQ(minute, 5);
  EXPECT_DOUBLE_EQ(seconds, 6.5);
  // Days around New Year, where the ISO week can belong to the neighbouring year. Week 1 is the
  // one holding the year's first Thursday: Monday 2024-12-30 is already in week 1 of 2025, and
  // Sunday 2023-01-01 is still in week 52 of 2022.
  struct WeekCase {
    KezTime time;
    int64_t week;
  } weeks[] = {{utc(2024, 1, 1), 1}, {utc(2024, 12, 30), 1}, {utc(2026, 12, 31), 53}, {utc(2027, 1, 4), 1},
               {utc(2023, 1, 1), 52}};
  for (auto &c : weeks) {
    // A null pointer means the caller does not want that component; here only the week is asked
    // for.
    ASSERT_TRUE(KezTime_getComponents(c.time, nullptr, nullptr, nullptr, nullptr, &week, nullptr, nullptr, nullptr,
                                      nullptr));
    EXPECT_EQ(week, c.week) << summary(c.time);
  }
  // The 7 is a marker: a time that cannot be split must return false and leave the caller's
  // variables as they were.
  year = 7;
  EXPECT_FALSE(KezTime_getComponents(NAN, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(year, 7);

  // Covers the three Gregorian rules: 2000 is divisible by 400, 2024 by 4, and 1900 by 100 but not
  // by 400.
  EXPECT_TRUE(KezTime_isLeapYear(2000));
  EXPECT_TRUE(KezTime_isLeapYear(2024));
  EXPECT_FALSE(KezTime_isLeapYear(1900));
  EXPECT_FALSE(KezTime_isLeapYear(2023));
  EXPECT_GT(KezTime_getCurrent(), utc(2020, 1, 1));
}

/// Sets an environment variable for the length of a test.
struct ScopedEnv {
  std::string name, previous;
  // Tells a variable that was unset from one that was set to an empty text, which previous alone
  // cannot do.
  bool had;
  ScopedEnv(const char *n, const char *value) : name(n) {
    // The old value must be copied before setenv runs, because the pointer from getenv may not
    // survive a change to the environment.
    const char *p = getenv(n);
    had = p != nullptr;
    if (p) previous = p;
    setenv(n, value, 1);
  }
  // Puts the old state back even when an ASSERT leaves the test early. The environment belongs to
  // the whole process, so a value left behind would leak into later tests.
  ~ScopedEnv() {
    if (had) setenv(name.c_str(), previous.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(KezTime, Reading) {
  // Texts in an unknown format are read with the patterns of the user's locale.
  ScopedEnv locale("LC_ALL", "POSIX");
  // Each row names its reader, so one loop serves all formats. Offsets are subtracted to reach
  // UTC: midnight at +0100 is 23:00 the day before, so -3600. GMT and UTC are taken as zone names,
  // while PST makes the whole text unreadable. In the POSIX locale 01/02/01 is month, day, year,
  // so January 2 and 86400. For the bare time, -978307200 + 946598400 is -367 days, one day before
  // 2000-01-01.
  struct Case {
    KezTime (*reader)(const char *);
    const char *text;
    double expected;  // NaN: not read
  } cases[] = {
      {KezTime_makeFromISO8601, "2001-01-01T00:00:00Z", 0},
      {KezTime_makeFromISO8601, "2001-01-01 00:01:00+00:00", 60},
      {KezTime_makeFromISO8601, "2001-01-01T00:01:00+00:00  ", 60},
      {KezTime_makeFromISO8601, "2001-01-01", NAN},
      {KezTime_makeFromISO8601, "", NAN},
      {KezTime_makeFromISO8601, nullptr, NAN},
      {KezTime_makeFromISO8601, "2001-01-01T00:00:00Z trailing", NAN},
      {KezTime_makeFromRFC822, "Mon, 01 Jan 2001 00:00:00 +0000", 0},
      {KezTime_makeFromRFC822, "Mon, 01 Jan 2001 00:00:00 +0100", -3600},
      {KezTime_makeFromRFC822, "Mon, 01 Jan 2001 00:00 GMT", 0},
      {KezTime_makeFromRFC822, "Mon, 01 Jan 2001 01:00 UTC", 3600},
      {KezTime_makeFromRFC822, "Mon, 01 Jan 2001 00:00 PST", NAN},
      {KezTime_makeFromRFC822, "garbage", NAN},
      {KezTime_makeFromUnknownFormat, "2001-01-01 00:00:10Z", 10},
      {KezTime_makeFromUnknownFormat, "01/02/01", 86400},
      {KezTime_makeFromUnknownFormat, "Jan  2, 2001", 86400},
      {KezTime_makeFromUnknownFormat, "Tuesday, January 2, 2001", 86400},
      // Only a time of day: the year 2000 and day 0, carried to 1999-12-31.
      {KezTime_makeFromUnknownFormat, "12:30:00", -978307200 + 946598400 + 12.5 * 3600},
      {KezTime_makeFromUnknownFormat, "not a date", NAN},
  };
  for (auto &c : cases) {
    KezTime t = c.reader(c.text);
    // NaN is unequal to itself, so an expected failure needs isnan. The null text is swapped for
    // "NULL" because it must not be streamed as a C string.
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(t)) << (c.text ? c.text : "NULL") << " gave " << t;
    else EXPECT_EQ(t, c.expected) << (c.text ? c.text : "NULL");
  }
  const char *patterns[] = {"%d.%m.%Y"};
  // With a count of 1 the pattern matches. With a count of 0 the same array must not be looked at,
  // so nothing is read and the result is NaN.
  EXPECT_EQ(KezTime_makeFromFormats("02.01.2001", patterns, 1), 86400);
  EXPECT_TRUE(std::isnan(KezTime_makeFromFormats("02.01.2001", patterns, 0)));
}

TEST(KezTime, Formats) {
  EXPECT_EQ(takeText(KezTime_formatWithLocale(0, 0, "en_US")), "2001-01-01 00:00:00Z");
  // Formats run from 0 to 11. A number on either side of that range, or a time that is NaN, gives
  // a null text, not an empty one.
  EXPECT_EQ(KezTime_formatWithLocale(0, 12, "en_US"), nullptr);
  EXPECT_EQ(KezTime_formatWithLocale(0, -1, "en_US"), nullptr);
  EXPECT_EQ(KezTime_formatWithLocale(NAN, 0, "en_US"), nullptr);

  // Under the POSIX locale (an identifier the system does not know gives it).
  KezTime t = utc(2024, 2, 9, 13, 5, 7);
  // The position in this table is the format number. Formats 1 to 6 pair a 12-hour form with a
  // 24-hour form, 7 to 9 are dates alone, and 10 and 11 are times alone. The double space before 9
  // comes from %e, which pads the day to two places.
  const char *expected[] = {
      "2024-02-09 13:05:07Z",
      "02/09/24 01:05:07 PM",
      "02/09/24 13:05:07",
      "Feb  9, 2024 01:05:07 PM",
      "Feb  9, 2024 13:05:07",
      "Friday, February  9, 2024 01:05:07 PM",
      "Friday, February  9, 2024 13:05:07",
      "02/09/24",
      "Feb  9, 2024",
      "Friday, February  9, 2024",
      "01:05:07 PM",
      "13:05:07",
  };
  for (int format = 0; format < 12; ++format)
    EXPECT_EQ(takeText(KezTime_formatWithLocale(t, format, "xx_NOWHERE")), expected[format]) << format;

  // The handle must stay valid through both calls below and is freed by the test, not by
  // KezTime_stringForFormat.
  locale_t posix = newlocale(LC_ALL_MASK, "POSIX", (locale_t)0);
  EXPECT_EQ(take(KezTime_stringForFormat(5, posix)), "%A, %B %e, %Y %I:%M:%S %p");
  EXPECT_EQ(KezTime_stringForFormat(12, posix), nullptr);
  freelocale(posix);
  // A writable array, since the function takes a plain char *. %Y and %y have the same length, so
  // the text does not grow, and both occurrences are changed.
  char pattern[] = "%Y-%m %Y";
  EXPECT_STREQ(KezTime_changeTo2DigitYear(pattern), "%y-%m %y");
}

TEST(KezTime, Rounding) {
  KezTime leap = utc(2024, 2, 29, 13, 5, 7.25);
  using M = KezTimeRoundingMethod;
  // The leap-day time is 13:05:07.25. It is past noon, so the nearest day is March 1, yet only
  // 7.25 seconds into its minute, so the nearest minute is 13:05. Wednesday 10:00 is 3 days 10
  // hours after Sunday, under half a week, and goes back; Thursday 10:00 is over half and goes on.
  // An unknown unit or method returns the time unchanged.
  struct Case {
    KezTime time;
    KezTimeUnit unit;
    M method;
    KezTime expected;
  } cases[] = {
      {leap, KezTimeUnit_Day, KezTimeRoundingMethod_Nearest, utc(2024, 3, 1)},
      {leap, KezTimeUnit_Day, KezTimeRoundingMethod_Down, utc(2024, 2, 29)},
      {leap, KezTimeUnit_Day, KezTimeRoundingMethod_Up, utc(2024, 3, 1)},
      {leap, KezTimeUnit_Month, KezTimeRoundingMethod_Nearest, utc(2024, 3, 1)},
      {leap, KezTimeUnit_Minute, KezTimeRoundingMethod_Nearest, utc(2024, 2, 29, 13, 5)},
      {leap, KezTimeUnit_Minute, KezTimeRoundingMethod_Up, utc(2024, 2, 29, 13, 6)},
      {leap, KezTimeUnit_Second, KezTimeRoundingMethod_Nearest, utc(2024, 2, 29, 13, 5, 7)},
      {leap, KezTimeUnit_Second, KezTimeRoundingMethod_Up, utc(2024, 2, 29, 13, 5, 8)},
      {leap, KezTimeUnit_Hour, KezTimeRoundingMethod_Nearest, utc(2024, 2, 29, 13)},
      {leap, KezTimeUnit_HalfHour, KezTimeRoundingMethod_Up, utc(2024, 2, 29, 13, 30)},
      {leap, KezTimeUnit_QuarterHour, KezTimeRoundingMethod_Down, utc(2024, 2, 29, 13, 0)},
      {leap, KezTimeUnit_Quarter, KezTimeRoundingMethod_Nearest, utc(2024, 1, 1)},
      {leap, KezTimeUnit_Year, KezTimeRoundingMethod_Nearest, utc(2024, 1, 1)},
      {-0.5, KezTimeUnit_Second, KezTimeRoundingMethod_Nearest, -1},
      {-0.5, KezTimeUnit_Second, KezTimeRoundingMethod_Down, -1},
      // Week from Sunday: 2024-02-28 is a Wednesday, 2024-02-29 a Thursday.
      {utc(2024, 2, 28, 10), KezTimeUnit_WeekSunday, KezTimeRoundingMethod_Nearest, utc(2024, 2, 25)},
      {utc(2024, 2, 28, 10), KezTimeUnit_WeekSunday, KezTimeRoundingMethod_Down, utc(2024, 2, 25)},
      {utc(2024, 2, 28, 10), KezTimeUnit_WeekSunday, KezTimeRoundingMethod_Up, utc(2024, 3, 3)},
      {utc(2024, 2, 29, 10), KezTimeUnit_WeekSunday, KezTimeRoundingMethod_Nearest, utc(2024, 3, 3)},
      // Week from Monday, on a Sunday (2024-03-03): the Monday before, or the next day.
      {utc(2024, 3, 3, 10), KezTimeUnit_WeekMonday, KezTimeRoundingMethod_Nearest, utc(2024, 3, 4)},
      {utc(2024, 3, 3, 10), KezTimeUnit_WeekMonday, KezTimeRoundingMethod_Down, utc(2024, 2, 26)},
      {utc(2024, 3, 3, 10), KezTimeUnit_WeekMonday, KezTimeRoundingMethod_Up, utc(2024, 3, 4)},
      {utc(2024, 2, 28, 10), KezTimeUnit_WeekMonday, KezTimeRoundingMethod_Down, utc(2024, 2, 26)},
      {utc(2024, 2, 26), KezTimeUnit_WeekMonday, KezTimeRoundingMethod_Up, utc(2024, 2, 26)},
      {NAN, KezTimeUnit_Day, KezTimeRoundingMethod_Down, NAN},
      {leap, (KezTimeUnit)99, KezTimeRoundingMethod_Down, leap},
      {leap, KezTimeUnit_Day, (M)7, leap},
  };
  for (auto &c : cases) {
    KezTime r = KezTime_round(c.time, c.unit, c.method);
    if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(r));
    else EXPECT_EQ(r, c.expected) << summary(c.time) << " unit " << c.unit << " method " << c.method << " gave " << summary(r);
  }

  // Up-rounding at a boundary keeps it; one second past it moves on.
  struct UpCase {
    KezTimeUnit unit;
    // The first boundary after 2000-01-01, which is itself a boundary for each unit listed.
    // Centuries and millennia therefore start in years ending in 00 and 000, not 01.
    KezTime next;
  } ups[] = {{KezTimeUnit_Millennium, utc(3000, 1, 1)}, {KezTimeUnit_Century, utc(2100, 1, 1)},
             {KezTimeUnit_Decade, utc(2010, 1, 1)},     {KezTimeUnit_Year, utc(2001, 1, 1)},
             {KezTimeUnit_Quarter, utc(2000, 4, 1)},    {KezTimeUnit_Month, utc(2000, 2, 1)}};
  KezTime start = utc(2000, 1, 1);
  for (auto &c : ups) {
    EXPECT_EQ(KezTime_round(start, c.unit, KezTimeRoundingMethod_Up), start) << c.unit;
    EXPECT_EQ(KezTime_round(start + 1, c.unit, KezTimeRoundingMethod_Up), c.next) << c.unit;
  }
}

TEST(KezTime, Tolerances) {
  // The times of day are 2 minutes apart across midnight, while the full times are 3 days and 2
  // minutes apart. So 2 minutes is enough for the first check, the limit itself included, but not
  // for the third, which compares dates as well.
  KezList_KezTime close = listOf({utc(2024, 1, 1, 23, 59), utc(2024, 1, 5, 0, 1)});
  EXPECT_TRUE(KezTime_areTimesOfDayEqualWithinTolerance(close, 2, KezTimeUnit_Minute));
  EXPECT_FALSE(KezTime_areTimesOfDayEqualWithinTolerance(close, 1, KezTimeUnit_Minute));
  EXPECT_FALSE(KezTime_areEqualWithinTolerance(close, 2, KezTimeUnit_Minute));
  EXPECT_TRUE(KezTime_areEqualWithinTolerance(close, 4, KezTimeUnit_Day));
  KezRelease(close);
  // Before the reference date the times of day are negative; they still meet across midnight.
  KezList_KezTime early = listOf({utc(1999, 6, 1, 23, 59), utc(1999, 6, 2, 0, 1)});
  EXPECT_TRUE(KezTime_areTimesOfDayEqualWithinTolerance(early, 2, KezTimeUnit_Minute));
  KezRelease(early);
  // A NaN is not within reach of anything, however wide the tolerance.
  KezList_KezTime withNan = listOf({0, NAN});
  EXPECT_FALSE(KezTime_areEqualWithinTolerance(withNan, 100, KezTimeUnit_Year));
  EXPECT_FALSE(KezTime_areTimesOfDayEqualWithinTolerance(withNan, 100, KezTimeUnit_Year));
  KezRelease(withNan);
  // A null list has no two times that differ, so it counts as equal.
  EXPECT_TRUE(KezTime_areEqualWithinTolerance(nullptr, 0, KezTimeUnit_Second));

  // The remainder of a division by 86400 keeps the sign of the time: 259205 gives 5, but -5 stays
  // -5 and does not become 86395. Code comparing times of day has to allow for negative values.
  EXPECT_EQ(KezTime_removeDate(86400 * 3 + 5), 5);
  EXPECT_EQ(KezTime_removeDate(-5), -5);
  KezTime six = utc(2024, 1, 1, 6), two = utc(2024, 1, 1, 2), ten = utc(2024, 1, 1, 10);
  EXPECT_TRUE(KezTime_isTimeOfDayLessThan(ten, two, six));  // a day from 06:00: 10:00 comes before 02:00
  EXPECT_FALSE(KezTime_isTimeOfDayLessThan(two, ten, six));
  // The same before 2001, where the times of day are negative.
  KezTime six0 = utc(1990, 1, 1, 6), two0 = utc(1990, 1, 1, 2), ten0 = utc(1990, 1, 1, 10);
  EXPECT_TRUE(KezTime_isTimeOfDayLessThan(ten0, two0, six0));
  EXPECT_FALSE(KezTime_isTimeOfDayLessThan(two0, ten0, six0));
  // Mixes both signs: 10:00 in 1990 leaves -50400 and 02:00 in 2024 leaves 7200. Only after
  // wrapping into one day counted from 06:00 do they compare as 4 hours against 20.
  EXPECT_TRUE(KezTime_isTimeOfDayLessThan(ten0, two, six));
}

TEST(KezTime, TypeOperations) {
  EXPECT_EQ(KezTime_makeFromJson(nullptr), 0);
  const char *texts[] = {"", "null", "[1]", "{\"a\":1}", "nope", "true"};
  // Text that holds no number reads as 0, and true reads as 1. Wrapping "true" in std::string
  // makes this a comparison of contents, not of pointers.
  for (const char *text : texts) EXPECT_EQ(KezTime_makeFromString(text), text == std::string("true") ? 1 : 0) << text;
  EXPECT_EQ(KezTime_makeFromString("\"12.5\""), 12.5);
  const KezTime values[] = {0, -1.5, 7.123456789e8, 1e-9, -978307200.25};
  // The written text must carry enough digits for a tiny value, a large one and one with a
  // fraction to come back equal.
  for (KezTime v : values) {
    std::string s = take(KezTime_getString(v));
    EXPECT_TRUE(KezTime_areEqual(KezTime_makeFromString(s.c_str()), v)) << s;
  }
  EXPECT_TRUE(KezTime_isLessThan(1, 2));
  EXPECT_FALSE(KezTime_areEqual(NAN, NAN));
}

TEST(KezTimeUnit, TypeOperations) {
  // Both tables are indexed by the unit's numeric value. A new unit needs an entry at the same
  // place in each, and the count of 14 in the loop and in the list check must follow.
  const char *names[] = {"millennium", "century",  "decade", "year",      "quarter",      "month",  "week-sunday",
                         "week-monday", "day",     "hour",   "half-hour", "quarter-hour", "minute", "second"};
  // Lengths are nominal: a year is 365 days and a month 30, so a century is 100 * 31536000 with no
  // leap days.
  const int64_t seconds[] = {31536000000LL, 3153600000LL, 315360000, 31536000, 10454400, 2592000, 604800,
                             604800,        86400,        3600,      1800,     900,      60,      1};
  for (int i = 0; i < 14; ++i) {
    KezTimeUnit u = (KezTimeUnit)i;
    std::string s = take(KezTimeUnit_getString(u));
    EXPECT_EQ(s, std::string("\"") + names[i] + "\"");
    EXPECT_EQ(KezTimeUnit_makeFromString(s.c_str()), u);
    EXPECT_EQ(KezTimeUnit_getSeconds(u), seconds[i]);
  }
  // The dash is spelled as UTF-8 bytes. The last escape ends at the S only because S is not a hex
  // digit.
  EXPECT_EQ(take(KezTimeUnit_getSummary(KezTimeUnit_WeekSunday)), "Week (Sunday\xE2\x80\x93Saturday)");
  EXPECT_EQ(take(KezTimeUnit_getSummary(KezTimeUnit_HalfHour)), "Half Hour");
  // Values outside the enumeration are named as millennium but last 1 second, so the two fallbacks
  // do not agree with each other.
  EXPECT_EQ(take(KezTimeUnit_getSummary((KezTimeUnit)40)), "Millennium");
  EXPECT_EQ(take(KezTimeUnit_getString((KezTimeUnit)-3)), "\"millennium\"");
  EXPECT_EQ(KezTimeUnit_getSeconds((KezTimeUnit)40), 1);
  // Only an exact lower-case name in a JSON string is read. 13 is the number of second, yet as
  // text it falls back to millennium like the rest.
  const char *bad[] = {nullptr, "", "\"Second\"", "13", "[\"second\"]", "null"};
  for (const char *text : bad) EXPECT_EQ(KezTimeUnit_makeFromString(text), KezTimeUnit_Millennium);

  // Units are ordered by length, not by number: second is 13 and day is 8, but second is the
  // lesser. Sorting therefore reverses the ends of the list, whose positions count from 1.
  EXPECT_TRUE(KezTimeUnit_isLessThan(KezTimeUnit_Second, KezTimeUnit_Day));
  EXPECT_FALSE(KezTimeUnit_isLessThan(KezTimeUnit_Day, KezTimeUnit_Second));
  KezList_KezTimeUnit all = KezTimeUnit_getAllowedValues();
  KezRetain(all);
  ASSERT_EQ(KezListGetCount_KezTimeUnit(all), 14u);
  KezListSort_KezTimeUnit(all);
  EXPECT_EQ(KezListGetValue_KezTimeUnit(all, 1), KezTimeUnit_Second);
  EXPECT_EQ(KezListGetValue_KezTimeUnit(all, 14), KezTimeUnit_Millennium);
  KezRelease(all);
}

}  // namespace

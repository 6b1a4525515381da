// Integers, reals and booleans: readers, writers, equality, order and the numeric helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>

#include "KezBoolean.h"
#include "KezInteger.h"
#include "KezList_KezBoolean.h"
#include "KezList_KezInteger.h"
#include "KezList_KezReal.h"
#include "KezReal.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

namespace {

// Builds a list that is already retained, so the caller must release it once. An empty initializer
// gives an empty list, not a null one.
KezList_KezInteger integers(std::initializer_list<KezInteger> values) {
  KezList_KezInteger list = KezListCreate_KezInteger();
  for (KezInteger v : values) KezListAppendValue_KezInteger(list, v);
  KezList_KezInteger_retain(list);
  return list;
}

// The same for reals: the list comes back retained and the caller releases it. NaN and infinite
// items are stored like the others.
KezList_KezReal reals(std::initializer_list<KezReal> values) {
  KezList_KezReal list = KezListCreate_KezReal();
  for (KezReal v : values) KezListAppendValue_KezReal(list, v);
  KezList_KezReal_retain(list);
  return list;
}

TEST(KezInteger, ReadsEveryJsonKind) {
  // Fractions are cut toward zero, so 2.7 gives 2 and -9.99 gives -9. Quoted text counts up to the
  // first character that does not fit, so "12abc" gives 12. Values out of range stop at the
  // nearest end, infinities too, while NaN, booleans, arrays, objects and broken text all give 0.
  struct Case {
    const char *text;
    KezInteger expected;
  } cases[] = {
      {"", 0},
      {"null", 0},
      {"42", 42},
      {"-42", -42},
      {"2.7", 2},
      {"9.99", 9},
      {"-9.99", -9},
      {"\"0x10\"", 16},  // strtold reads hexadecimal text
      {"0x10", 0},       // an unquoted 0x10 is json-c's 0 followed by garbage
      {"\"12abc\"", 12},
      {"\"abc\"", 0},
      {"true", 0},
      {"[1]", 0},
      {"{}", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1e400", INT64_MAX},  // beyond the range: saturated
      {"-1e400", INT64_MIN},
      {"\"1e30\"", INT64_MAX},
      {"\"nan\"", 0},
      {"\"-inf\"", INT64_MIN},
      {"not json", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(KezInteger_makeFromString(c.text), c.expected) << c.text;
}

TEST(KezInteger, WritesDecimalText) {
  EXPECT_EQ(take(KezInteger_getString(-42)), "-42");
  EXPECT_EQ(take(KezInteger_getSummary(-42)), "-42");
  EXPECT_EQ(take(KezInteger_getString(INT64_MIN)), "-9223372036854775808");
  // The two ends of the range must survive the round trip. LLONG_MIN has no positive counterpart,
  // so reading the digits first and negating afterwards would overflow.
  for (KezInteger v : {0LL, 1LL, -1LL, LLONG_MAX, LLONG_MIN})
    EXPECT_EQ(KezInteger_makeFromString(take(KezInteger_getString(v)).c_str()), v);
}

TEST(KezInteger, Wrap) {
  // Both bounds belong to the range, so 0 to 9 has ten values: 10 becomes 0, and -25 becomes -25 +
  // 30 = 5. Bounds in reverse order mean the same range. The last row works in 128 bits:
  // (LLONG_MIN + 1) % 10 is -7, and 9 - 7 = 2.
  struct Case {
    KezInteger value, a, b, expected;
  } cases[] = {
      {-1, 0, 9, 9}, {10, 0, 9, 0}, {25, 0, 9, 5}, {-25, 0, 9, 5}, {5, 9, 0, 5}, {3, 0, 9, 3}, {7, 7, 7, 7},
      {LLONG_MAX, LLONG_MIN, LLONG_MAX, LLONG_MAX},  // the whole range: no overflow
      {LLONG_MIN, 0, 9, (KezInteger)(9 + ((__int128)LLONG_MIN + 1) % 10)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KezInteger_wrap(c.value, c.a, c.b), c.expected) << c.value << " " << c.a << " " << c.b;
}

TEST(KezInteger, RandomStaysInRange) {
  EXPECT_EQ(KezInteger_random(3, 3), 3);
  std::set<KezInteger> seen;
  for (int i = 0; i < 2000; ++i) {
    // The bounds are given high first on purpose; the result must still lie from 1 to 5, both
    // included.
    KezInteger r = KezInteger_random(5, 1);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 5);
    seen.insert(r);
  }
  // With 2000 draws the chance that one of the five values never turns up is negligible, so this
  // does not fail at random.
  EXPECT_EQ(seen.size(), 5u);
  // Spans beyond 32 bits reach values above 2^32 (a span cut to 32 bits would not).
  bool above = false;
  // About one draw in 256 from this range is at or below 2^32, so 64 draws that all stay there are
  // practically impossible.
  for (int i = 0; i < 64; ++i) {
    KezInteger r = KezInteger_random(0, 1LL << 40);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 1LL << 40);
    above |= r > (1LL << 32);
  }
  EXPECT_TRUE(above);
  (void)KezInteger_random(LLONG_MIN, LLONG_MAX);
}

TEST(KezInteger, SeededRandom) {
  unsigned short state[3];
  // The 48-bit seed is split into three 16-bit words, lowest first: 0x9ABC, 0x5678, 0x1234. This
  // is the layout jrand48 expects.
  KezInteger_setRandomState(state, 0x123456789ABCULL);
  EXPECT_EQ(state[0], 0x9ABC);
  EXPECT_EQ(state[1], 0x5678);
  EXPECT_EQ(state[2], 0x1234);

  // The draw is jrand48 with rejection above 2^31 - (2^31 mod n), so a seed fixes the sequence.
  unsigned short oracle[3];
  // Both states start from the same seed and must use up the same number of draws, rejected ones
  // included; otherwise they drift apart and later rounds of the loop fail.
  KezInteger_setRandomState(oracle, 7);
  KezInteger_setRandomState(state, 7);
  for (int i = 0; i < 100; ++i) {
    long r;
    // jrand48 returns signed 32-bit values, so negative ones are drawn again. 2^31 % 10 is 8, so
    // values from 2147483640 up are rejected too. That leaves 2147483640 values, a multiple of 10,
    // and each remainder is equally likely.
    do r = jrand48(oracle);
    while (r < 0 || r >= 2147483647L - (2147483648L % 10) + 1);
    ASSERT_EQ(KezInteger_randomWithState(state, 10, 19), 10 + r % 10);
  }
  // Ranges of more than 2^31 values finish and stay in range.
  for (int i = 0; i < 100; ++i) {
    // This range has 2^41 + 1 values, more than a single 31-bit draw can cover.
    KezInteger r = KezInteger_randomWithState(state, -(1LL << 40), 1LL << 40);
    ASSERT_GE(r, -(1LL << 40));
    ASSERT_LE(r, 1LL << 40);
  }
  (void)KezInteger_randomWithState(state, LLONG_MIN, LLONG_MAX);
  EXPECT_EQ(KezInteger_randomWithState(state, 4, 4), 4);
}

TEST(KezInteger, MinMaxAverageTolerance) {
  // Indexes count from 1 and name the first of equal items; 0 means there is no item. In {4, 2, 2}
  // the minimum 2 is at index 2 and the average is 8 / 3, cut to 2. The row with two LLONG_MAX
  // items has a sum beyond 64 bits, so its expected average is worked out in 128 bits.
  struct Case {
    std::initializer_list<KezInteger> items;
    KezInteger min;
    uint64_t minIndex;
    KezInteger max;
    uint64_t maxIndex;
    KezInteger average;
  } cases[] = {
      {{4, 2, 2}, 2, 2, 4, 1, 2},
      {{}, 0, 0, 0, 0, 0},
      {{LLONG_MAX}, LLONG_MAX, 1, LLONG_MAX, 1, LLONG_MAX},  // the index is written without a replacement
      {{LLONG_MIN, LLONG_MIN}, LLONG_MIN, 1, LLONG_MIN, 1, LLONG_MIN},
      {{LLONG_MAX, LLONG_MAX, 1}, 1, 3, LLONG_MAX, 1, (KezInteger)(((__int128)LLONG_MAX * 2 + 1) / 3)},
      {{-3, 0}, -3, 1, 0, 2, -1},  // truncated toward zero
  };
  for (const Case &c : cases) {
    KezList_KezInteger list = integers(c.items);
    // No case expects 99, so a call that forgets to write the index is caught. It is set again
    // before the maximum for the same reason.
    uint64_t index = 99;
    EXPECT_EQ(KezInteger_minList(list, &index), c.min);
    EXPECT_EQ(index, c.minIndex);
    index = 99;
    EXPECT_EQ(KezInteger_maxList(list, &index), c.max);
    EXPECT_EQ(index, c.maxIndex);
    EXPECT_EQ(KezInteger_average(list), c.average);
    KezList_KezInteger_release(list);
  }
  uint64_t index = 99;
  EXPECT_EQ(KezInteger_minList(nullptr, &index), 0);
  EXPECT_EQ(index, 0u);

  KezList_KezInteger wide = integers({LLONG_MIN, LLONG_MAX});
  // The true difference is 2^64 - 1. In wrapped 64-bit arithmetic it would come out as -1 and pass
  // as within a tolerance of 0.
  EXPECT_FALSE(KezInteger_areEqualListWithinTolerance(wide, 0));
  KezList_KezInteger_release(wide);
  KezList_KezInteger near = integers({1, 5});
  // The items 1 and 5 lie 4 apart, and a spread equal to the tolerance is still accepted.
  EXPECT_TRUE(KezInteger_areEqualListWithinTolerance(near, 4));
  EXPECT_FALSE(KezInteger_areEqualListWithinTolerance(near, 3));
  KezList_KezInteger_release(near);
  EXPECT_TRUE(KezInteger_areEqualListWithinTolerance(nullptr, 0));
}

TEST(KezInteger, HexDigits) {
  EXPECT_EQ(KezInteger_makeFromHexByte('0'), 0);
  EXPECT_EQ(KezInteger_makeFromHexByte('9'), 9);
  EXPECT_EQ(KezInteger_makeFromHexByte('a'), 10);
  EXPECT_EQ(KezInteger_makeFromHexByte('F'), 15);
  // A character that is no hexadecimal digit gives 0, just as '0' does, so the result alone cannot
  // tell the caller that the input was bad.
  EXPECT_EQ(KezInteger_makeFromHexByte('g'), 0);
  EXPECT_EQ(KezInteger_makeFromHexByte((char)0xFF), 0);  // a negative char indexes safely
  EXPECT_TRUE(KezInteger_isWithinRange(3, 3, 4));
  EXPECT_FALSE(KezInteger_isWithinRange(5, 3, 4));
}

TEST(KezReal, ReadsEveryJsonKind) {
  // Unlike the integer reader, this one keeps NaN and the infinities, and 1e400 becomes infinity
  // instead of stopping at a largest value. Booleans, arrays, objects and broken text still give
  // 0.
  struct Case {
    const char *text;
    double expected;  // NaN means NaN
  } cases[] = {
      {"", 0},        {"null", 0},       {"5", 5},           {"-2.5", -2.5},       {"\"3.5\"", 3.5},
      {"\"nan\"", NAN}, {"\"inf\"", INFINITY}, {"\"-inf\"", -INFINITY}, {"\"abc\"", 0}, {"true", 0},
      {"[1]", 0},     {"{}", 0},         {"NaN", NAN},       {"1e400", INFINITY},  {"nonsense", 0},
  };
  for (const Case &c : cases) {
    double v = KezReal_makeFromString(c.text);
    // NaN is not equal to itself, so EXPECT_EQ could never pass for it.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(v)) << c.text;
    else
      EXPECT_EQ(v, c.expected) << c.text;
  }
}

TEST(KezReal, WritesJsonAndSummary) {
  // JSON has no literal for NaN or infinity, so these are written as quoted words that the reader
  // takes back. The string form has 17 significant digits, enough to restore a double exactly; the
  // summary has 11, which turns 0.10000000000000001 back into 0.1.
  struct Case {
    double value;
    const char *string, *summary;
  } cases[] = {
      {NAN, "\"nan\"", "nan"},
      {INFINITY, "\"inf\"", "inf"},
      {-INFINITY, "\"-inf\"", "-inf"},
      {1.0, "1.0", "1"},
      {0.1, "0.10000000000000001", "0.1"},
      {1e20, "1e+20", "1e+20"},
      {1.0 / 3, "0.33333333333333331", "0.33333333333"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(take(KezReal_getString(c.value)), c.string);
    EXPECT_EQ(take(KezReal_getSummary(c.value)), c.summary);
  }
  EXPECT_TRUE(std::isnan(KezReal_makeFromString(take(KezReal_getString(NAN)).c_str())));
  for (double v : {0.0, -1.5, 1e-300, 1e300, 0.32, -(double)INFINITY})
    EXPECT_TRUE(KezReal_areEqual(KezReal_makeFromString(take(KezReal_getString(v)).c_str()), v)) << v;
}

TEST(KezReal, EqualityAndOrder) {
  // Equality allows a small difference but the order does not, so 1 and 1 + 1e-6 are equal and
  // also in order. Code must not take one as the opposite of the other. NaN is neither equal to
  // nor less than any value here, itself included.
  struct Case {
    double a, b;
    bool equal, less;
  } cases[] = {
      {1, 1 + 1e-6, true, true},      {1, 1 + 1e-4, false, true},     {INFINITY, INFINITY, true, false},
      {INFINITY, 1e300, false, false}, {NAN, NAN, false, false},       {NAN, 1, false, false},
      {-INFINITY, INFINITY, false, true}, {2, 1, false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KezReal_areEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(KezReal_isLessThan(c.a, c.b), c.less) << c.a << " " << c.b;
  }
  EXPECT_FALSE(KezReal_isWithinRange(NAN, 0, 1));
  EXPECT_TRUE(KezReal_isWithinRange(1, 0, 1));
}

TEST(KezReal, Wrap) {
  // Here the upper bound is outside the range, unlike in the integer version: 1 in 0 to 1 gives 0.
  // Values below are lifted by whole ranges, so -370 gives -370 + 720 = 350.
  EXPECT_EQ(KezReal_wrap(-0.5, 0, 1), 0.5);
  EXPECT_EQ(KezReal_wrap(1, 0, 1), 0);
  EXPECT_FALSE(std::signbit(KezReal_wrap(-1, 0, 1)));  // zero comes back positive
  EXPECT_DOUBLE_EQ(KezReal_wrap(370, 0, 360), 10);
  EXPECT_DOUBLE_EQ(KezReal_wrap(-370, 0, 360), 350);
  EXPECT_TRUE(std::isnan(KezReal_wrap(1, 2, 2)));  // an empty range has no values
}

TEST(KezReal, MinMaxAverage) {
  // NaN items are passed over but still count for the index, so in {NAN, 3, 1} the minimum 1 is at
  // index 3. If all items are NaN, the result is NaN with index 0; an empty list gives 0 and 0.
  struct Case {
    std::initializer_list<KezReal> items;
    double min;
    uint64_t minIndex;
    double max;
    uint64_t maxIndex;
  } cases[] = {
      {{4, 2, 2}, 2, 2, 4, 1},
      {{NAN, 3, 1}, 1, 3, 3, 2},
      {{}, 0, 0, 0, 0},
      {{INFINITY}, INFINITY, 1, INFINITY, 1},   // nothing beats the start value: the item itself
      {{NAN, -INFINITY}, -INFINITY, 2, -INFINITY, 2},
      {{NAN, NAN}, NAN, 0, NAN, 0},
  };
  for (const Case &c : cases) {
    KezList_KezReal list = reals(c.items);
    uint64_t index = 99;
    double v = KezReal_minList(list, &index);
    if (std::isnan(c.min))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_EQ(v, c.min);
    EXPECT_EQ(index, c.minIndex);
    index = 99;
    v = KezReal_maxList(list, &index);
    if (std::isnan(c.max))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_EQ(v, c.max);
    EXPECT_EQ(index, c.maxIndex);
    KezList_KezReal_release(list);
  }
  KezList_KezReal list = reals({1, 2, 6});
  EXPECT_EQ(KezReal_average(list), 3);
  // The spread of the list is 6 - 1 = 5, which the tolerance includes; 4.9 is just too small.
  EXPECT_TRUE(KezReal_areEqualListWithinTolerance(list, 5));
  EXPECT_FALSE(KezReal_areEqualListWithinTolerance(list, 4.9));
  KezList_KezReal_release(list);
  EXPECT_EQ(KezReal_average(nullptr), 0);
}

TEST(KezReal, RandomAndSnap) {
  for (int i = 0; i < 200; ++i) {
    double r = KezReal_random(-2, 3);
    ASSERT_GE(r, -2);
    ASSERT_LE(r, 3);
  }
  unsigned short a[3], b[3];
  // Reals draw from the same kind of state as integers, so the integer seeding function serves
  // both. Equal seeds must give equal sequences.
  KezInteger_setRandomState(a, 42);
  KezInteger_setRandomState(b, 42);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(KezReal_randomWithState(a, 0, 1), KezReal_randomWithState(b, 0, 1));

  // Zero is replaced by a tiny number that keeps its sign, so -0.0 turns into -1e-6. Other values,
  // NaN among them, pass through.
  EXPECT_EQ(KezReal_makeNonzero(0), 1e-6);
  EXPECT_EQ(KezReal_makeNonzero(-0.0), -1e-6);
  EXPECT_EQ(KezReal_makeNonzero(5), 5);
  EXPECT_TRUE(std::isnan(KezReal_makeNonzero(NAN)));
  // 0.74 / 0.5 is 1.48 steps, which rounds to 1 and gives 0.5. At 0.75 it is 1.5 steps, which
  // rounds to 2 and gives 1.0.
  EXPECT_DOUBLE_EQ(KezReal_snap(0.74, 0, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(KezReal_snap(0.75, 0, 0.5), 1.0);  // halfway goes away from zero
  EXPECT_DOUBLE_EQ(KezReal_snap(-0.75, 0, 0.5), -1.0);
  EXPECT_DOUBLE_EQ(KezReal_snap(1e300, 0, 1), 2147483647.0);  // saturated, not undefined
  // NaN has no nearest step, so the result is the second argument, 3.
  EXPECT_DOUBLE_EQ(KezReal_snap(NAN, 3, 1), 3);
}

TEST(KezBoolean, ReadsAndWrites) {
  // Quoted text is judged as a word: "No", "false", "f", "F", "n" and the empty text are false,
  // while "0" is true because it is text and not a number. Unquoted numbers are true unless zero.
  // Null, objects, arrays and broken text are false.
  struct Case {
    const char *text;
    KezBoolean expected;
  } cases[] = {
      {"\"No\"", 0},  {"\"false\"", 0}, {"\"f\"", 0}, {"\"F\"", 0},   {"\"n\"", 0},   {"\"yes\"", 1},
      {"\"0\"", 1},   {"\"true\"", 1},  {"\"\"", 0},  {"0.0", 0},     {"0.5", 1},     {"1", 1},
      {"true", 1},    {"false", 0},     {"null", 0},  {"{}", 0},      {"[1]", 0},     {"", 0},
      {"garbage", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(KezBoolean_makeFromString(c.text), c.expected) << c.text;
  EXPECT_EQ(take(KezBoolean_getString(1)), "true");
  EXPECT_EQ(take(KezBoolean_getString(0)), "false");
  EXPECT_EQ(take(KezBoolean_getSummary(5)), "True");
  EXPECT_EQ(take(KezBoolean_getSummary(0)), "False");
  EXPECT_FALSE(KezBoolean_areEqual(1, 2));  // the words differ
  EXPECT_TRUE(KezBoolean_isLessThan(0, 1));
  // 1 and 2 both stand for true, so neither comes first, although KezBoolean_areEqual tells them
  // apart.
  EXPECT_FALSE(KezBoolean_isLessThan(1, 2));
  EXPECT_FALSE(KezBoolean_isLessThan(1, 0));

  KezList_KezBoolean allowed = KezBoolean_getAllowedValues();
  KezList_KezBoolean_retain(allowed);
  EXPECT_EQ(take(KezList_KezBoolean_getString(allowed)), "[false,true]");
  KezList_KezBoolean_release(allowed);
}

}  // namespace

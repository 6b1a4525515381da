/*
 * Checks the text functions against tables of inputs and expected results, then feeds broken JSON
 * to the readers of several types. Positions and lengths are counted in UTF-16 units from 1, and
 * the tables concentrate on null, empty, invalid UTF-8 and out-of-range input. New texts carry no
 * reference of their own, so results are wrapped in Held or retained and released by hand, while
 * plain char buffers are freed. Many checks compare pointers rather than contents, to prove that
 * an unchanged subject is returned itself and not as a copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KezHeap.h"
#include "KezList_KezInteger.h"
#include "KezList_KezText.h"
#include "KezLogCapture.h"
#include "KezText.h"

namespace {

/// Holds a text for the length of a test and releases it afterwards.
struct Held {
  // Holds one reference from construction to destruction. Copying is deleted because a copy would
  // release that reference a second time. The text may be null, as results of failing calls are
  // wrapped too.
  KezText t;
  explicit Held(KezText text) : t(text) { KezRetain(t); }
  ~Held() { KezRelease(t); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  // Null becomes a visible marker, since building a std::string from a null pointer is undefined.
  // It also keeps null distinct from an empty text in comparisons.
  std::string str() const { return t ? t : "<NULL>"; }
};

// Takes ownership of a malloc'd buffer: the contents are copied before the buffer is freed, so
// callers can pass a call's result straight in.
std::string takeSummary(char *s) {
  std::string r = s ? s : "<NULL>";
  free(s);
  return r;
}

// Both spellings of é are canonically equivalent, yet differ in bytes and in length: 1 UTF-16 unit
// against 2. Tests use the pair to tell text equality from byte equality.
const char *kPrecomposedE = "\xC3\xA9";       // é
const char *kDecomposedE = "e\xCC\x81";       // e + combining acute
// Four UTF-8 bytes but two UTF-16 units, a surrogate pair, which exposes code that counts bytes or
// code points instead.
const char *kEmoji = "\xF0\x9F\x98\x80";      // U+1F600
const char *kFullwidthA = "\xEF\xBC\xA1";     // U+FF21

// Invalid UTF-8 has length 0 as a whole, even when part of it is readable. For the mixed case, a,
// the emoji and z give 1 + 2 + 1 = 4.
TEST(KezText, LengthCountsUtf16Units) {
  struct Case {
    const char *text;
    size_t length;
  } cases[] = {
      {nullptr, 0}, {"", 0}, {"hello", 5}, {kPrecomposedE, 1}, {kDecomposedE, 2}, {kEmoji, 2},
      {"a\xF0\x9F\x98\x80z", 4}, {"\xC3\x28", 0}, {"\xED\xA0\x80", 0} /* surrogate */, {"\xC0\xAF", 0} /* overlong */,
  };
  for (auto &c : cases) EXPECT_EQ(KezText_length(c.text), c.length) << (c.text ? c.text : "NULL");
  EXPECT_EQ(KezText_byteCount(kEmoji), 4u);
  EXPECT_EQ(KezText_byteCount(nullptr), 0u);
  EXPECT_TRUE(KezText_isEmpty(nullptr));
  EXPECT_TRUE(KezText_isEmpty(""));
  EXPECT_TRUE(KezText_isPopulated("x"));
}

TEST(KezText, Makers) {
  Held empty(KezText_make(nullptr));
  EXPECT_STREQ(empty.t, "");
  // The single reference is the one Held took.
  EXPECT_EQ(KezHeap_getReferenceCount(empty.t), 1);

  // The bytes after an early NUL are never read: the source here is 2 bytes long.
  char shortSource[2] = {'a', 0};
  Held bounded(KezText_makeWithMaxLength(shortSource, 100));
  EXPECT_STREQ(bounded.t, "a");
  Held cut(KezText_makeWithMaxLength("abcdef", 3));
  EXPECT_STREQ(cut.t, "abc");

  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it, so the data is refused. A sequence
  // merely cut off at the end of the data, as in the next two cases, is accepted with its bytes
  // kept.
  const unsigned char bad[] = {0xC3, 0x28};
  EXPECT_EQ(KezText_makeFromData(bad, 2), nullptr);
  const unsigned char truncated[] = {'a', 0xC3};
  Held t(KezText_makeFromData(truncated, 2));
  ASSERT_NE(t.t, nullptr);
  EXPECT_EQ(strlen(t.t), 2u);
  const unsigned char lone[] = {0xC3};
  Held l(KezText_makeFromData(lone, 1));
  ASSERT_NE(l.t, nullptr);
  EXPECT_EQ(strlen(l.t), 1u);
  EXPECT_EQ(KezText_makeFromData(nullptr, 3), nullptr);
  EXPECT_EQ(KezText_makeFromData(truncated, 0), nullptr);

  // A lone surrogate and a value just above the Unicode maximum 0x10FFFF are each replaced by a
  // question mark instead of failing the whole text.
  uint32_t points[] = {0x48, 0x1F600, 0xD800, 0x110000};
  Held u32(KezText_makeFromUtf32(points, 4));
  EXPECT_EQ(u32.str(), std::string("H") + kEmoji + "??");
  Held none(KezText_makeFromUtf32(points, 0));
  EXPECT_STREQ(none.t, "");

  // Byte 0x8E is é in Mac Roman and must come out as the two-byte UTF-8 form.
  Held roman(KezText_makeFromMacRoman("caf\x8E"));
  EXPECT_EQ(roman.str(), std::string("caf") + kPrecomposedE);
  EXPECT_EQ(KezText_makeFromMacRoman(nullptr), nullptr);

  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  uint16_t units[] = {'h', 0xD83D, 0xDE00};
  Held u16(KezText_makeFromUtf16(units, 3));
  EXPECT_EQ(u16.str(), std::string("h") + kEmoji);

  char *f = KezText_format("%s-%d-%.2f", "x", 42, 1.5);
  EXPECT_STREQ(f, "x-42-1.50");
  // The formatted result is an ordinary malloc'd buffer outside the reference-counted heap, so it
  // is freed and must not be released.
  EXPECT_FALSE(KezHeap_isRegistered(f));
  free(f);

  size_t count = 99;
  uint32_t *values = KezText_getUtf32Values("a\xF0\x9F\x98\x80", &count);
  // Stops the test on a wrong count, before the array is indexed.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0], 0x61u);
  EXPECT_EQ(values[1], 0x1F600u);
  free(values);
  EXPECT_EQ(KezText_getUtf32Values("", &count), nullptr);
  // The count still held 2 from the previous call, so this proves that empty input writes 0.
  EXPECT_EQ(count, 0u);
}

// The range start to start + length - 1 is clipped to the text. Start 0 with length 3 covers
// positions 0, 1 and 2, of which only 1 and 2 exist, giving "he". Start -5 with the largest length
// still reaches past the end and gives the whole text.
TEST(KezText, Substring) {
  struct Case {
    const char *text;
    int32_t start, length;
    const char *expected;
  } cases[] = {
      {"hello", 0, 3, "he"},
      {"hello", 4, 10, "lo"},
      {"hello", 6, 1, ""},
      {"hello", -1, 2, ""},
      {"hello", 1, 5, "hello"},
      {"hello", 2, 0, ""},
      {"hello", 2, -3, ""},
      // The sums of index and length must not overflow 32 bits.
      {"hello", 2, INT32_MAX, "ello"},
      {"hello", INT32_MIN, INT32_MAX, ""},
      {"hello", -5, INT32_MAX, "hello"},
      {"a\xF0\x9F\x98\x80z", 2, 2, kEmoji},
      {"\xC3\x28", 1, 1, ""},
      {nullptr, 1, 1, ""},
  };
  for (auto &c : cases) {
    Held r(KezText_substring(c.text, c.start, c.length));
    EXPECT_EQ(r.str(), c.expected) << (c.text ? c.text : "NULL") << " " << c.start << " " << c.length;
  }
}

// Removal clips its range like Substring does: start -3 with length 5 covers -3 to 1, so only the
// "h" goes. The smallest start plus the largest length ends at -2, before the text, and removes
// nothing.
TEST(KezText, RemoveAtAndInsert) {
  struct Case {
    const char *text;
    int64_t start, length;
    const char *expected;
  } cases[] = {
      {"hello", 2, 2, "hlo"},     {"hello", 0, 2, "ello"},       {"hello", 5, 10, "hell"},
      {"hello", 6, 1, "hello"},   {"hello", 1, 0, "hello"},      {"hello", -3, 5, "ello"},
      {"hello", 2, INT64_MAX, "h"}, {"hello", INT64_MIN, INT64_MAX, "hello"}, {nullptr, 1, 1, ""},
  };
  for (auto &c : cases) {
    Held r(KezText_removeAt(c.text, c.start, c.length));
    EXPECT_EQ(r.str(), c.expected) << c.start << " " << c.length;
  }

  Held base(KezText_make("abc"));
  Held add(KezText_make("XY"));
  // With nothing to insert, or nothing to insert into, the other argument itself comes back; the
  // comparison is of pointers.
  EXPECT_EQ(KezText_insert(base.t, 2, nullptr), base.t);
  EXPECT_EQ(KezText_insert(nullptr, 2, add.t), add.t);
  struct InsertCase {
    int64_t position;
    // Positions name the unit to insert before and are clamped: 4 is just past the end of "abc",
    // and larger values act like 4.
    const char *expected;
  } inserts[] = {{1, "XYabc"}, {-7, "XYabc"}, {2, "aXYbc"}, {3, "abXYc"}, {4, "abcXY"}, {INT64_MAX, "abcXY"}};
  for (auto &c : inserts) {
    Held r(KezText_insert(base.t, c.position, add.t));
    EXPECT_EQ(r.str(), c.expected) << c.position;
  }
}

TEST(KezText, AppendTrimTruncate) {
  // Null and invalid parts are skipped without failing the join.
  KezText parts[] = {"a", nullptr, "\xC3\x28", "b"};
  Held joined(KezText_append(parts, 4));
  EXPECT_STREQ(joined.t, "ab");
  EXPECT_EQ(KezText_append(parts, 0), nullptr);

  struct TrimCase {
    const char *text, *expected;
  } trims[] = {{"  a b \t\n", "a b"}, {"   ", ""}, {"x", "x"}, {"\v\fx\r", "x"}, {"", ""}};
  for (auto &c : trims) {
    Held r(KezText_trim(c.text));
    EXPECT_EQ(r.str(), c.expected);
  }
  EXPECT_EQ(KezText_trim(nullptr), nullptr);

  // The limit does not count the ellipsis. 1025 units cut to 1024 plus one for the ellipsis make
  // 1025 again, so the result can be as long as the input.
  std::string longText(1025, 'a');
  Held t1025(KezText_make(longText.c_str()));
  Held cut(KezText_truncateWithEllipsis(t1025.t, 1024, KezTextEllipsis_End));
  EXPECT_EQ(cut.str(), std::string(1024, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(KezText_length(cut.t), 1025u);
  Held t1024(KezText_make(std::string(1024, 'a').c_str()));
  // A text exactly at the limit is returned as the same pointer.
  EXPECT_EQ(KezText_truncateWithEllipsis(t1024.t, 1024, KezTextEllipsis_End), t1024.t);
  Held front(KezText_truncateWithEllipsis("abcdef", 2, KezTextEllipsis_Beginning));
  // The literal is split because "e" and "f" are hex digits and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(front.str(), "\xE2\x80\xA6" "ef");
  Held fromNull(KezText_truncateWithEllipsis(nullptr, 3, KezTextEllipsis_End));
  EXPECT_STREQ(fromNull.t, "");
}

// The flag decides whether empty parts are kept, including those at either end. An empty separator
// splits into single characters, and an empty text yields zero parts with a non-null array.
TEST(KezText, Split) {
  struct Case {
    const char *text, *separator;
    bool include;
    std::vector<std::string> parts;
  } cases[] = {
      {"a,b,", ",", true, {"a", "b", ""}},
      {"a,b,", ",", false, {"a", "b"}},
      {",a", ",", true, {"", "a"}},
      {",a", ",", false, {"a"}},
      {"abc", "", false, {"a", "b", "c"}},
      {"a--b", "--", true, {"a", "b"}},
      {"a,,b", ",", true, {"a", "", "b"}},
      {"", ",", true, {}},
      {"abc", "x", true, {"abc"}},
  };
  for (auto &c : cases) {
    size_t count = 999;
    KezText *parts = KezText_split(c.text, c.separator, c.include, &count);
    ASSERT_NE(parts, nullptr);
    std::vector<std::string> got;
    // The array and its parts are disposed of separately: retaining and then releasing a part
    // frees it, as it starts without a reference. The contents are copied first, because the part
    // is gone afterwards.
    for (size_t i = 0; i < count; ++i) {
      got.push_back(parts[i]);
      KezRetain(parts[i]);
      KezRelease(parts[i]);
    }
    free(parts);
    EXPECT_EQ(got, c.parts) << c.text << " by '" << c.separator << "'";
  }
  size_t untouched = 7;
  EXPECT_EQ(KezText_split(nullptr, ",", true, &untouched), nullptr);
  EXPECT_EQ(KezText_split("a", nullptr, true, &untouched), nullptr);
  EXPECT_EQ(KezText_split("\xC3\x28", ",", true, &untouched), nullptr);
  // Failing calls return null without writing the count, so callers cannot rely on it being reset
  // to 0.
  EXPECT_EQ(untouched, 7u);
}

// Matches are taken from the left without overlap: in "aaa" the first two letters become "b" and
// the last one stays, giving "ba". Matching respects whole accented letters, so a plain "e" is not
// found inside a decomposed é.
TEST(KezText, Replace) {
  struct Case {
    const char *subject, *find, *replacement, *expected;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aaa", "aa", "b", "ba"},
      {"hello", "x", "y", "hello"},
      // Canonically equivalent spellings match each other.
      {"caf\xC3\xA9!", "e\xCC\x81", "E", "cafE!"},
      {"cafe\xCC\x81", "\xC3\xA9", "E", "cafE"},
      // A letter does not match the start of an accented letter.
      {"cafe\xCC\x81", "e", "E", "cafe\xCC\x81"},
      {"a-b", "-", nullptr, "ab"},
  };
  for (auto &c : cases) {
    Held r(KezText_replace(c.subject, c.find, c.replacement));
    EXPECT_EQ(r.str(), c.expected) << c.subject;
  }
  // An empty search text gives the subject back instead of looping.
  Held empty(KezText_replace("abc", "", "x"));
  EXPECT_STREQ(empty.t, "abc");
  Held subject(KezText_make("abc"));
  // Unusable arguments give back the subject pointer. A null replacement is different: it deletes
  // the matches, while an invalid one leaves the subject alone.
  EXPECT_EQ(KezText_replace(subject.t, nullptr, "x"), subject.t);
  EXPECT_EQ(KezText_replace(subject.t, "\xC3\x28", "x"), subject.t);
  EXPECT_EQ(KezText_replace(subject.t, "b", "\xC3\x28"), subject.t);
  EXPECT_EQ(KezText_replace(nullptr, "b", "x"), nullptr);
}

// Word and sentence case also lower the remaining letters, so "ARE" becomes "are". Case changes
// can alter length, as ß turns into SS, so positions found in a converted copy do not fit the
// original. An unknown case value leaves the text as it is.
TEST(KezText, ChangeCase) {
  struct Case {
    const char *text;
    int textCase;
    const char *expected;
  } cases[] = {
      {"HeLLo World", KezText_LowerCase, "hello world"},
      {"hello world", KezText_UpperCase, "HELLO WORLD"},
      {"hELLO wORLD", KezText_WordCase, "Hello World"},
      {"hello. how ARE you? fine!", KezText_SentenceCase, "Hello. How are you? Fine!"},
      {"\xC3\x89T\xC3\x89", KezText_LowerCase, "\xC3\xA9t\xC3\xA9"},
      {"stra\xC3\x9F" "e", KezText_UpperCase, "STRASSE"},
      // "ß" grows to "SS" when upper-cased; the later sentence must still be found.
      {"stra\xC3\x9F" "e. zwei. drei", KezText_SentenceCase, "Stra\xC3\x9F" "e. Zwei. Drei"},
      {"\xC3\x9F\xC3\x9F\xC3\x9F. ab. cd", KezText_SentenceCase, "\xC3\x9F\xC3\x9F\xC3\x9F. Ab. Cd"},
      {"Abc", 7, "Abc"},
  };
  for (auto &c : cases) {
    Held r(KezText_changeCase(c.text, c.textCase));
    EXPECT_EQ(r.str(), c.expected) << c.text << " " << c.textCase;
  }
  EXPECT_EQ(KezText_changeCase(nullptr, KezText_UpperCase), nullptr);
}

// Results are positions from 1, and 0 means not found. The third argument is where the search
// starts, and the result still counts from the start of the text: searching from 3 finds the
// second "bc" at 5.
TEST(KezText, Search) {
  EXPECT_EQ(KezText_findFirstOccurrence("abc", "", 1), 1u);
  EXPECT_EQ(KezText_findFirstOccurrence("abc", nullptr, 1), 1u);
  EXPECT_EQ(KezText_findFirstOccurrence(nullptr, "a", 1), 0u);
  EXPECT_EQ(KezText_findFirstOccurrence("abcabc", "bc", 1), 2u);
  EXPECT_EQ(KezText_findFirstOccurrence("abcabc", "bc", 3), 5u);
  EXPECT_EQ(KezText_findFirstOccurrence("ab", "abc", 1), 0u);
  // Candidates have as many units as the search text, so equivalent spellings of different length
  // are not found here, unlike in Replace.
  EXPECT_EQ(KezText_findFirstOccurrence("x\xC3\xA9y", "e\xCC\x81", 1), 0u);  // window of 2 units is "éy"
  EXPECT_EQ(KezText_findFirstOccurrence("xe\xCC\x81y", "\xC3\xA9", 1), 0u);
  // Fullwidth and ordinary letters count as equal.
  EXPECT_EQ(KezText_findFirstOccurrence("xAy", kFullwidthA, 1), 2u);
  // An empty search text is found just past the end: 3 + 1 = 4, and for null 0 + 1 = 1.
  EXPECT_EQ(KezText_findLastOccurrence("abc", ""), 4u);
  EXPECT_EQ(KezText_findLastOccurrence(nullptr, ""), 1u);
  EXPECT_EQ(KezText_findLastOccurrence(nullptr, "a"), 0u);
  EXPECT_EQ(KezText_findLastOccurrence("abcabc", "bc"), 5u);
  EXPECT_EQ(KezText_findLastOccurrence("abcabc", "x"), 0u);
  // Null results mark unusable input or a search text longer than the subject. A usable search
  // without a match gives an empty list instead, as the table in ListsOfTexts shows.
  EXPECT_EQ(KezText_findOccurrences(nullptr, "a"), nullptr);
  EXPECT_EQ(KezText_findOccurrences("a", ""), nullptr);
  EXPECT_EQ(KezText_findOccurrences("a", "aa"), nullptr);
}

TEST(KezText, ListsOfTexts) {
  KezList_KezText parts = KezListCreate_KezText();
  KezRetain(parts);
  EXPECT_EQ(KezText_appendWithSeparator(parts, "-", true), nullptr);
  KezListAppendValue_KezText(parts, KezText_make(""));
  KezListAppendValue_KezText(parts, KezText_make("x"));
  KezListAppendValue_KezText(parts, KezText_make(""));
  Held without(KezText_appendWithSeparator(parts, "-", false));
  EXPECT_EQ(without.str(), "x");
  Held with(KezText_appendWithSeparator(parts, "-", true));
  // Two empty texts around "x" still get their separators when empties are included.
  EXPECT_EQ(with.str(), "-x-");
  KezListAppendValue_KezText(parts, nullptr);
  KezListAppendValue_KezText(parts, KezText_make("y"));
  Held withNull(KezText_appendWithSeparator(parts, ", ", true));
  // A null element counts as an empty text: it keeps its separators here and is dropped when
  // empties are skipped.
  EXPECT_EQ(withNull.str(), ", x, , , y");
  Held skipped(KezText_appendWithSeparator(parts, ", ", false));
  EXPECT_EQ(skipped.str(), "x, y");
  KezRelease(parts);
  KezList_KezText empties = KezListCreate_KezText();
  KezRetain(empties);
  KezListAppendValue_KezText(empties, KezText_make(""));
  // If skipping empties leaves nothing to join, the result is null, the same as for an empty list.
  EXPECT_EQ(KezText_appendWithSeparator(empties, "-", false), nullptr);
  KezRelease(empties);

  // Unlike in Replace, matches may overlap: "aa" occurs in "aaa" at 1 and 2. In the last case the
  // emoji fills units 2 and 3, so the second "x" is at 4.
  struct Case {
    const char *text, *substring;
    std::vector<long long> positions;
  } cases[] = {
      {"aaa", "aa", {1, 2}},
      {"abcabc", "bc", {2, 5}},
      {"abc", "x", {}},
      {"x\xF0\x9F\x98\x80x", "x", {1, 4}},
  };
  for (auto &c : cases) {
    KezList_KezInteger found = KezText_findOccurrences(c.text, c.substring);
    ASSERT_NE(found, nullptr) << c.text;
    KezRetain(found);
    std::vector<long long> got;
    // List indices run from 1 up to and including the count.
    for (uint64_t i = 1; i <= KezListGetCount_KezInteger(found); ++i) got.push_back(KezListGetValue_KezInteger(found, i));
    EXPECT_EQ(got, c.positions) << c.text;
    KezRelease(found);
  }
}

TEST(KezText, EqualityAndOrder) {
  EXPECT_TRUE(KezText_areEqual(kPrecomposedE, kDecomposedE));
  EXPECT_TRUE(KezText_areEqual("A", kFullwidthA));
  EXPECT_TRUE(KezText_areEqual(nullptr, nullptr));
  EXPECT_FALSE(KezText_areEqual("a", nullptr));
  EXPECT_FALSE(KezText_areEqual("a", "A"));
  // Same bytes at a different address. Invalid text equals only itself by pointer, so the copy
  // compares as unequal.
  std::string badCopy = "\xC3\x28";
  const char *bad = "\xC3\x28";
  EXPECT_TRUE(KezText_areEqual(bad, bad));
  EXPECT_FALSE(KezText_areEqual(bad, badCopy.c_str()));

  // Null sorts after other texts in this ordering, whereas the numeric ordering below puts it
  // first.
  EXPECT_FALSE(KezText_isLessThan(nullptr, "a"));
  EXPECT_TRUE(KezText_isLessThan("a", nullptr));
  EXPECT_FALSE(KezText_isLessThan(nullptr, nullptr));
  EXPECT_TRUE(KezText_isLessThan("a", "b"));
  EXPECT_FALSE(KezText_isLessThan("b", "a"));
  // Uppercase letters sort before lowercase ones here, so "B" precedes "a"; ignoring case reverses
  // the result.
  EXPECT_TRUE(KezText_isLessThan("B", "a"));
  EXPECT_FALSE(KezText_isLessThanCaseInsensitive("B", "a"));
  EXPECT_TRUE(KezText_isLessThanCaseInsensitive("a", "B"));
  // Neither spelling is less than the other, which keeps the ordering consistent with areEqual.
  EXPECT_FALSE(KezText_isLessThan(kPrecomposedE, kDecomposedE));
  EXPECT_FALSE(KezText_isLessThan(kDecomposedE, kPrecomposedE));
  EXPECT_FALSE(KezText_isLessThan(bad, "a"));
  EXPECT_FALSE(KezText_isLessThan("a", bad));

  // Digit runs compare by value, so 9 comes before 10; the plain ordering compares the characters
  // "9" and "1".
  EXPECT_TRUE(KezText_isLessThanNumeric("9", "10"));
  EXPECT_FALSE(KezText_isLessThan("9", "10"));
  EXPECT_TRUE(KezText_isLessThanNumeric(nullptr, "1"));
  EXPECT_FALSE(KezText_isLessThanNumeric("1", nullptr));
}

// The wildcard must cover the whole text, and its star also matches a leading dot. Regular
// expressions may match anywhere unless anchored. A null text behaves as an empty one, and an
// unknown comparison type never matches.
TEST(KezText, Compare) {
  auto cmp = [](KezTextComparisonType type, bool caseSensitive) { return KezTextComparison{type, caseSensitive}; };
  struct Case {
    const char *text;
    KezTextComparison comparison;
    const char *pattern;
    bool expected;
  } cases[] = {
      {"Hello", cmp(KezTextComparison_Equals, false), "hello", true},
      {"Hello", cmp(KezTextComparison_Equals, true), "hello", false},
      {"Hello world", cmp(KezTextComparison_Contains, true), "o w", true},
      {"Hello world", cmp(KezTextComparison_Contains, true), "O W", false},
      {"Hello world", cmp(KezTextComparison_Contains, false), "O W", true},
      {"Hello", cmp(KezTextComparison_BeginsWith, true), "He", true},
      {"Hello", cmp(KezTextComparison_BeginsWith, true), "", true},
      {"He", cmp(KezTextComparison_BeginsWith, true), "Hello", false},
      {"Hello", cmp(KezTextComparison_EndsWith, true), "llo", true},
      {"Hello", cmp(KezTextComparison_EndsWith, true), "He", false},
      {"a/b.png", cmp(KezTextComparison_MatchesWildcard, true), "*.png", true},
      {".hidden", cmp(KezTextComparison_MatchesWildcard, true), "*hidden", true},
      {"a.jpg", cmp(KezTextComparison_MatchesWildcard, true), "*.png", false},
      {"A.PNG", cmp(KezTextComparison_MatchesWildcard, false), "*.png", true},
      {"", cmp(KezTextComparison_MatchesWildcard, true), "", true},
      {"x", cmp(KezTextComparison_MatchesWildcard, true), "", false},
      {"abc123", cmp(KezTextComparison_MatchesRegEx, true), "[0-9]+$", true},
      {"abc", cmp(KezTextComparison_MatchesRegEx, true), "^b", false},
      {nullptr, cmp(KezTextComparison_MatchesRegEx, true), "", true},
      {"abc", cmp((KezTextComparisonType)9, true), "abc", false},
  };
  for (auto &c : cases)
    EXPECT_EQ(KezText_compare(c.text, c.comparison, c.pattern), c.expected)
        << (c.text ? c.text : "NULL") << " " << c.comparison.type << " " << c.pattern;

  // The unbalanced parenthesis cannot compile. The comparison must then be false and leave a log
  // message.
  KezLogCapture log;
  EXPECT_FALSE(KezText_compare("abc", cmp(KezTextComparison_MatchesRegEx, true), "("));
  EXPECT_TRUE(log.contains("Error compiling regular expression: "));
}

TEST(KezText, TypeOperations) {
  // Only "<" and "&" are escaped in this summary; ">" stays as it is.
  EXPECT_EQ(takeSummary(KezText_getSummary("a<b & c>d")), "<code>a&lt;b &amp; c>d</code>");
  EXPECT_EQ(takeSummary(KezText_getSummary("")), "<code>&#0;</code>");
  EXPECT_EQ(takeSummary(KezText_getSummary(nullptr)), "<code>&#0;</code>");
  std::string big(2000, 'x');
  // The summary is cut to 1024 characters plus an ellipsis.
  EXPECT_EQ(takeSummary(KezText_getSummary(big.c_str())), "<code>" + std::string(1024, 'x') + "\xE2\x80\xA6</code>");

  EXPECT_EQ(takeSummary(KezText_getString(nullptr)), "null");
  // The JSON form escapes the slash as well as the quote.
  EXPECT_EQ(takeSummary(KezText_getString("a/b\"c")), "\"a\\/b\\\"c\"");

  const char *roundTrips[] = {"", "plain", "a/b\"c\\d\n\t", kEmoji, kDecomposedE, "\x01"};
  for (const char *text : roundTrips) {
    char *s = KezText_getString(text);
    Held back(KezText_makeFromString(s));
    // Freed before the checks, so the text read back must not point into this buffer.
    free(s);
    EXPECT_TRUE(KezText_areEqual(back.t, text)) << text;
    // Equality alone would accept a recomposed é, so the bytes are compared as well.
    EXPECT_STREQ(back.t, text);
  }

  // Readers never fail: anything that is not a JSON string gives NULL.
  const char *notTexts[] = {nullptr, "", "null", "12", "[\"a\"]", "{\"a\":1}", "true", "nan", "\"unterminated",
                            "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["};
  for (const char *text : notTexts) EXPECT_EQ(KezText_makeFromString(text), nullptr) << (text ? text : "NULL");
  // Quoted but invalid UTF-8 is only required to have length 0; whether the reader returns null is
  // left open.
  Held invalid(KezText_makeFromString("\"\xC3\x28\""));
  EXPECT_EQ(KezText_length(invalid.t), 0u);

  Held t(KezText_make("x"));
  KezText_retain(t.t);
  EXPECT_EQ(KezHeap_getReferenceCount(t.t), 2);
  KezText_release(t.t);
  EXPECT_EQ(KezHeap_getReferenceCount(t.t), 1);
}

}  // namespace

// ---- Every reader of the text, date-time, time-unit, URL, UUID and font types against malformed
// texts: each gives its type's default for anything that is not of its JSON form, and never
// crashes, hangs or leaks.

#include "KezFont.h"
#include "KezTime.h"
#include "KezUrl.h"
#include "KezUuid.h"

namespace {

// Mixes broken JSON with valid JSON of unexpected types or values, so a reader's default cannot be
// assumed for each entry; the test parses every text to decide what to check.
std::vector<std::string> malformedTexts() {
  std::vector<std::string> texts = {
      "", "   ", "nul", "[", "]", "{\"a\":", "{\"a\" 1}", "\"open", "'single'", "1e999", "-1e999", "NaN", "nan",
      "-Infinity", "1e308", "99999999999999999999999999", "-0", "0x10", "\"\xFF\xFE\"", "\"\\ud800\"",
      "\"\\u0000abc\"", "[1e400,\"x\",null,{}]", "{\"fontName\":12,\"pointSize\":\"abc\",\"color\":{},\"alignment\":7}",
      "{\"fontName\":[\"x\"],\"underline\":\"maybe\",\"characterSpacing\":null}", "\xC3\x28", "true", "null",
  };
  // Extreme sizes: 100000 nested arrays, 50000 unclosed objects, a valid string of 1048576
  // characters and an array holding a 20000-digit number. They probe recursion, buffer growth and
  // number parsing.
  texts.push_back(std::string(100000, '[') + std::string(100000, ']'));
  texts.push_back(std::string(50000, '{'));
  texts.push_back("\"" + std::string(1 << 20, 'x') + "\"");
  texts.push_back("[" + std::string(20000, '1') + "]");
  return texts;
}

// A parse failure and a JSON null both come out as json_type_null. The type is read before
// json_object_put, which may free the object and accepts null.
json_type parsedType(const std::string &text) {
  json_object *o = json_tokener_parse(text.c_str());
  json_type t = o ? json_object_get_type(o) : json_type_null;
  json_object_put(o);
  return t;
}

// Each reader has one JSON type it accepts. For another type its default is asserted; for the
// accepted type the content may still be odd, so the reader mostly just has to return something
// the later calls can handle.
TEST(KezTypeReaders, MalformedTextsGiveDefaults) {
  for (const std::string &text : malformedTexts()) {
    const char *s = text.c_str();
    json_type type = parsedType(text);
    // Failure messages show 40 bytes at most, since some texts are a megabyte long.
    std::string label = text.substr(0, 40);

    Held t(KezText_makeFromString(s));
    if (type != json_type_string) {
      EXPECT_EQ(t.t, nullptr) << label;
    }
    // Also covers the null text, which the reader returns for most entries.
    char *summary = KezText_getSummary(t.t);
    free(summary);

    Held url(KezUrl_makeFromString(s));
    // The URL reader gives a text even on failure: its default is the empty text, not null.
    ASSERT_NE(url.t, nullptr) << label;
    if (type != json_type_string) {
      EXPECT_STREQ(url.t, "") << label;
    }

    // A UUID is read from a JSON array; its default is sixteen zero bytes.
    KezUuid uuid = KezUuid_makeFromString(s);
    if (type != json_type_array) {
      for (uint8_t b : uuid.bytes) EXPECT_EQ(b, 0) << label;
    }

    KezTimeUnit unit = KezTimeUnit_makeFromString(s);
    if (type != json_type_string) {
      // The default unit is Millennium, so a caller cannot tell a failed read from a stored
      // Millennium.
      EXPECT_EQ(unit, KezTimeUnit_Millennium) << label;
    }

    // No value is asserted; whatever time comes back must survive being summarised, written and
    // formatted.
    KezTime time = KezTime_makeFromString(s);
    free(KezTime_getSummary(time));
    free(KezTime_getString(time));
    KezText formatted = KezTime_formatWithLocale(time, 6, "en_US");
    // Retain followed by release disposes of the formatted text.
    KezRetain(formatted);
    KezRelease(formatted);

    KezFont font = KezFont_makeFromString(s);
    // The font is returned by value, but what it refers to is reference counted, so it is retained
    // before its fields are read.
    KezFont_retain(font);
    if (type != json_type_object) {
      EXPECT_EQ(font.fontName, nullptr) << label;
      EXPECT_EQ(font.pointSize, 0) << label;
    }
    free(KezFont_getSummary(font));
    free(KezFont_getString(font));
    KezFont_release(font);

    // Texts given to the text and URL functions directly.
    EXPECT_LE(KezText_length(s), text.size());
    Held normalized(KezUrl_normalize(s, KezUrlNormalize_AssumeHttp));
    EXPECT_NE(normalized.t, nullptr);
    // The count pointer may be null, and so may the result, which free accepts.
    free(KezText_getUtf32Values(s, nullptr));
    // Only the empty text is required to give NaN; for the others the call just has to return.
    EXPECT_TRUE(std::isnan(KezTime_makeFromRFC822(s)) || !text.empty());
  }
}

}  // namespace

// The list template, on instances with value items (integers, reals, colours), reference-counted
// items (texts) and enumerations.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "KezColor.h"
#include "KezHeap.h"
#include "KezList_KezColor.h"
#include "KezList_KezInteger.h"
#include "KezList_KezMouseButton.h"
#include "KezList_KezReal.h"
#include "KezList_KezText.h"
#include "KezText.h"
#include "KezTypeCommonTestSupport.h"

using typesA::take;

namespace {

// A retained list of integers, released at the end of the scope.
struct Integers {
  KezList_KezInteger list;
  // Retains the new list before filling it, so the wrapper holds its own reference until the
  // destructor gives it back.
  explicit Integers(std::vector<KezInteger> values) : list(KezListCreate_KezInteger()) {
    KezList_KezInteger_retain(list);
    for (KezInteger v : values) KezListAppendValue_KezInteger(list, v);
  }
  // Takes a list straight from a maker or reader. The retain here pairs with the release in the
  // destructor, so such results need no further cleanup in the tests.
  explicit Integers(KezList_KezInteger adopted) : list(adopted) { KezList_KezInteger_retain(list); }
  ~Integers() { KezList_KezInteger_release(list); }
  // Copies the items out for comparison with a plain vector. List indexes start at 1, so the loop
  // runs from 1 up to and including the count.
  std::vector<KezInteger> values() const {
    std::vector<KezInteger> v;
    for (uint64_t i = 1; i <= KezListGetCount_KezInteger(list); ++i) v.push_back(KezListGetValue_KezInteger(list, i));
    return v;
  }
};

using V = std::vector<KezInteger>;

TEST(KezList, IndexingClampsAndEmptyGivesTheDefault) {
  Integers l({10, 20, 30});
  // Index 0 clamps up to the first item, while 4 and UINT64_MAX clamp down to the third and last.
  EXPECT_EQ(KezListGetValue_KezInteger(l.list, 0), 10);
  EXPECT_EQ(KezListGetValue_KezInteger(l.list, 2), 20);
  EXPECT_EQ(KezListGetValue_KezInteger(l.list, 4), 30);
  EXPECT_EQ(KezListGetValue_KezInteger(l.list, UINT64_MAX), 30);
  EXPECT_EQ(KezListGetCount_KezInteger(nullptr), 0u);
  EXPECT_EQ(KezListGetData_KezInteger(nullptr), nullptr);

  // The default is the element reader's default, which for colours is opaque black.
  KezList_KezColor colors = KezListCreate_KezColor();
  KezList_KezColor_retain(colors);
  // The list is still empty here, so no index is valid and the default colour comes back.
  KezColor c = KezListGetValue_KezColor(colors, 1);
  EXPECT_EQ(c.a, 1);
  EXPECT_EQ(KezListGetData_KezColor(colors), nullptr);
  KezList_KezColor_release(colors);
}

// Each row runs one edit on a fresh list and compares all the items afterwards. The last argument
// of set chooses what happens past the end: true grows the list, so setting index 5 on {1, 2}
// fills slots 3 and 4 with 0, while false clamps, so index 9 overwrites the last item. Insert
// clamps its position, but remove ignores an index outside 1 to count.
TEST(KezList, Editing) {
  struct Case {
    const char *name;
    V before;
    // One signature for all rows. The lambdas capture nothing and reach the list only through this
    // argument.
    std::function<void(KezList_KezInteger)> edit;
    V after;
  } cases[] = {
      {"insert at 0 into empty", {}, [](auto l) { KezListInsertValue_KezInteger(l, 7, 0); }, {7}},
      {"insert at count+1 appends", {1, 2}, [](auto l) { KezListInsertValue_KezInteger(l, 7, 3); }, {1, 2, 7}},
      {"insert before item 2", {1, 2}, [](auto l) { KezListInsertValue_KezInteger(l, 7, 2); }, {1, 7, 2}},
      {"insert far past the end", {1}, [](auto l) { KezListInsertValue_KezInteger(l, 7, UINT64_MAX); }, {1, 7}},
      {"prepend", {1}, [](auto l) { KezListPrependValue_KezInteger(l, 0); }, {0, 1}},
      {"set grows with zeros", {1, 2}, [](auto l) { KezListSetValue_KezInteger(l, 5, 5, true); }, {1, 2, 0, 0, 5}},
      {"set grows an empty list", {}, [](auto l) { KezListSetValue_KezInteger(l, 5, 0, true); }, {5}},
      {"set clamps", {1, 2}, [](auto l) { KezListSetValue_KezInteger(l, 5, 9, false); }, {1, 5}},
      {"set index 0", {1, 2}, [](auto l) { KezListSetValue_KezInteger(l, 5, 0, true); }, {5, 2}},
      {"set on empty does nothing", {}, [](auto l) { KezListSetValue_KezInteger(l, 5, 1, false); }, {}},
      {"set far past the end fails cleanly", {1},
       [](auto l) { KezListSetValue_KezInteger(l, 5, UINT64_MAX, true); }, {1}},
      {"exchange clamps", {1, 2, 3}, [](auto l) { KezListExchangeValues_KezInteger(l, 0, 99); }, {3, 2, 1}},
      {"remove 0 is a no-op", {1, 2}, [](auto l) { KezListRemoveValue_KezInteger(l, 0); }, {1, 2}},
      {"remove count+1 is a no-op", {1, 2}, [](auto l) { KezListRemoveValue_KezInteger(l, 3); }, {1, 2}},
      {"remove middle", {1, 2, 3}, [](auto l) { KezListRemoveValue_KezInteger(l, 2); }, {1, 3}},
      {"remove first", {1, 2, 3}, [](auto l) { KezListRemoveFirstValue_KezInteger(l); }, {2, 3}},
      {"remove last", {1, 2, 3}, [](auto l) { KezListRemoveLastValue_KezInteger(l); }, {1, 2}},
      {"remove first of empty", {}, [](auto l) { KezListRemoveFirstValue_KezInteger(l); }, {}},
      {"remove all", {1, 2, 3}, [](auto l) { KezListRemoveAll_KezInteger(l); }, {}},
      {"reverse", {1, 2, 3}, [](auto l) { KezListReverse_KezInteger(l); }, {3, 2, 1}},
      {"shuffle with chaos 0", {1, 2, 3}, [](auto l) { KezListShuffle_KezInteger(l, 0); }, {1, 2, 3}},
      {"shuffle with NaN chaos", {1, 2, 3}, [](auto l) { KezListShuffle_KezInteger(l, NAN); }, {1, 2, 3}},
      {"sort", {3, 1, 2, 1}, [](auto l) { KezListSort_KezInteger(l); }, {1, 1, 2, 3}},
  };
  // A new list per row keeps one edit from affecting the next, and the name in the message tells
  // which row failed.
  for (const Case &c : cases) {
    Integers l(c.before);
    c.edit(l.list);
    EXPECT_EQ(l.values(), c.after) << c.name;
  }
  // NULL lists are accepted everywhere.
  KezListAppendValue_KezInteger(nullptr, 1);
  // These calls give nothing to compare, so they pass simply by returning without a crash.
  KezListSetValue_KezInteger(nullptr, 1, 1, true);
  KezListSort_KezInteger(nullptr);
  KezListShuffle_KezInteger(nullptr, 1);
  KezListRemoveValue_KezInteger(nullptr, 1);
}

TEST(KezList, ShuffleKeepsTheItems) {
  // The items 0 to 49 are distinct and already ascending, so sorting the shuffled copy must give
  // back exactly this vector. A lost or doubled item would show up as a difference.
  V items;
  for (int i = 0; i < 50; ++i) items.push_back(i);
  // Covers a partial shuffle, a full one and a chaos value above 1, which must not push an index
  // outside the list.
  for (double chaos : {0.25, 1.0, 7.0}) {
    Integers l(items);
    KezListShuffle_KezInteger(l.list, chaos);
    V shuffled = l.values();
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, items) << chaos;
  }
}

// A subset covers positions start to start + count - 1 and keeps those that exist. Start 0 with
// count 3 covers 0, 1 and 2, which leaves items 1 and 2; start 4 with count 10 leaves 4 and 5.
// When nothing is left the result is null, not an empty list. The INT64_MAX and INT64_MIN rows
// make sure that adding start and count does not overflow into a wrong range.
TEST(KezList, SubsetAndDuplicates) {
  struct Case {
    int64_t start, count;
    bool isNull;
    V items;
  } cases[] = {
      {0, 3, false, {1, 2}},   {4, 10, false, {4, 5}}, {2, 0, true, {}},
      {-5, 3, true, {}},       {1, INT64_MAX, false, {1, 2, 3, 4, 5}},
      {INT64_MAX, INT64_MAX, true, {}},  {INT64_MIN, INT64_MAX, true, {}},  {5, -1, true, {}},
  };
  Integers five({1, 2, 3, 4, 5});
  for (const Case &c : cases) {
    KezList_KezInteger subset = KezListSubset_KezInteger(five.list, c.start, c.count);
    EXPECT_EQ(subset == nullptr, c.isNull) << c.start << " " << c.count;
    // Only a real subset is wrapped, and the wrapper then retains and releases it.
    if (subset) {
      Integers s(subset);
      EXPECT_EQ(s.values(), c.items) << c.start << " " << c.count;
    }
  }
  // V{} selects the vector constructor, since bare braces could also stand for a null list
  // pointer.
  Integers empty(V{});
  EXPECT_EQ(KezListSubset_KezInteger(empty.list, 1, 1), nullptr);

  Integers dup({1, 2, 1, 3, 2});
  Integers unique(KezListRemoveDuplicates_KezInteger(dup.list));
  // The first occurrence of each value stays in its place, so the result follows the input order
  // and is not sorted by the function.
  EXPECT_EQ(unique.values(), (V{1, 2, 3}));
  // As with subsets, an empty input gives null.
  EXPECT_EQ(KezListRemoveDuplicates_KezInteger(empty.list), nullptr);

  // Reals are duplicates within their tolerance.
  KezList_KezReal reals = KezListCreate_KezReal();
  KezList_KezReal_retain(reals);
  for (double v : {1.0, 1.000001, 2.0}) KezListAppendValue_KezReal(reals, v);
  KezList_KezReal uniqueReals = KezListRemoveDuplicates_KezReal(reals);
  KezList_KezReal_retain(uniqueReals);
  // 1.0 and 1.000001 merge into one item and 2.0 remains.
  EXPECT_EQ(KezListGetCount_KezReal(uniqueReals), 2u);
  KezList_KezReal_release(uniqueReals);
  KezList_KezReal_release(reals);
}

// A plain less-than treats NaN as equivalent to every number, which is not a valid ordering for a
// sort. The test checks that sorting still ends, keeps the count and puts the NaNs last.
TEST(KezList, SortWithNaNFinishesAndOrdersTheNumbers) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(5);
  std::vector<double> values;
  // Every seventh value from index 0 is NaN, which makes 72 NaNs among 428 numbers, spread over
  // the whole input.
  for (int i = 0; i < 500; ++i) values.push_back(i % 7 == 0 ? NAN : (double)(random() % 100));
  KezList_KezReal list = KezListCreate_KezReal();
  KezList_KezReal_retain(list);
  for (double v : values) KezListAppendValue_KezReal(list, v);
  KezListSort_KezReal(list);
  ASSERT_EQ(KezListGetCount_KezReal(list), values.size());
  const double *data = KezListGetData_KezReal(list);
  // Marks the expected border in the sorted data: numbers before it, NaNs from it on.
  size_t numbers = std::count_if(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  EXPECT_TRUE(std::is_sorted(data, data + numbers));
  EXPECT_TRUE(std::all_of(data + numbers, data + values.size(), [](double v) { return std::isnan(v); }));
  KezList_KezReal_release(list);
}

TEST(KezList, ComparingLists) {
  // The lists are chosen so that length and content disagree: b has the larger second item, yet c
  // is longer.
  Integers a({1, 2}), b({1, 3}), c({1, 2, 0}), a2({1, 2});
  EXPECT_TRUE(KezList_KezInteger_areEqual(a.list, a2.list));
  EXPECT_FALSE(KezList_KezInteger_areEqual(a.list, b.list));
  EXPECT_FALSE(KezList_KezInteger_areEqual(a.list, nullptr));
  EXPECT_TRUE(KezList_KezInteger_areEqual(nullptr, nullptr));
  EXPECT_TRUE(KezList_KezInteger_isLessThan(a.list, b.list));
  EXPECT_FALSE(KezList_KezInteger_isLessThan(b.list, a.list));
  EXPECT_TRUE(KezList_KezInteger_isLessThan(b.list, c.list));  // fewer items first
  EXPECT_FALSE(KezList_KezInteger_isLessThan(a.list, a2.list));
  // Null sorts before a real list. Two nulls, like two equal lists, are not less than each other,
  // which keeps the order strict.
  EXPECT_TRUE(KezList_KezInteger_isLessThan(nullptr, a.list));
  EXPECT_FALSE(KezList_KezInteger_isLessThan(a.list, nullptr));
  EXPECT_FALSE(KezList_KezInteger_isLessThan(nullptr, nullptr));
}

TEST(KezList, JsonForms) {
  // Null survives a round trip through JSON as the word null. Empty or cut-off text also reads as
  // null.
  EXPECT_EQ(take(KezList_KezInteger_getString(nullptr)), "null");
  EXPECT_EQ(KezList_KezInteger_makeFromString("null"), nullptr);
  EXPECT_EQ(KezList_KezInteger_makeFromString(""), nullptr);
  EXPECT_EQ(KezList_KezInteger_makeFromString("[1,"), nullptr);

  // Valid JSON of the wrong kind differs from broken JSON: an object gives a list, but an empty
  // one.
  Integers fromObject(KezList_KezInteger_makeFromString("{\"a\":1}"));
  ASSERT_NE(fromObject.list, nullptr);
  EXPECT_EQ(KezListGetCount_KezInteger(fromObject.list), 0u);

  Integers read(KezList_KezInteger_makeFromString("[1, \"2\", 3.9, null]"));
  // Items are converted one by one: the text "2" becomes 2, 3.9 is cut to 3 and null becomes 0, so
  // no item is dropped.
  EXPECT_EQ(read.values(), (V{1, 2, 3, 0}));
  EXPECT_EQ(take(KezList_KezInteger_getString(read.list)), "[1,2,3,0]");
}

TEST(KezList, Summary) {
  EXPECT_EQ(take(KezList_KezInteger_getSummary(nullptr)), "Empty list");
  Integers one({5});
  EXPECT_EQ(take(KezList_KezInteger_getSummary(one.list)), "List containing 1 item: <ul><li>5</li></ul>");

  // 25 one-byte items: the first 20 and an ellipsis.
  Integers many(V(25, 7));
  std::string expected = "List containing 25 items: <ul>";
  // After 20 items one ellipsis entry stands for the other five, while the heading still gives the
  // full count of 25.
  for (int i = 0; i < 20; ++i) expected += "<li>7</li>";
  expected += "<li>…</li></ul>";
  EXPECT_EQ(take(KezList_KezInteger_getSummary(many.list)), expected);

  // Items of 300 bytes: the second crosses 400 bytes and is still shown.
  std::string big(300, 'x');
  KezList_KezText texts = KezListCreate_KezText();
  KezList_KezText_retain(texts);
  // Each item adds 300 bytes. After the first the total is below 400, so the second is shown and
  // brings it to 600; the third is replaced by the ellipsis.
  for (int i = 0; i < 3; ++i) KezListAppendValue_KezText(texts, KezText_make(big.c_str()));
  std::string summary = take(KezList_KezText_getSummary(texts));
  EXPECT_EQ(summary.rfind("List containing 3 items: <ul>", 0), 0u);
  size_t shown = 0;
  // The markup between items breaks up the run of x characters, so each shown item matches exactly
  // once even though the search moves on by one byte.
  for (size_t p = summary.find(big); p != std::string::npos; p = summary.find(big, p + 1)) ++shown;
  EXPECT_EQ(shown, 2u);
  EXPECT_NE(summary.find("<li>…</li></ul>"), std::string::npos);
  KezList_KezText_release(texts);

  // A blank item summary shows as a non-breaking space.
  KezList_KezMouseButton buttons = KezListCreate_KezMouseButton();
  KezList_KezMouseButton_retain(buttons);
  // The cast forces in a value whose summary is blank, which would otherwise leave an empty
  // bullet.
  KezListAppendValue_KezMouseButton(buttons, (KezMouseButton)9);
  EXPECT_EQ(take(KezList_KezMouseButton_getSummary(buttons)), "List containing 1 item: <ul><li>&nbsp;</li></ul>");
  KezList_KezMouseButton_release(buttons);
}

// Follows the reference count of one text through the list operations. The test holds one
// reference itself, and the rest must match the number of slots that hold the text.
TEST(KezList, HoldsOneReferencePerSlot) {
  KezText text = KezText_make("held");
  KezText_retain(text);
  KezList_KezText list = KezListCreateWithCount_KezText(3, text);
  KezList_KezText_retain(list);
  // One reference from the test and one for each of the three slots.
  EXPECT_EQ(KezHeap_getReferenceCount(text), 4);

  KezList_KezText copy = KezListCopy_KezText(list);
  KezList_KezText_retain(copy);
  // The copy retains its items again, one per slot: 4 + 3 = 7.
  EXPECT_EQ(KezHeap_getReferenceCount(text), 7);
  KezList_KezText_release(copy);
  EXPECT_EQ(KezHeap_getReferenceCount(text), 4);

  // The test does not retain this text, so the list becomes its only holder.
  KezText other = KezText_make("other");
  KezListSetValue_KezText(list, other, 2, false);
  // Replacing slot 2 gives back that slot's reference to the old text, from 4 to 3, and retains
  // the new one.
  EXPECT_EQ(KezHeap_getReferenceCount(text), 3);
  EXPECT_EQ(KezHeap_getReferenceCount(other), 1);
  KezListRemoveValue_KezText(list, 2);  // the list's only reference: freed
  EXPECT_FALSE(KezHeap_isRegistered(other));

  // Growing leaves unretained NULL slots, which release ignores.
  KezListSetValue_KezText(list, text, 5, true);
  // Two items were left after the removal, so setting index 5 creates empty slots 3 and 4 and puts
  // the text in slot 5. Only slot 5 adds a reference, from 3 to 4.
  EXPECT_EQ(KezListGetValue_KezText(list, 4), nullptr);
  EXPECT_EQ(KezHeap_getReferenceCount(text), 4);

  int visited = 0;
  // Returning false stops the walk. The second call returns false, so the later slots are not
  // visited.
  KezListForeach_KezText(list, [&](KezText) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);

  KezList_KezText_release(list);
  EXPECT_EQ(KezHeap_getReferenceCount(text), 1);
  KezText_release(text);
  // The text is freed by now; the pointer serves only as an address to look up.
  EXPECT_FALSE(KezHeap_isRegistered(text));
}

TEST(KezList, HugeCountsFailCleanly) {
  // A count this large cannot be allocated, since its size in bytes overflows 64 bits. The result
  // is still a usable empty list, not null.
  KezList_KezInteger list = KezListCreateWithCount_KezInteger(UINT64_MAX, 1);
  KezList_KezInteger_retain(list);
  EXPECT_EQ(KezListGetCount_KezInteger(list), 0u);
  KezList_KezInteger_release(list);
}

}  // namespace

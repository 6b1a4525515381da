// The drag event value: JSON in and out, summary, equality, order, and the reference it holds on
// its list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KezDragEvent.h"
#include "KezHeap.h"
#include "KezList_KezDragEvent.h"
#include "KezList_KezUrl.h"

namespace {

// Takes ownership of a heap string: the text is copied before the original is freed. A null
// becomes the word "(null)", because building a std::string from a null pointer is undefined, and
// a failed comparison then still prints something readable.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Looks at each byte of the reserved area, so one stray nonzero byte is enough to fail.
bool reservedIsZero(const KezDragEvent &e) {
  for (char c : e.reserved)
    if (c) return false;
  return true;
}

/// A drag event read from text, released when the test ends.
class Event {
 public:
  // One retain here pairs with the one release in the destructor, so an Event must not be copied:
  // the copy would release the list again without a retain of its own.
  explicit Event(const char *json) : value(KezDragEvent_makeFromString(json)) { KezDragEvent_retain(value); }
  ~Event() { KezDragEvent_release(value); }
  KezDragEvent value;
};

TEST(DragEvent, EmptyObjectReadsAsTheOriginWithoutAListAndWritesPositionOnly) {
  Event e("{}");
  EXPECT_EQ(e.value.position.x, 0);
  EXPECT_EQ(e.value.position.y, 0);
  EXPECT_EQ(e.value.urls, nullptr);
  EXPECT_TRUE(reservedIsZero(e.value));
  // The position is written even when it is the origin, while a missing list leaves out the "urls"
  // member instead of writing null.
  EXPECT_EQ(take(KezDragEvent_getString(e.value)), "{\"position\":{\"x\":0.0,\"y\":0.0}}");
}

TEST(DragEvent, MalformedInputGivesTheDefault) {
  // The cast is needed because every element of the braced list must have the same type, and a
  // bare nullptr would not deduce as const char *. JSON null under "urls" counts as no list,
  // unlike the number tested after the loop.
  for (const char *text : {(const char *)nullptr, "", "{", "not json", "5", "\"text\"", "[1, 2]", "null",
                           "{\"position\": null}", "{\"urls\": null}", "{\"other\": [1]}"}) {
    Event e(text);
    EXPECT_EQ(e.value.position.x, 0) << (text ? text : "NULL");
    EXPECT_EQ(e.value.position.y, 0) << (text ? text : "NULL");
    EXPECT_EQ(e.value.urls, nullptr) << (text ? text : "NULL");
    EXPECT_TRUE(reservedIsZero(e.value));
  }
  // A "urls" member that is no array still gives a list, an empty one.
  Event notArray("{\"urls\": 5}");
  ASSERT_NE(notArray.value.urls, nullptr);
  EXPECT_EQ(KezListGetCount_KezUrl(notArray.value.urls), 0u);
}

TEST(DragEvent, JsonRoundTripKeepsPositionAndUrlsInOrder) {
  Event e("{\"position\":{\"x\":0.5,\"y\":-0.25},\"urls\":[\"file:///tmp/b.txt\",\"file:///tmp/a.txt\"]}");
  EXPECT_FLOAT_EQ(e.value.position.x, 0.5f);
  EXPECT_FLOAT_EQ(e.value.position.y, -0.25f);
  ASSERT_EQ(KezListGetCount_KezUrl(e.value.urls), 2u);
  // List positions count from 1, so 1 and 2 are the first and last entries here. The URLs are
  // given in reverse alphabetical order, so a reader that sorted them would fail.
  EXPECT_STREQ(KezListGetValue_KezUrl(e.value.urls, 1), "file:///tmp/b.txt");
  EXPECT_STREQ(KezListGetValue_KezUrl(e.value.urls, 2), "file:///tmp/a.txt");
  const std::string text = take(KezDragEvent_getString(e.value));
  // The shared plain text form escapes slashes.
  EXPECT_EQ(text, R"({"position":{"x":0.5,"y":-0.25},"urls":["file:\/\/\/tmp\/b.txt","file:\/\/\/tmp\/a.txt"]})");
  // Reading the escaped text again shows that the escapes change only the written form, not the
  // value.
  Event back(text.c_str());
  EXPECT_TRUE(KezDragEvent_areEqual(e.value, back.value));
}

TEST(DragEvent, SummaryIsThePositionALineBreakAndTheListSummary) {
  Event e("{\"position\":{\"x\":0.5,\"y\":-0.25},\"urls\":[\"file:///tmp/a.txt\"]}");
  // The list part is taken from the list's own summary, so this test fixes only how the two parts
  // are joined. The search for the URL makes sure that part is not empty.
  const std::string list = take(KezList_KezUrl_getSummary(e.value.urls));
  EXPECT_NE(list.find("file:///tmp/a.txt"), std::string::npos);
  EXPECT_EQ(take(KezDragEvent_getSummary(e.value)), "0.5,-0.25<br>" + list);
  Event none("{}");
  EXPECT_EQ(take(KezDragEvent_getSummary(none.value)), "0,0<br>Empty list");
}

TEST(DragEvent, EqualityAndOrderComparePositionsThenLists) {
  const char *at = "{\"position\":{\"x\":0.1,\"y\":0.2},\"urls\":[\"file:///a\"]}";
  // Equality and order may both hold for one pair. Equality allows a small tolerance while order
  // compares exactly, so x = 0.1 and x = 0.1000001 are equal and yet the first is less. When x
  // ties, y decides, as with -1 against 0.5, and the lists matter only after the position.
  struct Case {
    const char *a, *b;
    bool equal, aLess, bLess;
  } cases[] = {
      {at, at, true, false, false},
      {at, "{\"position\":{\"x\":0.1000001,\"y\":0.2},\"urls\":[\"file:///a\"]}", true, true, false},
      {"{\"position\":{\"x\":0.1,\"y\":0.2},\"urls\":[\"file:///a\"]}",
       "{\"position\":{\"x\":0.1,\"y\":0.2},\"urls\":[\"file:///b\"]}", false, true, false},
      {"{\"position\":{\"x\":0.1,\"y\":0.2}}", at, false, true, false},  // no list orders first
      {"{\"position\":{\"x\":0.1,\"y\":0.2},\"urls\":[\"file:///z\"]}",
       "{\"position\":{\"x\":0.2,\"y\":0.2},\"urls\":[\"file:///a\"]}", false, true, false},  // position first
      {"{\"position\":{\"x\":0.1,\"y\":-1}}", "{\"position\":{\"x\":0.1,\"y\":0.5}}", false, true, false},
      {"{}", "{}", true, false, false},
  };
  for (const Case &c : cases) {
    // Both events live for one pass of the loop, so their lists are released before the next case
    // is read.
    Event a(c.a), b(c.b);
    EXPECT_EQ(KezDragEvent_areEqual(a.value, b.value), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(KezDragEvent_isLessThan(a.value, b.value), c.aLess) << c.a << " < " << c.b;
    EXPECT_EQ(KezDragEvent_isLessThan(b.value, a.value), c.bLess) << c.b << " < " << c.a;
  }
}

TEST(DragEvent, MakeStoresTheListWithoutRetainingAndRetainReleaseCountIt) {
  KezList_KezUrl urls = KezListCreate_KezUrl();
  KezListAppendValue_KezUrl(urls, KezUrl_makeFromString("\"file:///tmp/x\""));
  KezDragEvent e = KezDragEvent_make(KezPoint2d_make(1, 2), urls);
  EXPECT_EQ(e.urls, urls);
  EXPECT_TRUE(reservedIsZero(e));
  // Making the event leaves the count at 0, so a caller who wants to keep the list must retain the
  // event, which raises it to 1.
  EXPECT_EQ(KezHeap_getReferenceCount(urls), 0);
  KezDragEvent_retain(e);
  EXPECT_EQ(KezHeap_getReferenceCount(urls), 1);
  KezDragEvent copy = e;  // a plain value: copies share the list
  KezDragEvent_retain(copy);
  EXPECT_EQ(KezHeap_getReferenceCount(urls), 2);
  KezDragEvent_release(copy);
  KezDragEvent_release(e);
  // Two retains were matched by two releases, so the list is gone. Asking whether it is registered
  // avoids reading the count of freed memory.
  EXPECT_FALSE(KezHeap_isRegistered(urls));
  // Without a list there is nothing to count.
  KezDragEvent none = KezDragEvent_make(KezPoint2d_make(0, 0), nullptr);
  KezDragEvent_retain(none);
  KezDragEvent_release(none);
}

TEST(DragEvent, ListsOfEventsHoldTheirEventsLists) {
  KezList_KezDragEvent events = KezListCreate_KezDragEvent();
  KezRetain(events);
  KezDragEvent e = KezDragEvent_makeFromString("{\"urls\":[\"file:///a\"]}");
  KezListAppendValue_KezDragEvent(events, e);
  // e itself is never retained here, so this single reference comes from the append. Use e only
  // while events is alive.
  EXPECT_EQ(KezHeap_getReferenceCount(e.urls), 1);
  EXPECT_EQ(take(KezList_KezDragEvent_getString(events)),
            R"([{"position":{"x":0.0,"y":0.0},"urls":["file:\/\/\/a"]}])");
  KezRelease(events);
}

}  // namespace

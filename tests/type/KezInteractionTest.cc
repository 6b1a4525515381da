/*
 * Checks a pointer interaction value: how timed positions and button states become presses,
 * clicks, moves and drags, how the value is read from and written to JSON, and how two of them
 * compare. Each test starts from a value parsed from JSON text, often just "{}", which gives the
 * defaults. The update tests feed that value to KezInteraction_updateAtTime with made-up times, so
 * click and drag timing is tested without waiting. An update builds on what earlier ones left in
 * the same value, so the steps of a sequence must run in order on one interaction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "KezInteraction.h"
#include "KezList_KezInteraction.h"

namespace {

// Copies a C string and frees it, so the pointer must not be used afterwards. A null pointer
// becomes "(null)", which makes a comparison fail with a readable message instead of crashing.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

KezInteraction fromText(const char *json) { return KezInteraction_makeFromString(json); }

// ---- The update state machine: one table of update sequences on a fake clock.

struct Step {
  // Seconds on the fake clock; just the distances between the steps of a sequence matter.
  double time;
  float x, y;
  bool pressed;
  // expected after the step
  bool changed;
  KezInteractionType type;
  long long clickCount;
};

// The steps are applied to one interaction, so each expected result depends on the steps before
// it.
struct Sequence {
  const char *name;
  std::vector<Step> steps;
};

// The values are cast from plain numbers, so the tests also fix the numbering of the enum:
// reordering its members would break them.
constexpr KezInteractionType None = (KezInteractionType)0, Move = (KezInteractionType)1,
                             Press = (KezInteractionType)2, Release = (KezInteractionType)3,
                             Click = (KezInteractionType)4, DragStart = (KezInteractionType)5,
                             Drag = (KezInteractionType)6, DragFinish = (KezInteractionType)7;

// A release 0.1 s after the press is a click, after 0.3 s a plain release. A second press counts
// as 2 when it comes 0.3 s after the first, and starts again at 1 after 0.6 s. While pressed,
// going 0.05 away within 0.1 s is a move and 0.1 away starts a drag; once held for 0.3 s, even
// 0.002 does. Moves and drags set the click count to 0, but holding still leaves it at 1.
const Sequence sequences[] = {
    {"first press counts one", {{10, 0, 0, true, true, Press, 1}}},
    {"quick release is a click", {{10, 0, 0, true, true, Press, 1}, {10.1, 0, 0, false, true, Click, 1}}},
    {"slow release is a release", {{10, 0, 0, true, true, Press, 1}, {10.3, 0, 0, false, true, Release, 1}}},
    {"presses 0.3 s apart make a double click",
     {{10, 0, 0, true, true, Press, 1},
      {10.1, 0, 0, false, true, Click, 1},
      {10.3, 0, 0, true, true, Press, 2},
      {10.4, 0, 0, false, true, Click, 2}}},
    {"presses 0.6 s apart start over",
     {{10, 0, 0, true, true, Press, 1},
      {10.1, 0, 0, false, true, Click, 1},
      {10.6, 0, 0, true, true, Press, 1},
      {10.7, 0, 0, false, true, Click, 1}}},
    {"small quick motion moves, larger motion drags",
     {{10, 0, 0, true, true, Press, 1},
      {10.1, 0.05f, 0, true, true, Move, 0},
      {10.15f, 0.1f, 0, true, true, DragStart, 0},
      {10.16f, 0.1f, 0, true, true, Drag, 0},  // no motion: still a drag
      {10.17f, 0.2f, 0, true, true, Drag, 0},
      {10.18f, 0.2f, 0, false, true, DragFinish, 0},
      {11, 0.2f, 0, true, true, Press, 1}}},
    {"after holding, a tiny motion drags",
     {{10, 0, 0, true, true, Press, 1}, {10.3, 0.002f, 0, true, true, DragStart, 0}}},
    {"held still is no drag", {{10, 0, 0, true, true, Press, 1}, {10.5, 0, 0, true, false, None, 1}}},
    {"nothing new changes nothing", {{1, 0, 0, false, false, None, 0}}},
    {"motion while up is a move", {{1, 0.5f, 0.25f, false, true, Move, 0}}},
    {"release at a new place keeps the click count",
     {{10, 0, 0, true, true, Press, 1}, {10.1, 0.01f, 0, false, true, Click, 1}}},
};

TEST(KezInteraction, UpdateSequences) {
  for (const Sequence &s : sequences) {
    SCOPED_TRACE(s.name);
    // A fresh interaction for each sequence, so that no click count or press time carries over
    // from the one before.
    KezInteraction i = fromText("{}");
    for (size_t n = 0; n < s.steps.size(); ++n) {
      const Step &step = s.steps[n];
      SCOPED_TRACE("step " + std::to_string(n + 1));
      KezPoint2d p = KezPoint2d_make(step.x, step.y);
      EXPECT_EQ(KezInteraction_updateAtTime(p, step.pressed, &i, step.time), step.changed);
      EXPECT_EQ(i.type, step.type);
      EXPECT_EQ(i.clickCount, step.clickCount);
      EXPECT_EQ(i.isPressed, step.pressed);
      EXPECT_FLOAT_EQ(i.position.x, step.x);
      EXPECT_FLOAT_EQ(i.position.y, step.y);
    }
  }
}

TEST(KezInteraction, PressRecordsOriginAndTime) {
  KezInteraction i = fromText("{}");
  // -1 stands for no press so far; the first press replaces it with its own time.
  EXPECT_EQ(i.timestamp, -1);
  EXPECT_EQ(i.clickCount, 0);
  KezInteraction_updateAtTime(KezPoint2d_make(0.5f, -0.25f), true, &i, 42);
  EXPECT_EQ(i.timestamp, 42);
  EXPECT_FLOAT_EQ(i.origin.x, 0.5f);
  EXPECT_FLOAT_EQ(i.origin.y, -0.25f);
  // A move while pressed leaves the origin where the press began.
  KezInteraction_updateAtTime(KezPoint2d_make(0.52f, -0.25f), true, &i, 42.05);
  EXPECT_EQ(i.type, Move);
  EXPECT_FLOAT_EQ(i.origin.x, 0.5f);
  // Without an interaction to update there is nothing to change, so the answer is false.
  EXPECT_FALSE(KezInteraction_updateAtTime(i.position, true, nullptr, 43));
}

TEST(KezInteraction, UpdateUsesTheLogClock) {
  KezInteraction i = fromText("{}");
  EXPECT_TRUE(KezInteraction_update(KezPoint2d_make(0, 0), true, &i));
  // The real time is unknown here, but any value from 0 up shows that the default of -1 was
  // replaced.
  EXPECT_GE(i.timestamp, 0);
  // Half a second lies between the 0.3 s and 0.6 s gaps that the update sequences use for a double
  // click and for two single ones.
  EXPECT_EQ(KezMouseUtility_getDoubleClickInterval(), 0.5);
}

// ---- JSON, text and summary.

TEST(KezInteraction, JsonDefaults) {
  // Text that is broken, empty or of the wrong JSON kind gives the same defaults as an empty
  // object, so a caller cannot tell a failed read from "{}".
  for (const char *text : {"{}", "", "not json", "[1, 2]", "null", "42"}) {
    SCOPED_TRACE(text);
    KezInteraction i = fromText(text);
    EXPECT_FLOAT_EQ(i.position.x, 0);
    EXPECT_FALSE(i.isPressed);
    EXPECT_EQ(i.type, None);
    EXPECT_EQ(i.timestamp, -1);
    EXPECT_EQ(i.clickCount, 0);
  }
  // Each default interaction gets its own random uuid.
  KezInteraction a = fromText("{}"), b = fromText("{}");
  EXPECT_NE(memcmp(a.uuid.bytes, b.uuid.bytes, 16), 0);
}

TEST(KezInteraction, JsonRoundTripAndSummary) {
  // The fractions are sums of powers of two, such as 0.25 and 0.125, so float fields hold them
  // exactly and the round trip loses nothing.
  const char *text =
      "{\"uuid\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],\"position\":{\"x\":0.25,\"y\":-0.5},"
      "\"isPressed\":true,\"type\":\"press\",\"origin\":{\"x\":0.125,\"y\":0.0},\"timestamp\":3.5,\"clickCount\":2}";
  KezInteraction i = fromText(text);
  EXPECT_EQ(i.uuid.bytes[0], 1);
  EXPECT_EQ(i.uuid.bytes[15], 16);
  EXPECT_FLOAT_EQ(i.position.y, -0.5f);
  EXPECT_TRUE(i.isPressed);
  EXPECT_EQ(i.type, Press);
  EXPECT_FLOAT_EQ(i.origin.x, 0.125f);
  EXPECT_EQ(i.timestamp, 3.5);
  EXPECT_EQ(i.clickCount, 2);

  KezInteraction back = fromText(take(KezInteraction_getString(i)).c_str());
  EXPECT_TRUE(KezInteraction_areEqual(i, back));
  // KezInteraction_areEqual does not look at the uuid or the click count, so these two are
  // compared on their own.
  EXPECT_EQ(memcmp(i.uuid.bytes, back.uuid.bytes, 16), 0);
  EXPECT_EQ(back.clickCount, 2);

  // The members are written in the order of the fields.
  std::string written = take(KezInteraction_getString(i));
  std::vector<size_t> at;
  for (const char *key : {"\"uuid\"", "\"position\"", "\"isPressed\"", "\"type\"", "\"origin\"", "\"timestamp\"",
                          "\"clickCount\""})
    at.push_back(written.find(key));
  for (size_t k = 0; k < at.size(); ++k) {
    // This has to come before the order check: npos is the largest size_t, so a missing last key
    // would otherwise pass as coming after the others.
    ASSERT_NE(at[k], std::string::npos) << written;
    if (k) {
      EXPECT_LT(at[k - 1], at[k]) << written;
    }
  }

  // The summary shows coordinates with two decimals and leaves out the uuid, the origin and the
  // timestamp.
  EXPECT_EQ(take(KezInteraction_getSummary(i)),
            "<div>Type: Press</div><div>Position: 0.25, -0.50</div><div>Is Pressed: Yes</div>"
            "<div>Click Count: 2</div>");
  EXPECT_EQ(take(KezInteraction_getSummary(fromText("{}"))),
            "<div>Type: None</div><div>Position: 0.00, 0.00</div><div>Is Pressed: No</div>"
            "<div>Click Count: 0</div>");
}

// ---- Equality and order.

TEST(KezInteraction, EqualityIgnoresUuidAndClickCount) {
  // Positions may be given as [x, y] arrays as well as objects. The two values have click counts 1
  // and 3 and different random uuids, and still neither sorts before the other.
  KezInteraction a = fromText("{\"position\":[0.5,0.5],\"timestamp\":2,\"clickCount\":1}");
  KezInteraction b = fromText("{\"position\":[0.5,0.5],\"timestamp\":2,\"clickCount\":3}");
  EXPECT_TRUE(KezInteraction_areEqual(a, b));
  EXPECT_FALSE(KezInteraction_isLessThan(a, b));
  EXPECT_FALSE(KezInteraction_isLessThan(b, a));

  // Each text differs from `a` in one compared field: position, pressed state, type, origin or
  // timestamp. The click count differs too, but does not matter.
  struct {
    const char *other;
  } differing[] = {
      {"{\"position\":[0.6,0.5],\"timestamp\":2}"}, {"{\"position\":[0.5,0.5],\"timestamp\":2,\"isPressed\":true}"},
      {"{\"position\":[0.5,0.5],\"timestamp\":2,\"type\":\"drag\"}"},
      {"{\"position\":[0.5,0.5],\"timestamp\":2,\"origin\":[1,0]}"}, {"{\"position\":[0.5,0.5],\"timestamp\":3}"},
  };
  for (auto &d : differing) {
    SCOPED_TRACE(d.other);
    KezInteraction c = fromText(d.other);
    EXPECT_FALSE(KezInteraction_areEqual(a, c));
    // Exactly one direction must hold. If neither did, sorting would treat two unequal
    // interactions as the same.
    EXPECT_NE(KezInteraction_isLessThan(a, c), KezInteraction_isLessThan(c, a));
  }
}

TEST(KezInteraction, OrderIsStrictWithNaN) {
  KezInteraction n = fromText("{}");
  n.position.x = NAN;
  KezInteraction z = fromText("{}");
  EXPECT_FALSE(KezInteraction_isLessThan(n, n));
  // NaN sorts after numbers. With the plain < operator it would be neither before nor after any
  // number, which breaks the consistent order that sorting relies on.
  EXPECT_TRUE(KezInteraction_isLessThan(z, n));
  EXPECT_FALSE(KezInteraction_isLessThan(n, z));

  // Sorting a list that holds NaN positions stays within the list.
  KezList_KezInteraction list = KezListCreate_KezInteraction();
  KezList_KezInteraction_retain(list);
  for (int k = 0; k < 40; ++k) {
    KezInteraction v = fromText("{}");
    // Every third item is NaN, 14 of the 40, and the others repeat the values 0 to 6, so the sort
    // meets NaN and duplicates together.
    v.position.x = (k % 3 == 0) ? NAN : (float)(k % 7);
    KezListAppendValue_KezInteraction(list, v);
  }
  KezListSort_KezInteraction(list);
  EXPECT_EQ(KezListGetCount_KezInteraction(list), 40u);
  // List positions start at 1, so the pairs run from 1 and 2 up to 39 and 40. The check is "not
  // less" because equal neighbours are allowed.
  for (uint64_t k = 1; k < 40; ++k)
    EXPECT_FALSE(KezInteraction_isLessThan(KezListGetValue_KezInteraction(list, k + 1),
                                           KezListGetValue_KezInteraction(list, k)));
  KezList_KezInteraction_release(list);
}

}  // namespace

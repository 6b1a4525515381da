/*
 * Checks how a screen rule is read from JSON, described, compared, reference-counted and resolved
 * to a real display. Tests get a screen either by parsing JSON through a small owning wrapper or
 * by filling the struct by hand, and in both cases the name starts without a reference, so a
 * retain must come before the matching release. The resolving tests swap the system's screen
 * module for fake callbacks with fixed IDs, so the result's ID tells which callback or list entry
 * answered. That provider is global state, installed before each of those tests and removed after
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KezHeap.h"
#include "KezList_KezScreen.h"
#include "KezScreen.h"

namespace {

// Copies the C string and frees it, so a getter's result can be compared in one expression. A null
// pointer turns into the text "(null)", which makes the comparison fail readably instead of
// constructing a string from null.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Reads a screen and frees its name when the test is done with it.
struct ReadScreen {
  // The retain in the constructor gives the freshly parsed name its first reference, and the
  // destructor drops it. A plain struct copy of s shares that name without counting it, so such a
  // copy must not outlive this object.
  KezScreen s;
  explicit ReadScreen(const char *json) : s(KezScreen_makeFromString(json)) { KezScreen_retain(s); }
  ~ReadScreen() { KezScreen_release(s); }
};

// Builds a screen as the screen module would report it. The name is a new text without a
// reference: the caller must retain the screen or append it to a list that does so. A null name
// stays null, for a display that reports none.
KezScreen realizedScreen(KezInteger id, const char *name, KezInteger width, KezInteger height, KezInteger dpi) {
  KezScreen s;
  memset(&s, 0, sizeof s);
  s.type = KezScreenType_MatchId;
  s.id = id;
  s.glDisplayMask = 1;
  s.name = name ? KezText_make(name) : nullptr;
  s.isRealized = true;
  s.topLeft = KezPoint2d_make(0, 0);
  s.width = width;
  s.height = height;
  s.dpiHorizontal = s.dpiVertical = dpi;
  return s;
}

// ---- JSON and summaries.

struct JsonCase {
  // One row: the input, the fields expected after reading, then the JSON and the summary expected
  // from them. A null name and an empty one are different expectations, because EXPECT_STREQ does
  // not treat them as equal.
  const char *json;
  KezScreenType type;
  long long id;
  const char *name;
  const char *written;
  const char *summary;
};

// Reading never fails outright: an unknown type, a type in the wrong case or a type that isn't
// text falls back to the active screen. An ID is kept for a secondary screen (4 here) but is
// written back only for match-id, so the round trip drops it.
const JsonCase jsonCases[] = {
    {"{}", KezScreenType_Active, -1, "", "{\"type\":\"active\"}", "The screen with the active window."},
    {"{\"type\":\"primary\"}", KezScreenType_Primary, -1, "", "{\"type\":\"primary\"}",
     "The primary screen (with the menu bar)."},
    {"{\"type\":\"secondary\",\"id\":4}", KezScreenType_Secondary, 4, "", "{\"type\":\"secondary\"}",
     "A secondary screen."},
    {"{\"type\":\"match-id\",\"id\":5}", KezScreenType_MatchId, 5, "", "{\"type\":\"match-id\",\"id\":5}",
     "Screen #5"},
    {"{\"type\":\"match-name\",\"name\":\"Color\"}", KezScreenType_MatchName, -1, "Color",
     "{\"type\":\"match-name\",\"name\":\"Color\"}", "The first screen whose name contains \"Color\""},
    {"{\"type\":\"Primary\"}", KezScreenType_Active, -1, "", "{\"type\":\"active\"}",
     "The screen with the active window."},
    {"{\"type\":1}", KezScreenType_Active, -1, "", "{\"type\":\"active\"}", "The screen with the active window."},
    // No JSON object: the defaults, without a name.
    {"not json", KezScreenType_Active, -1, nullptr, "{\"type\":\"active\"}", "The screen with the active window."},
    {"[\"match-id\"]", KezScreenType_Active, -1, nullptr, "{\"type\":\"active\"}",
     "The screen with the active window."},
    {"{\"type\":\"match-name\",\"name\":5}", KezScreenType_MatchName, -1, nullptr,
     "{\"type\":\"match-name\",\"name\":null}", "The first screen whose name contains \"\""},
};

// The mask, the realized flag and the width are the same for every row, since JSON carries only a
// rule and no display data.
TEST(KezScreen, JsonAndSummary) {
  for (const JsonCase &c : jsonCases) {
    SCOPED_TRACE(c.json);
    ReadScreen r(c.json);
    EXPECT_EQ(r.s.type, c.type);
    EXPECT_EQ(r.s.id, c.id);
    EXPECT_STREQ(r.s.name, c.name);
    EXPECT_EQ(r.s.glDisplayMask, -1);
    EXPECT_FALSE(r.s.isRealized);
    EXPECT_EQ(r.s.width, 0);
    EXPECT_EQ(take(KezScreen_getString(r.s)), c.written);
    EXPECT_EQ(take(KezScreen_getSummary(r.s)), c.summary);
  }
}

TEST(KezScreen, RealizedSummaryJsonAndUnknownType) {
  // Being realized decides the summary here: the same type and ID without the flag would read
  // "Screen #724", as the match-id row above shows for 5.
  KezScreen s = realizedScreen(724, "N", 1920, 1080, 72);
  KezScreen_retain(s);
  EXPECT_EQ(take(KezScreen_getSummary(s)),
            "<div>Screen \"N\"</div><div>1920 x 1080 points</div><div>72 x 72 DPI</div>");
  // Written as match-id with its display ID, which finds the same display again.
  EXPECT_EQ(take(KezScreen_getString(s)), "{\"type\":\"match-id\",\"id\":724}");
  KezScreen_release(s);

  ReadScreen odd("{}");
  // This copy borrows the name owned by odd, so it is neither retained nor released itself.
  KezScreen unknown = odd.s;
  unknown.type = 7;
  EXPECT_EQ(take(KezScreen_getSummary(unknown)), "Unknown");
  KezScreen out;
  EXPECT_FALSE(KezScreen_realize(unknown, &out));
}

// ---- Equality and order.

TEST(KezScreen, EqualityAndOrder) {
  // The first two both have ID -1 and an empty name and differ only in type, which is what makes
  // them a fair test of equality.
  ReadScreen active("{}"), primary("{\"type\":\"primary\"}"), five("{\"type\":\"match-id\",\"id\":5}");
  EXPECT_TRUE(KezScreen_areEqual(active.s, primary.s));  // the type takes no part
  EXPECT_FALSE(KezScreen_areEqual(active.s, five.s));
  EXPECT_TRUE(KezScreen_isLessThan(active.s, five.s));  // id -1 sorts first
  EXPECT_FALSE(KezScreen_isLessThan(five.s, active.s));

  KezScreen a = realizedScreen(2, "Display", 800, 600, 72);
  KezScreen b = a;
  // b needs its own text: the names then differ as pointers but match as text, so equality has to
  // compare contents. It also means that a and b each hold one reference to release.
  b.name = KezText_make("Display");
  b.type = KezScreenType_MatchName;
  b.glDisplayMask = 8;
  KezScreen_retain(a);
  KezScreen_retain(b);
  EXPECT_TRUE(KezScreen_areEqual(a, b));
  // c borrows a's name and is never retained. Each variant starts again from a, so exactly one
  // field differs at a time.
  KezScreen c = a;
  c.dpiVertical = 144;
  EXPECT_FALSE(KezScreen_areEqual(a, c));
  c = a;
  c.topLeft.x = 0.1f;
  EXPECT_FALSE(KezScreen_areEqual(a, c));
  c = a;
  c.isRealized = false;
  EXPECT_FALSE(KezScreen_areEqual(a, c));
  KezScreen_release(a);
  KezScreen_release(b);
}

TEST(KezScreen, RetainAndReleaseCountTheName) {
  KezScreen s = KezScreen_makeFromString("{\"type\":\"match-name\",\"name\":\"X\"}");
  // The pointer is kept so that it can be looked up after the last release. By then it serves only
  // as a key and must not be read as text.
  KezText name = s.name;
  KezScreen_retain(s);
  KezScreen_retain(s);
  EXPECT_EQ(KezHeap_getReferenceCount(name), 2);
  KezScreen_release(s);
  KezScreen_release(s);
  EXPECT_FALSE(KezHeap_isRegistered(name));

  // A list of screens holds one reference on each name.
  KezList_KezScreen list = KezListCreate_KezScreen();
  KezRetain(list);
  KezScreen t = KezScreen_makeFromString("{\"name\":\"Y\"}");
  KezListAppendValue_KezScreen(list, t);
  // The count is 1 although the test never retains t: appending took the reference, and releasing
  // the list gives it back.
  EXPECT_EQ(KezHeap_getReferenceCount(t.name), 1);
  KezRelease(list);
  EXPECT_FALSE(KezHeap_isRegistered(t.name));

  // The default that an empty list reads out holds no text that nobody would release.
  KezList_KezScreen empty = KezListCreate_KezScreen();
  KezRetain(empty);
  // Counted after the list has been made and retained, so only the read below could change the
  // number.
  size_t live = KezHeap_getLiveCount();
  KezScreen d = KezListGetValue_KezScreen(empty, 1);
  EXPECT_EQ(KezHeap_getLiveCount(), live);
  EXPECT_EQ(d.name, nullptr);
  EXPECT_EQ(d.id, -1);
  EXPECT_EQ(d.type, KezScreenType_Active);
  KezRelease(empty);
}

// ---- Resolving rules, against a fake screen module.

int listCalls = 0;
// IDs 11 and 12 don't occur in the fake list, whose IDs are 1 to 3, so a result can't be mistaken
// for a list entry.
KezScreen fakeOne(KezInteger id) { return realizedScreen(id, "One", 100, 100, 72); }
KezScreen fakeActive() { return fakeOne(11); }
KezScreen fakePrimary() { return fakeOne(12); }
// Stands for a machine without a second display: no name, ID -1 and, through the memset, not
// realized.
KezScreen fakeSecondary() {
  KezScreen placeholder;
  memset(&placeholder, 0, sizeof placeholder);
  placeholder.glDisplayMask = -1;
  placeholder.type = KezScreenType_MatchName;
  placeholder.id = -1;
  placeholder.name = nullptr;
  return placeholder;
}
// Order matters, since a name rule takes the first match. Only the second name contains "Color",
// and the third screen has no name, so a search that finds nothing has to get past a null name.
// The counter lets a test prove that the list was not asked for.
KezList_KezScreen fakeList() {
  ++listCalls;
  KezList_KezScreen list = KezListCreate_KezScreen();
  KezListAppendValue_KezScreen(list, realizedScreen(1, "Built-in Retina Display", 1440, 900, 144));
  KezListAppendValue_KezScreen(list, realizedScreen(2, "DELL: Color LCD (2015-W07)", 1920, 1080, 72));
  KezListAppendValue_KezScreen(list, realizedScreen(3, nullptr, 640, 480, 72));
  return list;
}
KezList_KezScreen fakeEmptyList() { return KezListCreate_KezScreen(); }

class KezScreenRealize : public testing::Test {
 protected:
  void SetUp() override {
    KezScreenRealizeProvider p = {fakeActive, fakePrimary, fakeSecondary, fakeList};
    KezScreen_setRealizeProvider(&p);
  }
  // Without this the fakes would stay installed for whichever test runs next in the process.
  void TearDown() override { KezScreen_setRealizeProvider(nullptr); }
};

// When resolves is false the ID is a filler and isn't compared.
struct RealizeCase {
  const char *json;
  bool resolves;
  long long id;
};

const RealizeCase realizeCases[] = {
    {"{\"type\":\"match-name\",\"name\":\"Color\"}", true, 2},
    {"{\"type\":\"match-name\",\"name\":\"color\"}", false, 0},  // case-sensitive
    {"{\"type\":\"match-name\",\"name\":\"\"}", true, 1},        // the empty text matches the first
    {"{\"type\":\"match-name\",\"name\":\"Projector\"}", false, 0},
    {"{\"type\":\"match-name\",\"name\":null}", false, 0},  // no wanted text matches nothing
    {"{\"type\":\"match-id\",\"id\":3}", true, 3},
    {"{\"type\":\"match-id\",\"id\":9}", false, 0},
    {"{}", true, 11},
    {"{\"type\":\"primary\"}", true, 12},
    {"{\"type\":\"secondary\"}", true, -1},  // the placeholder still counts
};

TEST_F(KezScreenRealize, Rules) {
  for (const RealizeCase &c : realizeCases) {
    SCOPED_TRACE(c.json);
    ReadScreen rule(c.json);
    KezScreen out;
    memset(&out, 0, sizeof out);
    // A marker that no fake returns, so a failed call that still wrote to the output would be
    // noticed.
    out.id = 12345;
    bool resolved = KezScreen_realize(rule.s, &out);
    EXPECT_EQ(resolved, c.resolves);
    if (!resolved) {
      EXPECT_EQ(out.id, 12345);  // left alone
      continue;
    }
    EXPECT_EQ(out.id, c.id);
    // A matching rule comes back as the display found: "Color" turns into match-id with ID 2. The
    // secondary placeholder is neither kind of rule and isn't realized, so it is left out of this
    // check.
    if (rule.s.type == KezScreenType_MatchId || rule.s.type == KezScreenType_MatchName) {
      EXPECT_EQ(out.type, KezScreenType_MatchId);
      EXPECT_TRUE(out.isRealized);
    }
    // The result's name arrives without a reference. This pair takes one and drops it, which frees
    // the text; the screen with ID 3 goes through it with a null name.
    KezScreen_retain(out);
    KezScreen_release(out);
  }
}

TEST_F(KezScreenRealize, RealizedScreenIsCopiedWithItsOwnName) {
  KezScreen s = realizedScreen(2, "Display", 800, 600, 72);
  KezScreen_retain(s);
  int callsBefore = listCalls;
  KezScreen out;
  ASSERT_TRUE(KezScreen_realize(s, &out));
  EXPECT_EQ(listCalls, callsBefore);  // no display list needed
  // Different pointers but equal screens: the name was duplicated, which lets the copy outlive the
  // original below.
  EXPECT_NE(out.name, s.name);
  EXPECT_TRUE(KezScreen_areEqual(s, out));
  KezScreen_retain(out);
  KezScreen_release(s);
  EXPECT_STREQ(out.name, "Display");  // still alive after the original's name is gone
  KezScreen_release(out);

  // A resolved match-name and a screen made from the same display compare equal.
  ReadScreen rule("{\"type\":\"match-name\",\"name\":\"Color\"}");
  KezScreen byName;
  ASSERT_TRUE(KezScreen_realize(rule.s, &byName));
  KezScreen_retain(byName);
  KezScreen direct = realizedScreen(2, "DELL: Color LCD (2015-W07)", 1920, 1080, 72);
  KezScreen_retain(direct);
  EXPECT_TRUE(KezScreen_areEqual(byName, direct));
  KezScreen_release(direct);
  KezScreen_release(byName);
}

TEST_F(KezScreenRealize, EmptyListOrNoScreenModule) {
  KezScreenRealizeProvider p = {fakeActive, fakePrimary, fakeSecondary, fakeEmptyList};
  KezScreen_setRealizeProvider(&p);
  // The empty text matches the first screen of any list, so failure here can only come from the
  // list having no entries.
  ReadScreen byName("{\"type\":\"match-name\",\"name\":\"\"}");
  KezScreen out;
  EXPECT_FALSE(KezScreen_realize(byName.s, &out));

  // With no provider even the active screen can't be resolved, and a null output pointer is
  // accepted on that path.
  KezScreen_setRealizeProvider(nullptr);
  ReadScreen active("{}");
  EXPECT_FALSE(KezScreen_realize(active.s, &out));
  EXPECT_FALSE(KezScreen_realize(byName.s, &out));
  EXPECT_FALSE(KezScreen_realize(active.s, nullptr));
}

}  // namespace

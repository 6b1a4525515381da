// Screens without an X server: vendor names, EDID naming, DPI, the reconfiguration debounce on a
// fake clock, the use count, and Kez coordinates over plain numbers.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kez.mouse/KezMouse.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezList_KezScreen.h"
#include "KezLogCapture.h"
#include "KezPnpId.h"
#include "KezScreenCommon.h"

namespace {

// Copies the result and frees the C string, so callers have nothing to release. A null shows up as
// "(null)" in a failure instead of crashing the test.
std::string pnp(uint16_t code) {
  char *s = KezPnpId_getString(code);
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

// Packs three capitals into five bits each, with A as 1. D, E, L are 4, 5, 12, which gives 0x10ac.
uint16_t letters(char a, char b, char c) { return (uint16_t)((a - 64) << 10 | (b - 64) << 5 | (c - 64)); }

// A code without a registry entry is spelled out, each five-bit field plus 64 as a character. Zero
// therefore gives "@@@", and 27, 28, 29 give the three characters from '[' on.
TEST(PnpId, NamesFromCodes) {
  struct Case {
    uint16_t code;
    const char *expected;
  } cases[] = {
      {0x0421, "Avolites Ltd"},            // AAA
      {0x8421, "Avolites Ltd"},            // bit 15 is ignored
      {letters('D', 'E', 'L'), "Dell Inc."},
      {letters('Z', 'Z', 'Z'), "Boca Research Inc"},  // the last entry of the table
      {0x0000, "@@@"},
      {(uint16_t)(27 << 10 | 28 << 5 | 29), "[\\]"},
      {(uint16_t)(30 << 10 | 31 << 5 | 0), "^_@"},
      {letters('J', 'J', 'J'), "JJJ"},  // not in the registry
  };
  for (const Case &c : cases) EXPECT_EQ(pnp(c.code), c.expected) << std::hex << c.code;
}

// Covers both a code with a table name and one that is spelled out: in either case the caller must
// own a separate string that it can free.
TEST(PnpId, AlwaysANewString) {
  for (uint16_t code : {(uint16_t)0x0421, (uint16_t)0x0000}) {
    char *a = KezPnpId_getString(code);
    char *b = KezPnpId_getString(code);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    free(a);
    free(b);
  }
}

// The compiled table is the installed registry (hwdata's pnp.ids) as the generator makes it:
// as many entries, and every ID that a code can spell gives the registry's name.
TEST(PnpId, TheTableIsTheInstalledRegistry) {
  const char *path = "/usr/share/hwdata/pnp.ids";
  FILE *file = fopen(path, "r");
  if (!file) GTEST_SKIP() << path << " is not installed";
  std::map<std::string, std::string> registry;
  size_t entries = 0;
  char line[512];
  while (fgets(line, sizeof line, file)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A tab at index 3 marks a three-character ID followed by its name; comments, blank lines and
    // other rows are passed over.
    size_t tab = text.find('\t');
    if (text.empty() || text[0] == '#' || tab != 3) continue;
    // emplace keeps the first name of a repeated ID, and a repeat isn't counted, so entries equals
    // the size of the map.
    if (registry.emplace(text.substr(0, 3), text.substr(4)).second) ++entries;
  }
  fclose(file);
  ASSERT_GT(entries, 0u);

  std::ifstream table(KEZ_PNP_ID_TABLE);
  ASSERT_TRUE(table.good()) << KEZ_PNP_ID_TABLE;
  size_t tableEntries = 0;
  for (std::string row; std::getline(table, row);)
    if (row.rfind("{\"", 0) == 0) ++tableEntries;
  EXPECT_EQ(tableEntries, entries) << "regenerate the table with scripts/make-pnp-id-table.sh";

  // Every code (bit 15 aside) against the registry: its name, or the three letters.
  size_t named = 0, spellable = 0;
  // Five bits plus 64 reach only '@' to '_'. An ID with a digit or a small letter can't be
  // produced by a code, so it counts as an entry but not as spellable.
  for (const auto &entry : registry)
    if (std::all_of(entry.first.begin(), entry.first.end(), [](char c) { return c >= '@' && c <= '_'; })) ++spellable;
  // Fifteen bits give 0x8000 codes, each spelling a different ID. The assertion stops at the first
  // mismatch rather than printing thousands.
  for (uint32_t code = 0; code < 0x8000; ++code) {
    std::string id = {(char)(((code >> 10) & 0x1f) + 64), (char)(((code >> 5) & 0x1f) + 64), (char)((code & 0x1f) + 64)};
    auto found = registry.find(id);
    if (found != registry.end()) ++named;
    ASSERT_EQ(pnp((uint16_t)code), found != registry.end() ? found->second : id) << id;
  }
  // Each spellable ID is met exactly once in the loop, so a difference here means that the loop
  // and the character range above disagree.
  EXPECT_EQ(named, spellable);
}

// Without RandR the X screen is the display, and its DPI comes from its size in millimetres.
TEST(ScreenDpi, FromMillimetres) {
  // The result is pixels * 25.4 / millimetres, rounded: 1920 over 488 mm is 99.93 and gives 100.
  // Zero, negative and non-finite input gives 0, and so does the absurd 2.54e16 of the last case.
  struct Case {
    double pixels, millimetres;
    int64_t dpi;
  } cases[] = {
      {1920, 508, 96}, {1920, 488, 100}, {1080, 274, 100}, {1280, 338.7, 96}, {1920, 0, 0},
      {0, 300, 0},     {1920, -5, 0},    {1920, NAN, 0},   {INFINITY, 300, 0}, {1e12, 1e-3, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KezScreen_dotsPerInchFromMillimetres(c.pixels, c.millimetres), c.dpi) << c.pixels << " / " << c.millimetres;

  // The axes are measured separately: 1920 over 488 mm rounds to 100, while 1080 over 366 mm is
  // 74.95 and rounds to 75.
  KezScreenDisplayInfo xScreen;
  xScreen.glDisplayMask = 1;
  xScreen.width = xScreen.pixelWidth = 1920;
  xScreen.height = xScreen.pixelHeight = 1080;
  xScreen.millimetreWidth = 488;
  xScreen.millimetreHeight = 366;
  KezScreen s = KezScreen_makeFromDisplayInfo(xScreen);
  KezScreen_retain(s);
  EXPECT_TRUE(s.isRealized);
  EXPECT_EQ(s.id, 0);
  EXPECT_EQ(s.dpiHorizontal, 100);
  EXPECT_EQ(s.dpiVertical, 75);
  EXPECT_STREQ(s.name, "");
  KezScreen_release(s);
}

// A 128-byte EDID base block for "DEL", the given serial, week 7 of 2015, with an optional
// product name descriptor in the second descriptor slot and a right checksum.
std::vector<uint8_t> makeEdid(uint32_t serial, const char *productName) {
  std::vector<uint8_t> e(128, 0);
  const uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  memcpy(e.data(), header, 8);
  uint16_t code = letters('D', 'E', 'L');
  // The manufacturer code is stored high byte first, unlike the serial below, which is stored low
  // byte first.
  e[8] = code >> 8;
  e[9] = code & 0xff;
  e[10] = 0x34;
  e[11] = 0x12;
  for (int i = 0; i < 4; ++i) e[12 + i] = (serial >> (8 * i)) & 0xff;
  e[16] = 7;
  // The year is stored as an offset from 1990, so 25 means 2015.
  e[17] = 25;
  e[18] = 1;
  e[19] = 4;
  // First descriptor: a detailed timing (nonzero pixel clock), which is no name.
  e[54] = 0x01;
  e[55] = 0x1d;
  e[54 + 3] = 0xfc;  // a timing's bytes that happen to look like a tag must not be read as one
  if (productName) {
    // Descriptors are 18 bytes long and start at 54, so the second slot is at 72.
    uint8_t *d = &e[72];
    d[3] = 0xfc;
    size_t n = strlen(productName);
    // The text field holds 13 bytes: the name, a line feed, then spaces. "X" becomes X, 0x0a and
    // eleven spaces; a name of 13 or more characters fills the field with no line feed.
    for (size_t i = 0; i < 13; ++i) d[5 + i] = i < n ? (uint8_t)productName[i] : (i == n ? 0x0a : 0x20);
  }
  // The last byte brings the sum of all 128 bytes to 0 modulo 256. If the first 127 already sum to
  // 0, the cast turns 256 into 0.
  uint8_t sum = 0;
  for (int i = 0; i < 127; ++i) sum = (uint8_t)(sum + e[i]);
  e[127] = (uint8_t)(256 - sum);
  return e;
}

// Takes the whole route from raw EDID bytes to the screen's name. The name is copied into a
// std::string before the release, because the screen's own string may not outlive it.
std::string nameOf(const std::vector<uint8_t> &edid) {
  KezScreenDisplayInfo info;
  info.id = 7;
  info.width = 1440;
  info.height = 900;
  info.pixelWidth = 2880;
  info.edid = edid;
  KezScreen screen = KezScreen_makeFromDisplayInfo(info);
  KezScreen_retain(screen);
  std::string name = screen.name ? screen.name : "(null)";
  KezScreen_release(screen);
  return name;
}

TEST(ScreenEdid, Names) {
  // Twenty bytes keep the maker, serial, week and year, which end at byte 17, but lose the
  // descriptors, so the product name goes and the serial stays.
  std::vector<uint8_t> truncated = makeEdid(42, "Color LCD");
  truncated.resize(20);
  // Seventeen bytes cut off the year at index 17, one byte short of the minimum for any name at
  // all.
  std::vector<uint8_t> tooShort = makeEdid(0, "Color LCD");
  tooShort.resize(17);
  std::vector<uint8_t> badHeader = makeEdid(0, "Color LCD");
  badHeader[1] = 0x00;
  // Flipping one bit of the checksum leaves the identification bytes intact, so the vendor and
  // date are still expected while the product name is dropped.
  std::vector<uint8_t> badChecksum = makeEdid(0, "Color LCD");
  badChecksum[127] ^= 1;
  // Here the name sits in the third slot, at 90, behind a timing and an empty slot, so the parser
  // has to look past both. The checksum is computed again because the block changed after
  // makeEdid.
  std::vector<uint8_t> padded = makeEdid(0, nullptr);
  {
    uint8_t *d = &padded[90];  // no line feed, trailing spaces, a control byte
    const uint8_t text[13] = {'U', '2', 0x07, '7', '2', '0', 'Q', ' ', ' ', ' ', ' ', ' ', ' '};
    d[3] = 0xfc;
    memcpy(d + 5, text, 13);
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = (uint8_t)(sum + padded[i]);
    padded[127] = (uint8_t)(256 - sum);
  }
  std::vector<uint8_t> withExtension = makeEdid(42, "Color LCD");
  // The added 128 bytes of 0x55 sum to 128 modulo 256, so a checksum taken over the whole buffer
  // would fail. Only the base block may be summed.
  withExtension.resize(256, 0x55);

  struct Case {
    const char *what;
    std::vector<uint8_t> edid;
    const char *expected;
  } cases[] = {
      {"serial 0", makeEdid(0, "Color LCD"), "Dell Inc.: Color LCD (2015-W07)"},
      {"serial 42", makeEdid(42, "Color LCD"), "Dell Inc.: Color LCD (42, 2015-W07)"},
      {"serial printed signed", makeEdid(0xffffffffu, "Color LCD"), "Dell Inc.: Color LCD (-1, 2015-W07)"},
      {"no product name", makeEdid(0, nullptr), "Dell Inc. (2015-W07)"},
      {"extension blocks after the base block", withExtension, "Dell Inc.: Color LCD (42, 2015-W07)"},
      {"padded name with a control byte", padded, "Dell Inc.: U2720Q (2015-W07)"},
      {"truncated after the identification", truncated, "Dell Inc. (42, 2015-W07)"},
      {"bad checksum: descriptors untrusted", badChecksum, "Dell Inc. (2015-W07)"},
      {"shorter than 18 bytes: no EDID", tooShort, ""},
      {"bad header: no EDID", badHeader, ""},
      {"no data", {}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(nameOf(c.edid), c.expected) << c.what;
}

// Distinct serial bytes expose a wrong byte order: 0x01020304 is stored as 04 03 02 01. The final
// call shows that a null pointer is refused even with a plausible length.
TEST(ScreenEdid, Fields) {
  std::vector<uint8_t> e = makeEdid(0x01020304, "X");
  KezScreenEdid edid;
  ASSERT_TRUE(KezScreen_parseEdid(e.data(), e.size(), &edid));
  EXPECT_EQ(edid.manufacturer, letters('D', 'E', 'L'));
  EXPECT_EQ(edid.serial, 0x01020304);
  EXPECT_EQ(edid.week, 7);
  EXPECT_EQ(edid.year, 2015);
  EXPECT_EQ(edid.productName, "X");
  EXPECT_FALSE(KezScreen_parseEdid(nullptr, 128, &edid));
}

// The ": " separator appears only when both parts are there. A missing vendor is null, while a
// missing product is an empty string.
TEST(ScreenName, WithoutEdid) {
  EXPECT_EQ(KezScreen_buildName("Vendor", "Product", nullptr), "Vendor: Product");
  EXPECT_EQ(KezScreen_buildName(nullptr, "Product", nullptr), "Product");
  EXPECT_EQ(KezScreen_buildName("Vendor", "", nullptr), "Vendor");
  EXPECT_EQ(KezScreen_buildName(nullptr, "", nullptr), "");
}

TEST(ScreenDisplay, DotsPerInch) {
  // The DPI is 72 times the whole part of pixels over points: 2880 / 1440 gives 144, but 2880 /
  // 1920 is 1.5 and gives 72. A width of zero gives 0 instead of a division.
  struct Case {
    double pixelWidth, pointWidth;
    int64_t expected;
  } cases[] = {
      {2880, 1440, 144},  // 2x
      {2880, 1920, 72},   // scaled to 1.5x
      {1920, 1920, 72},
      {1920, 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(KezScreen_dotsPerInch(c.pixelWidth, c.pointWidth), c.expected);
}

// Sizes lose their fraction (1280.75 becomes 1280) while the position keeps it. The pixel height
// isn't set, yet the vertical DPI is expected to match the horizontal one.
TEST(ScreenDisplay, RealizedFromDisplay) {
  KezScreenDisplayInfo info;
  info.id = 0x42;
  info.glDisplayMask = 4;
  info.x = -1280.5;
  info.y = 120;
  info.width = 1280.75;
  info.height = 1024.5;
  info.pixelWidth = 2561;  // just under 2x: the whole part is 1
  KezScreen s = KezScreen_makeFromDisplayInfo(info);
  KezScreen_retain(s);
  EXPECT_EQ(s.type, KezScreenType_MatchId);
  EXPECT_TRUE(s.isRealized);
  EXPECT_EQ(s.id, 0x42);
  EXPECT_EQ(s.glDisplayMask, 4);
  EXPECT_FLOAT_EQ(s.topLeft.x, -1280.5f);
  EXPECT_FLOAT_EQ(s.topLeft.y, 120);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 1024);
  EXPECT_EQ(s.dpiHorizontal, 72);
  EXPECT_EQ(s.dpiVertical, 72);
  EXPECT_STREQ(s.name, "");
  KezScreen_release(s);

  // A placeholder has a null name, whereas a realized screen without a known name has an empty
  // one.
  KezScreen p = KezScreen_makePlaceholder();
  EXPECT_EQ(p.type, KezScreenType_MatchName);
  EXPECT_EQ(p.id, -1);
  EXPECT_EQ(p.glDisplayMask, -1);
  EXPECT_EQ(p.name, nullptr);
  EXPECT_FALSE(p.isRealized);
  EXPECT_EQ(p.width, 0);
}

TEST(ScreenDisplay, PrimaryFirstAndPositionsFromItsTopLeft) {
  // Three outputs side by side; the middle one is the primary; a backing scale of 2.
  std::vector<KezScreenDisplayInfo> displays(3);
  for (int i = 0; i < 3; ++i) displays[i].id = 10 + i;
  std::vector<KezScreenPixelRect> pixels = {{0, 200, 1920, 1080}, {1920, 0, 2560, 1440}, {4480, 0, 1280, 1024}};
  // The primary's index is 1, so its entry moves to the front and the others keep their order.
  // Offsets are taken from its corner and divided by the scale: (0 - 1920) / 2 = -960 and (4480 -
  // 1920) / 2 = 1280.
  KezScreen_arrangeDisplays(&displays, &pixels, 1, 2);
  struct Expected {
    KezScreenDisplayId id;
    double x, y, width, height;
  } expected[] = {{11, 0, 0, 1280, 720}, {10, -960, 100, 960, 540}, {12, 1280, 0, 640, 512}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(displays[i].id, expected[i].id) << i;
    EXPECT_EQ(displays[i].x, expected[i].x) << i;
    EXPECT_EQ(displays[i].y, expected[i].y) << i;
    EXPECT_EQ(displays[i].width, expected[i].width) << i;
    EXPECT_EQ(displays[i].height, expected[i].height) << i;
  }
  // The pixel rectangles are reordered in step with the displays but stay unscaled, so one index
  // still serves both lists.
  EXPECT_EQ(pixels[0].x, 1920);
}

TEST(ScreenReconfiguration, DebounceGivesOneReportAfterTheLastNotice) {
  const int64_t ms = 1000000;
  KezDispatchTime clock = 1000 * ms;
  std::vector<KezDispatchTime> armed;  // pending fake timers
  std::vector<KezDispatchTime> reports;
  KezScreenDebounce debounce(
      250 * ms, [&] { return clock; }, [&](KezDispatchTime when) { armed.push_back(when); },
      [&] { reports.push_back(clock); });
  // Runs every timer due by `until`, in time order, on the fake clock.
  auto advanceTo = [&](KezDispatchTime until) {
    // The earliest timer is looked up afresh on each pass, because a firing timer may arm another
    // that is also due by `until`.
    for (;;) {
      auto next = std::min_element(armed.begin(), armed.end());
      if (next == armed.end() || *next > until) break;
      clock = *next;
      // The entry must go before timerFired runs: that call can push to the vector, which would
      // invalidate the iterator and leave a spent timer behind.
      armed.erase(next);
      debounce.timerFired();
    }
    clock = until;
  };
  const KezDispatchTime start = clock;
  // The notices come at 0, 100, ... 900 ms, each sooner than 250 ms after the last, so none of the
  // gaps may yield a report. The one report is due at 900 + 250 = 1150 ms.
  for (int i = 0; i < 10; ++i) {
    advanceTo(start + i * 100 * ms);
    debounce.notice();
  }
  advanceTo(start + 5000 * ms);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], start + 900 * ms + 250 * ms);
  EXPECT_FALSE(debounce.isPending());
  EXPECT_TRUE(armed.empty());

  // A later burst gives a report of its own.
  debounce.notice();
  EXPECT_TRUE(debounce.isPending());
  advanceTo(clock + 1000 * ms);
  EXPECT_EQ(reports.size(), 2u);
}

TEST(ScreenReconfiguration, DebugLinesNameTheFlags) {
  std::vector<std::string> expected = {"display 2a, flags 1012", "    kCGDisplayMovedFlag", "    kCGDisplayAddFlag",
                                       "    kCGDisplayDesktopShapeChangedFlag"};
  // Both numbers are printed in hex, followed by a line for each set flag, lowest bit first.
  // 0x1012 has three bits set and so does 0x301, hence four lines with the heading.
  EXPECT_EQ(KezScreen_describeReconfiguration(0x2a, 0x1012), expected);
  EXPECT_EQ(KezScreen_describeReconfiguration(1, 0x301).size(), 4u);
}

// The use count is shared by the whole process, so the test needs it at zero on entry and leaves
// it there. The refused call must not take the count below zero, or the single use that follows
// wouldn't start the watching.
TEST(ScreenReconfiguration, UnbalancedDisuseIsRefused) {
  ASSERT_FALSE(KezScreen_isWatchingReconfiguration());
  {
    KezLogCapture log;
    KezScreen_disuse();
    EXPECT_TRUE(log.contains("Error: Unbalanced KezScreen_use() / _disuse() calls."));
  }
  EXPECT_FALSE(KezScreen_isWatchingReconfiguration());
  KezScreen_use();
  EXPECT_TRUE(KezScreen_isWatchingReconfiguration());
  KezScreen_use();
  KezScreen_disuse();
  EXPECT_TRUE(KezScreen_isWatchingReconfiguration());
  KezScreen_disuse();
  EXPECT_FALSE(KezScreen_isWatchingReconfiguration());
}

// Runs only without an X display. Each query must then log or return an empty value, and the
// values must still accept a retain and release.
TEST(ScreenNoDisplay, NoScreensAndNoCrash) {
  const char *display = getenv("DISPLAY");
  if (display && *display) GTEST_SKIP() << "an X display is set";
  KezLogCapture log;
  KezList_KezScreen list = KezScreen_getList();
  KezList_KezScreen_retain(list);
  EXPECT_EQ(KezListGetCount_KezScreen(list), 0u);
  KezList_KezScreen_release(list);
  EXPECT_TRUE(log.contains("Error: Couldn't get display info: no X display is available"));

  for (KezScreen s : {KezScreen_getPrimary(), KezScreen_getSecondary(), KezScreen_getActive()}) {
    EXPECT_FALSE(s.isRealized);
    EXPECT_EQ(s.id, -1);
    KezScreen_retain(s);
    KezScreen_release(s);
  }
  // Rules resolve through the module: primary gives the placeholder, a name search finds nothing.
  KezScreen rule = KezScreen_makeFromString("{\"type\": \"primary\"}");
  KezScreen realized;
  // Realizing a primary rule succeeds even though the screen it yields is only a placeholder, so
  // success alone doesn't mean that a display exists.
  EXPECT_TRUE(KezScreen_realize(rule, &realized));
  EXPECT_FALSE(realized.isRealized);
  KezScreen_retain(realized);
  KezScreen_release(realized);
  KezScreen_retain(rule);
  KezScreen_release(rule);
  KezScreen byName = KezScreen_makeFromString("{\"type\": \"match-name\", \"name\": \"Color\"}");
  // A failed search gives no screen to own, so `realized` is neither retained nor released here.
  EXPECT_FALSE(KezScreen_realize(byName, &realized));
  KezScreen_retain(byName);
  KezScreen_release(byName);
  EXPECT_EQ(KezScreen_getNSScreen(KezScreen_makePlaceholder()), nullptr);
  EXPECT_EQ(KezScreen_getMainRefreshRate(), 0);
}

// ---- Kez coordinates.

void expectPoint(KezPoint2d p, float x, float y, const char *what) {
  EXPECT_NEAR(p.x, x, 1e-6) << what;
  EXPECT_NEAR(p.y, y, 1e-6) << what;
}

// The first and last points of the viewport map to -1 and 1, so the divisor is the width less one.
// For x = -479.5 in the letterbox, 2 * (-479.5 - 120) / 1199 - 1 = -2: points outside are
// extrapolated, not clamped.
TEST(KezCoordinates, ViewPoints) {
  KezPlatformRect plain{0, 0, 1024, 768};
  KezPlatformRect letterbox{120, 0, 1200, 900};
  struct Case {
    const char *what;
    KezPlatformRect viewport;
    double x, y;
    float kx, ky;
  } cases[] = {
      {"bottom left", plain, 0, 0, -1, -0.75f},
      {"top right", plain, 1023, 767, 1, 0.75f},
      {"centre", plain, 511.5, 383.5, 0, 0},
      {"letterbox bottom left", letterbox, 120, 0, -1, -0.75f},
      {"letterbox top right", letterbox, 1319, 899, 1, 0.75f},
      {"outside, left of the viewport", letterbox, -479.5, 449.5, -2, 0},
  };
  for (const Case &c : cases) expectPoint(KezMouse_viewPointToKez(c.x, c.y, c.viewport), c.kx, c.ky, c.what);
  // The y extremes are exactly +-h/w.
  EXPECT_EQ(KezMouse_viewPointToKez(0, 767, plain).y, 0.75f);
  EXPECT_EQ(KezMouse_viewPointToKez(0, 0, plain).y, -0.75f);
  // No viewport to measure against.
  expectPoint(KezMouse_viewPointToKez(10, 10, KezPlatformRect{}), 0, 0, "zero viewport");
}

TEST(KezCoordinates, ViewportInPoints) {
  KezPlatformRect none{};
  // A 2x backing scale: 2048 x 1536 pixels are 1024 x 768 points.
  KezPlatformRect v = KezMouse_viewportInPoints(KezPlatformRect{0, 0, 2048, 1536}, 2, false, none, none);
  EXPECT_EQ(v, (KezPlatformRect{0, 0, 1024, 768}));
  expectPoint(KezMouse_viewPointToKez(1023, 767, v), 1, 0.75f, "2x top right");
  // In full screen the viewport moves by the window's offset from its screen.
  KezPlatformRect w = KezMouse_viewportInPoints(KezPlatformRect{240, 0, 2400, 1800}, 2, true,
                                                KezPlatformRect{1450, 10, 1440, 900}, KezPlatformRect{1440, 0, 1440, 900});
  // The x is 240 / 2 = 120 plus the window's offset 1450 - 1440 = 10; the y is 0 plus 10. Only the
  // size is purely scaled.
  EXPECT_EQ(w, (KezPlatformRect{130, 10, 1200, 900}));
  // Windowed, the frame does not matter.
  EXPECT_EQ(KezMouse_viewportInPoints(KezPlatformRect{0, 0, 100, 50}, 1, false, KezPlatformRect{5, 5, 1, 1}, none),
            (KezPlatformRect{0, 0, 100, 50}));
}

// x is rounded and y is rounded after subtracting 1, so 100.49 gives 99. Huge values are clamped
// to the 32-bit integer range, but NaN and infinity become 0.
TEST(KezCoordinates, WindowPointsSnap) {
  struct Case {
    double x, y, sx, sy;
  } cases[] = {
      {10, 1, 10, 0},  // y is lowered by one before rounding: row 0
      {10.5, 1.5, 11, 1},
      {-0.5, 0.5, -1, -1},  // halves away from zero
      {2.4, 100.49, 2, 99},
      {1e12, -1e12, 2147483647, -2147483648.0},
      {NAN, INFINITY, 0, 0},
  };
  for (const Case &c : cases) {
    // The starting value -7 is not among the expected results, so an output that was never written
    // fails the test.
    double sx = -7, sy = -7;
    KezMouse_snapWindowPoint(c.x, c.y, &sx, &sy);
    EXPECT_EQ(sx, c.sx) << c.x;
    EXPECT_EQ(sy, c.sy) << c.y;
  }
  KezPlatformRect frame{0, 0, 800, 600};
  // The rectangle includes its left and bottom edges and excludes the right and top ones: 799 is
  // inside a width of 800, and 800 is not.
  EXPECT_TRUE(KezMouse_isInRect(0, 0, frame));
  EXPECT_FALSE(KezMouse_isInRect(800, 10, frame));
  EXPECT_FALSE(KezMouse_isInRect(10, 600, frame));
  EXPECT_FALSE(KezMouse_isInRect(-1, 10, frame));
  EXPECT_TRUE(KezMouse_isInRect(799, 599, frame));
}

TEST(KezCoordinates, FullScreenPoints) {
  KezPlatformRect screen{0, 0, 1440, 900};
  double sx = 0, sy = 0;
  // The far corner (1440, 900) has to come back as the last point, (1439, 899), while 0 stays 0.
  // Unscaled, the corner would fall outside the half-open rectangle checked below.
  KezMouse_scaleFullScreenPoint(1440, 900, screen, &sx, &sy);
  EXPECT_EQ(sx, 1439);
  EXPECT_EQ(sy, 899);
  EXPECT_TRUE(KezMouse_isInRect(sx, sy, screen));
  KezMouse_scaleFullScreenPoint(0, 0, screen, &sx, &sy);
  EXPECT_EQ(sx, 0);
  EXPECT_EQ(sy, 0);
  expectPoint(KezMouse_viewPointToKez(1439, 899, screen), 1, 900.f / 1440.f, "top right of the screen");
}

TEST(KezCoordinates, Deltas) {
  // Both axes are scaled by 2 / width, and y changes sign: 4 * 2 / 800 = 0.01 and -2 * 2 / 800 =
  // -0.005. A width of 0 gives no movement.
  expectPoint(KezMouse_deltaToKez(4, 2, 800), 0.01f, -0.005f, "800 points wide");
  expectPoint(KezMouse_deltaToKez(-8, -4, 400), -0.04f, 0.02f, "400 points wide");
  expectPoint(KezMouse_deltaToKez(4, 2, 0), 0, 0, "no view");
}

TEST(KezCoordinates, NoWindow) {
  // The flag starts as true so that the false expected below proves that the call wrote it.
  bool inside = true;
  expectPoint(KezMouse_convertWindowToKezCoordinates(10, 10, nullptr, &inside), 0, 0, "window");
  EXPECT_FALSE(inside);
  inside = true;
  // The address of a plain int stands for a pointer that belongs to no window; it must give the
  // same zero point as null.
  int notAWindow = 0;
  expectPoint(KezMouse_convertFullScreenToKezCoordinates(10, 10, &notAWindow, &inside), 0, 0, "full screen");
  EXPECT_FALSE(inside);
  expectPoint(KezMouse_convertViewToKezCoordinates(10, 10, nullptr), 0, 0, "view");
  expectPoint(KezMouse_convertDeltaToKezCoordinates(4, 2, nullptr), 0, 0, "delta");
  EXPECT_FALSE(KezMouse_isResizing());

  // A window without a content view has nothing to measure against.
  KezGraphicsWindow viewless;
  // The point (10, 10) lies within this cached rectangle, so the false below comes from the absent
  // view and not from the position.
  viewless.setContentRectCached(KezPlatformRect{0, 0, 800, 600});
  inside = true;
  expectPoint(KezMouse_convertWindowToKezCoordinates(10, 10, &viewless, &inside), 0, 0, "viewless window");
  EXPECT_FALSE(inside);
  expectPoint(KezMouse_convertDeltaToKezCoordinates(4, 2, &viewless), 0, 0, "viewless delta");
}

}  // namespace

/*
 * Checks single window properties, the lists that select them by type, and window descriptions,
 * which are themselves lists of properties. JSON text is read into a property, written back and
 * summarised, and the written form is read again to show that it is stable. The lifetime tests
 * follow the reference counts of the texts inside a property as lists take, copy and release them.
 * Newly made properties and lists start without a reference, so a test retains what it keeps and
 * releases it once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "KezHeap.h"
#include "KezList_KezWindowProperty.h"
#include "KezWindowDescription.h"
#include "KezWindowProperty.h"

namespace {

// Frees the malloc'd result after copying it; the marker keeps NULL apart from an empty text.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

// Reads a property and lets go of its texts when the test is done with it.
struct ReadProperty {
  KezWindowProperty p;
  // Retains once to match the single release in the destructor. A copy of this struct would
  // release a second time without a retain of its own, so the tests construct it in place and
  // don't pass it around by value.
  explicit ReadProperty(const char *json) : p(KezWindowProperty_makeFromString(json)) { KezWindowProperty_retain(p); }
  ~ReadProperty() { KezWindowProperty_release(p); }
};

// ---- Reading, writing and summarising one property.

struct PropertyCase {
  const char *json;
  KezWindowPropertyType type;
  // The normal form, which may differ from the input: defaults are filled in, keys get a fixed
  // order and keys of other kinds are dropped.
  const char *written;
  const char *summary;
};

// Some rows show which key counts. "left" selects a position and "width" a size, so "top" with
// "height" alone selects nothing. "aspectRatioReset" works by being present, hence false is
// written as true. Others show conversions: "12.9" is cut to 12, "yes" and "no" become booleans,
// an unknown cursor becomes "none", and level 4294967297, which is 2^32 + 1, keeps its low 32 bits
// and becomes 1. Level 3 is kept as a number although it has no label.
const PropertyCase propertyCases[] = {
    // The first key in the fixed order decides the kind.
    {"{\"fullScreen\":true,\"title\":\"A\"}", KezWindowProperty_Title, "{\"title\":\"A\"}",
     "Change Window Title: \"A\""},
    {"{\"title\":null}", KezWindowProperty_Title, "{\"title\":null}", "Change Window Title: \"\""},
    {"{\"fullScreen\":true}", KezWindowProperty_FullScreen, "{\"fullScreen\":true,\"screen\":{\"type\":\"active\"}}",
     "<div>Change to Fullscreen</div><div>The screen with the active window.</div>"},
    {"{\"fullScreen\":false,\"screen\":{\"type\":\"match-id\",\"id\":5}}", KezWindowProperty_FullScreen,
     "{\"fullScreen\":false,\"screen\":{\"type\":\"match-id\",\"id\":5}}",
     "<div>Change to Windowed</div><div>Screen #5</div>"},
    {"{\"fullScreen\":\"yes\",\"screen\":{\"type\":\"match-name\",\"name\":\"LCD\"}}", KezWindowProperty_FullScreen,
     "{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"LCD\"}}",
     "<div>Change to Fullscreen</div><div>The first screen whose name contains \"LCD\"</div>"},
    {"{\"left\":10}", KezWindowProperty_Position, "{\"left\":10,\"top\":0,\"unit\":\"points\"}",
     "Change Window Position: (10, 0) Points"},
    {"{\"top\":-4,\"left\":\"12.9\",\"unit\":\"kez\"}", KezWindowProperty_Position,
     "{\"left\":12,\"top\":-4,\"unit\":\"kez\"}", "Change Window Position: (12, -4) Kez Coordinates"},
    {"{\"unit\":\"pixels\",\"width\":800,\"height\":600}", KezWindowProperty_Size,
     "{\"width\":800,\"height\":600,\"unit\":\"pixels\"}", "Change Window Size: 800x600 Pixels"},
    {"{\"aspectRatio\":1.5,\"unit\":\"pixels\"}", KezWindowProperty_AspectRatio, "{\"aspectRatio\":1.5}",
     "Change Window Aspect Ratio: 1.5"},
    {"{\"aspectRatioReset\":false}", KezWindowProperty_AspectRatioReset, "{\"aspectRatioReset\":true}",
     "Reset Window Aspect Ratio"},
    {"{\"resizable\":true}", KezWindowProperty_Resizable, "{\"resizable\":true}", "Enable Window Resizing"},
    {"{\"resizable\":\"no\"}", KezWindowProperty_Resizable, "{\"resizable\":false}", "Disable Window Resizing"},
    {"{\"cursor\":\"crosshair\"}", KezWindowProperty_Cursor, "{\"cursor\":\"crosshair\"}",
     "Change mouse cursor to Crosshair"},
    {"{\"cursor\":\"sparkles\"}", KezWindowProperty_Cursor, "{\"cursor\":\"none\"}",
     "Change mouse cursor to No cursor"},
    {"{\"level\":2}", KezWindowProperty_Level, "{\"level\":2}", "Change Window Level: Floating"},
    {"{\"level\":3}", KezWindowProperty_Level, "{\"level\":3}", "Change Window Level: Unknown"},
    {"{\"level\":4294967297}", KezWindowProperty_Level, "{\"level\":1}", "Change Window Level: Normal"},
    {"{}", KezWindowProperty_None, "{}", "Unknown window property"},
    {"{\"top\":5,\"height\":4}", KezWindowProperty_None, "{}", "Unknown window property"},
    {"null", KezWindowProperty_None, "{}", "Unknown window property"},
    {"not json", KezWindowProperty_None, "{}", "Unknown window property"},
    {"", KezWindowProperty_None, "{}", "Unknown window property"},
    {"[{\"title\":\"A\"}]", KezWindowProperty_None, "{}", "Unknown window property"},
};

TEST(KezWindowProperty, ReadWriteAndSummary) {
  for (const PropertyCase &c : propertyCases) {
    // Adds the input text to the failure message, since the checks below don't name their row.
    SCOPED_TRACE(c.json);
    ReadProperty r(c.json);
    EXPECT_EQ(r.p.type, c.type);
    EXPECT_EQ(take(KezWindowProperty_getString(r.p)), c.written);
    EXPECT_EQ(take(KezWindowProperty_getSummary(r.p)), c.summary);
    // What is written reads back as the same property.
    ReadProperty back(take(KezWindowProperty_getString(r.p)).c_str());
    // Writing has to settle after one pass: {"left":10} gains "top" and "unit" the first time, and
    // reading that result must add nothing more. The temporary text passed to the constructor
    // lives until the constructor has returned, which is long enough for parsing.
    EXPECT_EQ(back.p.type, c.type);
    EXPECT_EQ(take(KezWindowProperty_getString(back.p)), c.written);
  }
}

// Properties are passed by value and read field by field, so fields that the JSON doesn't mention
// must have defined values and not leftovers.
TEST(KezWindowProperty, PayloadsNotSetAreZero) {
  ReadProperty none("{}");
  EXPECT_EQ(none.p.unit, KezCoordinateUnit_Points);
  EXPECT_EQ(none.p.width, 0);
  EXPECT_EQ(none.p.height, 0);

  // A size is recognised by its width alone; the height that is not given reads as 0.
  ReadProperty size("{\"width\":640,\"unit\":\"pixels\"}");
  EXPECT_EQ(size.p.width, 640);
  EXPECT_EQ(size.p.height, 0);
  EXPECT_EQ(size.p.unit, KezCoordinateUnit_Pixels);

  // A full-screen property without a screen carries the all-zero screen.
  ReadProperty full("{\"fullScreen\":true}");
  EXPECT_EQ(full.p.screen.type, KezScreenType_Active);
  EXPECT_EQ(full.p.screen.id, 0);
  EXPECT_EQ(full.p.screen.name, nullptr);
  EXPECT_FALSE(full.p.screen.isRealized);

  // JSON has no number for NaN, so it arrives as a string. isnan is needed because NaN compares
  // unequal even to itself.
  ReadProperty ratio("{\"aspectRatio\":\"nan\"}");
  EXPECT_TRUE(std::isnan(ratio.p.aspectRatio));
  EXPECT_EQ(take(KezWindowProperty_getSummary(ratio.p)), "Change Window Aspect Ratio: nan");

  // The members are deliberately not in the order of the summary, and the position is printed with
  // two decimals, so 0.5 shows as 0.50.
  ReadProperty interaction(
      "{\"interaction\":{\"position\":{\"x\":0.5,\"y\":0.25},\"isPressed\":true,\"type\":\"click\",\"clickCount\":2}}");
  EXPECT_EQ(interaction.p.type, KezWindowProperty_Interaction);
  EXPECT_EQ(interaction.p.interaction.type, KezInteractionType_Click);
  EXPECT_EQ(take(KezWindowProperty_getSummary(interaction.p)),
            "<div>Type: Click</div><div>Position: 0.50, 0.25</div><div>Is Pressed: Yes</div>"
            "<div>Click Count: 2</div>");
  // Compares field values through areEqual, as the written text alone would not show a member lost
  // in both directions.
  ReadProperty interactionBack(take(KezWindowProperty_getString(interaction.p)).c_str());
  EXPECT_TRUE(KezInteraction_areEqual(interaction.p.interaction, interactionBack.p.interaction));
}

TEST(KezWindowProperty, LevelLabels) {
  EXPECT_STREQ(KezWindowLevel_getLabel(0), "Background");
  EXPECT_STREQ(KezWindowLevel_getLabel(1), "Normal");
  EXPECT_STREQ(KezWindowLevel_getLabel(2), "Floating");
  // Numbers just outside 0 to 2 get a label as well, so callers can print the result without
  // checking the range.
  EXPECT_STREQ(KezWindowLevel_getLabel(3), "Unknown");
  EXPECT_STREQ(KezWindowLevel_getLabel(-1), "Unknown");
}

// Both ends of the range from 0.0001 to 10000 are included, and the rows just beyond them are
// rejected. Zero, negative numbers, NaN and both infinities are refused as well.
TEST(KezWindowProperty, AspectRatioRange) {
  struct {
    double ratio;
    bool realistic;
  } cases[] = {{0.0001, true}, {10000, true},       {1.5, true},       {0.00009999, false}, {10000.01, false},
               {0, false},     {-2, false},         {NAN, false},      {INFINITY, false},   {-INFINITY, false}};
  for (auto &c : cases) EXPECT_EQ(KezWindowProperty_isAspectRatioRealistic(c.ratio), c.realistic) << c.ratio;
}

// ---- The texts a property holds stay alive while a list holds the property.

TEST(KezWindowProperty, ListsKeepTitlesAndScreenNamesAlive) {
  // Neither property is retained here, so the texts have no owner until the list below takes them.
  KezWindowProperty title = KezWindowProperty_makeFromString("{\"title\":\"Output\"}");
  KezWindowProperty full =
      KezWindowProperty_makeFromString("{\"fullScreen\":true,\"screen\":{\"type\":\"match-name\",\"name\":\"LCD\"}}");
  // The counts below mean something only for texts the heap tracks, so this is settled first and
  // ends the test if it fails.
  ASSERT_TRUE(KezHeap_isRegistered(title.title));
  ASSERT_TRUE(KezHeap_isRegistered(full.screen.name));

  // Copying a missing description yields a new empty list, not NULL. It is retained at once so
  // that it stays alive through the calls that follow.
  KezWindowDescription description = KezWindowDescription_copy(nullptr);
  KezWindowDescription_retain(description);
  KezWindowDescription_setProperty(description, title);
  KezWindowDescription_setProperty(description, full);
  // The list holds the only reference; the local structs own nothing and merely carry the same
  // pointers.
  EXPECT_EQ(KezHeap_getReferenceCount(title.title), 1);
  EXPECT_EQ(KezHeap_getReferenceCount(full.screen.name), 1);

  // A copy of the description holds its own references.
  KezWindowDescription copy = KezWindowDescription_copy(description);
  KezWindowDescription_retain(copy);
  // One reference from each list. Releasing the first description must therefore leave the texts
  // alive through the copy.
  EXPECT_EQ(KezHeap_getReferenceCount(title.title), 2);
  KezWindowDescription_release(description);
  ASSERT_TRUE(KezHeap_isRegistered(title.title));
  // List positions start at 1, and properties keep the order in which they were set.
  EXPECT_STREQ(KezListGetValue_KezWindowProperty(copy, 1).title, "Output");
  EXPECT_STREQ(KezListGetValue_KezWindowProperty(copy, 2).screen.name, "LCD");

  // Drops the last references. From here on title and full hold dangling pointers; the checks
  // below only look the addresses up and don't read the texts.
  KezWindowDescription_release(copy);
  EXPECT_FALSE(KezHeap_isRegistered(title.title));
  EXPECT_FALSE(KezHeap_isRegistered(full.screen.name));
}

// ---- Selecting by type, and descriptions.

TEST(KezWindowProperty, PropertiesWithType) {
  // The size between the two titles shows that matches are collected past a gap and in their
  // original order.
  KezList_KezWindowProperty list = KezWindowDescription_makeFromString(
      "[{\"title\":\"first\"},{\"width\":10,\"height\":20},{\"title\":\"second\"}]");
  KezRetain(list);
  KezList_KezWindowProperty titles = KezWindowProperty_getPropertiesWithType(list, KezWindowProperty_Title);
  KezRetain(titles);
  ASSERT_EQ(KezListGetCount_KezWindowProperty(titles), 2u);
  EXPECT_STREQ(KezListGetValue_KezWindowProperty(titles, 1).title, "first");
  EXPECT_STREQ(KezListGetValue_KezWindowProperty(titles, 2).title, "second");
  EXPECT_EQ(KezListGetCount_KezWindowProperty(list), 3u);  // the input is unchanged

  // A type without a match and a missing input list both give an empty list, never NULL, so a
  // caller can count and release the result in the usual way.
  KezList_KezWindowProperty levels = KezWindowProperty_getPropertiesWithType(list, KezWindowProperty_Level);
  KezList_KezWindowProperty fromNothing = KezWindowProperty_getPropertiesWithType(nullptr, KezWindowProperty_Title);
  KezRetain(levels);
  KezRetain(fromNothing);
  ASSERT_NE(levels, nullptr);
  ASSERT_NE(fromNothing, nullptr);
  EXPECT_EQ(KezListGetCount_KezWindowProperty(levels), 0u);
  EXPECT_EQ(KezListGetCount_KezWindowProperty(fromNothing), 0u);
  // Each of the four lists was retained once above and is released once here.
  for (void *l : {titles, levels, fromNothing, list}) KezRelease(l);
}

TEST(KezWindowDescription, CopyAppendAndText) {
  // Appending to the copy of a missing description gives a one-element list.
  KezWindowDescription d = KezWindowDescription_copy(nullptr);
  ASSERT_NE(d, nullptr);
  KezWindowDescription_retain(d);
  // Reading no JSON gives a property of no kind with zeroed fields, a clean start for filling in
  // one by hand. The unit stays at its zero value, which is why "points" appears in the written
  // text.
  KezWindowProperty size = KezWindowProperty_makeFromJson(nullptr);
  EXPECT_EQ(size.type, KezWindowProperty_None);
  size.type = KezWindowProperty_Size;
  size.width = 1024;
  size.height = 768;
  KezWindowDescription_setProperty(d, size);
  EXPECT_EQ(KezListGetCount_KezWindowProperty(KezWindowDescription_getWindowProperties(d)), 1u);
  // The description and its list of properties are the same pointer, so the getter returns no new
  // object and there is nothing extra to release.
  EXPECT_EQ(KezWindowDescription_getWindowProperties(d), d);
  EXPECT_EQ(take(KezWindowDescription_getString(d)), "[{\"width\":1024,\"height\":768,\"unit\":\"points\"}]");
  EXPECT_EQ(take(KezWindowDescription_getSummary(d)),
            "List containing 1 item: <ul><li>Change Window Size: 1024x768 Points</li></ul>");

  // The constructor-like call needs the written text only while it parses, so the temporary string
  // may end with this statement.
  KezWindowDescription back = KezWindowDescription_makeFromString(take(KezWindowDescription_getString(d)).c_str());
  KezWindowDescription_retain(back);
  EXPECT_EQ(KezListGetValue_KezWindowProperty(back, 1).width, 1024);
  KezWindowDescription_release(back);
  KezWindowDescription_release(d);

  // Text that does not parse gives no description; JSON that is no array an empty one.
  EXPECT_EQ(KezWindowDescription_makeFromString("not json"), nullptr);
  EXPECT_EQ(take(KezWindowDescription_getString(nullptr)), "null");
  KezWindowDescription empty = KezWindowDescription_makeFromString("{\"title\":\"A\"}");
  KezWindowDescription_retain(empty);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KezListGetCount_KezWindowProperty(empty), 0u);
  EXPECT_EQ(take(KezWindowDescription_getSummary(empty)), "Empty list");
  // An empty list reads out the property of no JSON.
  EXPECT_EQ(KezListGetValue_KezWindowProperty(empty, 1).type, KezWindowProperty_None);
  KezWindowDescription_release(empty);
}

}  // namespace

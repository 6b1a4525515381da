// The window menus as a model (items, key equivalents, the menu bar that comes back) and the
// window's drag triggers, without a display.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "KezApp.h"
#include "KezDragEvent.h"
#include "KezGraphicsWindow.h"
#include "KezHeap.h"
#include "KezDragTestSupport.h"
#include "KezList_KezUrl.h"
#include "KezWindowMenus.h"
#include "KezWindowReference.h"

namespace {

// The menu bar is shared by the whole process, so the fixture saves the one found at the start and
// puts it back afterwards. A test may therefore install, replace or clear the bar without
// affecting the next one.
class MenusTest : public testing::Test {
 protected:
  void SetUp() override { previous_ = KezApp_getMainMenu(); }
  void TearDown() override { KezApp_setMenu(previous_); }
  KezAppMenuRef previous_;
};

TEST_F(MenusTest, TheThreeMenusHoldTheirItems) {
  KezWindowMenus menus = KezWindowMenus_build();
  ASSERT_EQ(menus.topLevelItems.size(), 3u);
  struct Row {
    size_t menu, index;
    const char *title, *action, *key;
    unsigned long mask;
    int tag;
  };
  // Record and full screen are built with empty titles, because their text depends on state and is
  // set later. The record mask 0x180000 has one bit more than the 0x100000 of the others, which
  // matches the key test below: E needs Ctrl and Alt, F only Ctrl.
  const Row rows[] = {
      {0, 0, "", "toggleRecording", "e", 0x180000, 0},
      {1, 0, "", "toggleFullScreen", "f", 0x100000, 1001},
      {2, 0, "Minimize", "performMiniaturize:", "m", 0x100000, 0},
      {2, 1, "Zoom", "performZoom:", "", 0x100000, 0},
      {2, 2, "Cycle Through Windows", "_cycleWindows:", "`", 0x100000, 0},
  };
  const char *menuTitles[] = {"File", "View", "Window"};
  const size_t counts[] = {1, 1, 3};
  for (size_t m = 0; m < 3; ++m) {
    ASSERT_TRUE(menus.topLevelItems[m]->submenu);
    EXPECT_EQ(menus.topLevelItems[m]->submenu->title, menuTitles[m]);
    EXPECT_EQ(menus.topLevelItems[m]->submenu->items.size(), counts[m]);
  }
  // The tags 1000 here and 1001 on the item below it mark the full screen entry. The retitling
  // test relies on them, so changing a tag means changing that test too.
  EXPECT_EQ(menus.topLevelItems[1]->tag, 1000);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.action);
    const KezAppMenuItemRef &item = menus.topLevelItems[row.menu]->submenu->items[row.index];
    EXPECT_EQ(item->title, row.title);
    EXPECT_EQ(item->action, row.action);
    EXPECT_EQ(item->keyEquivalent, row.key);
    EXPECT_EQ(item->modifierMask, row.mask);
    EXPECT_EQ(item->tag, row.tag);
  }
  // Both shortcuts must point to the very objects in the menus, not to copies. Later tests disable
  // or read an item through them and expect the installed bar to agree.
  EXPECT_EQ(menus.recordItem, menus.topLevelItems[0]->submenu->items[0]);
  EXPECT_EQ(menus.fullScreenItem, menus.topLevelItems[1]->submenu->items[0]);
}

TEST_F(MenusTest, TitlesFollowTheState) {
  EXPECT_STREQ(KezWindowMenus_recordingTitle(false), "Start Recording");
  // The three escaped bytes are the UTF-8 form of a single ellipsis character. Only the stop title
  // ends with it.
  EXPECT_STREQ(KezWindowMenus_recordingTitle(true), "Stop Recording\xE2\x80\xA6");
  EXPECT_STREQ(KezWindowMenus_fullScreenTitle(false), "Enter Full Screen");
  EXPECT_STREQ(KezWindowMenus_fullScreenTitle(true), "Exit Full Screen");
}

TEST_F(MenusTest, SettingItemsReturnsTheMenuBarBeforeAndSetMenuPutsItBack) {
  // Starting without a bar makes the first installation return null. The second must then return
  // the first bar, so a caller can keep that result and hand it back to restore what was there.
  KezApp_setMenu(nullptr);
  KezWindowMenus first = KezWindowMenus_build();
  EXPECT_EQ(KezApp_setMenuItems(first.topLevelItems), nullptr);
  KezAppMenuRef firstBar = KezApp_getMainMenu();
  ASSERT_TRUE(firstBar);
  ASSERT_EQ(firstBar->items.size(), 3u);
  EXPECT_EQ(firstBar->items[0], first.topLevelItems[0]);
  KezWindowMenus second = KezWindowMenus_build();
  EXPECT_EQ(KezApp_setMenuItems(second.topLevelItems), firstBar);
  KezApp_setMenu(firstBar);
  EXPECT_EQ(KezApp_getMainMenu(), firstBar);
}

TEST_F(MenusTest, KeysMatchTheInstalledKeyEquivalentsExactly) {
  KezWindowMenus menus = KezWindowMenus_build();
  KezApp_setMenuItems(menus.topLevelItems);
  struct Row {
    int key, mods;
    const char *action;
  };
  const int ctrl = GLFW_MOD_CONTROL, alt = GLFW_MOD_ALT, shift = GLFW_MOD_SHIFT;
  // An empty action means that no item took the key. Modifiers must match exactly, apart from the
  // two lock keys: Ctrl+E has one too few and Ctrl+Alt+Shift+E one too many, while Ctrl+Alt+E with
  // Num Lock and Caps Lock on still matches.
  const Row rows[] = {
      {GLFW_KEY_E, ctrl | alt, "toggleRecording"},
      {GLFW_KEY_E, ctrl | alt | GLFW_MOD_NUM_LOCK | GLFW_MOD_CAPS_LOCK, "toggleRecording"},
      {GLFW_KEY_E, ctrl, ""},
      {GLFW_KEY_E, ctrl | alt | shift, ""},
      {GLFW_KEY_E, 0, ""},
      {GLFW_KEY_F, ctrl, "toggleFullScreen"},
      {GLFW_KEY_F, ctrl | alt, ""},
      {GLFW_KEY_F, 0, ""},
      {GLFW_KEY_M, ctrl, "performMiniaturize:"},
      {GLFW_KEY_GRAVE_ACCENT, ctrl, "_cycleWindows:"},
      {GLFW_KEY_Z, ctrl, ""},  // Zoom has no key
      {GLFW_KEY_ESCAPE, 0, ""},
      {GLFW_KEY_ESCAPE, ctrl, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << row.key << " mods " << row.mods);
    EXPECT_EQ(KezWindowMenus_actionForGlfwKey(row.key, row.mods), row.action);
  }
  // A disabled item takes no key; without a menu bar no key matches.
  menus.fullScreenItem->enabled = false;
  // The item was disabled through the built menus after installation, so this also shows that the
  // lookup reads the live items and not a copy made when the bar was set.
  EXPECT_EQ(KezWindowMenus_actionForGlfwKey(GLFW_KEY_F, ctrl), "");
  KezApp_setMenu(nullptr);
  EXPECT_EQ(KezWindowMenus_actionForGlfwKey(GLFW_KEY_E, ctrl | alt), "");
}

TEST_F(MenusTest, TheFullScreenItemIsRetitledOnlyWhileTheseMenusAreInstalled) {
  KezWindowMenus menus = KezWindowMenus_build();
  KezApp_setMenuItems(menus.topLevelItems);
  KezWindowMenus_updateFullScreenMenu(true);
  EXPECT_EQ(menus.fullScreenItem->title, "Exit Full Screen");
  KezWindowMenus_updateFullScreenMenu(false);
  EXPECT_EQ(menus.fullScreenItem->title, "Enter Full Screen");
  // Another menu bar without the tagged items: nothing changes, nothing breaks.
  auto other = std::make_shared<KezAppMenuItem>();
  other->title = "Other";
  other->tag = 1000;  // the tag, but no submenu
  KezApp_setMenuItems({other});
  KezWindowMenus_updateFullScreenMenu(true);
  // The first menus are still held here but no longer installed. Their title stays as it was
  // although the update asked for the other one, so the update has to search the current bar and
  // not a remembered item.
  EXPECT_EQ(menus.fullScreenItem->title, "Enter Full Screen");
  KezApp_setMenu(nullptr);
  // There is no bar to search now. The call only has to return, so nothing is checked after it.
  KezWindowMenus_updateFullScreenMenu(true);
}

TEST_F(MenusTest, BecomingMainInstallsTheMenusAndResigningPutsTheOldBarBack) {
  // An empty menu serves as a marker: the checks compare object identity, so its contents don't
  // matter.
  auto sentinel = std::make_shared<KezAppMenu>();
  KezApp_setMenu(sentinel);
  KezGraphicsWindow window;
  window.becomeMainWindow();
  EXPECT_TRUE(window.hasInstalledMenus());
  ASSERT_TRUE(window.recordMenuItem());
  EXPECT_EQ(window.recordMenuItem()->title, "Start Recording");
  KezAppMenuRef bar = KezApp_getMainMenu();
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->items.size(), 3u);
  EXPECT_EQ(bar->items[1]->submenu->items[0]->title, "Enter Full Screen");
  // Focused again: the menus are rebuilt, and the old bar is still the one to come back.
  window.becomeMainWindow();
  // The variable still holds the first bar, so the new one can't reuse its address and the
  // comparison is reliable.
  EXPECT_NE(KezApp_getMainMenu(), bar);
  // The window became main twice but resigns once. Had the second call saved the bar current at
  // that moment, the window's own first bar would come back here instead of the marker.
  window.resignMainWindow();
  EXPECT_EQ(KezApp_getMainMenu(), sentinel);
  // Closing a window that is not main leaves the menu bar alone.
  auto other = std::make_shared<KezAppMenu>();
  KezApp_setMenu(other);
  window.close();
  EXPECT_EQ(KezApp_getMainMenu(), other);
}

TEST_F(MenusTest, ClosingTheMainWindowPutsTheOldBarBack) {
  auto sentinel = std::make_shared<KezAppMenu>();
  KezApp_setMenu(sentinel);
  KezGraphicsWindow window;
  window.becomeMainWindow();
  // There is no resign call first, so closing has to restore the bar by itself while the window is
  // still main.
  window.close();
  EXPECT_EQ(KezApp_getMainMenu(), sentinel);
}

TEST_F(MenusTest, EscapeAndOtherKeysDoNothingInAWindowedWindow) {
  KezGraphicsWindow window;
  window.becomeMainWindow();
  for (int key : {GLFW_KEY_ESCAPE, GLFW_KEY_A, GLFW_KEY_SPACE}) window.keyPressed(key, 0);
  EXPECT_FALSE(window.isFullScreen());
  // An action name that the window doesn't know is reported as false, not treated as an error.
  EXPECT_FALSE(window.performAction("unknownAction:"));
  window.close();
}

// ---- Drag triggers

struct Fired {
  std::string kind;
  float x, y;
  std::vector<std::string> urls;
};
// The drag callbacks are plain functions that receive nothing but the event, so they report
// through this global. The fixture empties it before each drag test.
std::vector<Fired> fired;

void record(const char *kind, KezDragEvent event) {
  Fired f{kind, event.position.x, event.position.y, {}};
  uint64_t count = KezListGetCount_KezUrl(event.urls);
  // List indexes start at 1 and the last one equals the count: three URLs are read at 1, 2 and 3,
  // and an empty list skips the loop. Each value is copied into a string, so the record doesn't
  // depend on the event's list after the callback returns.
  for (uint64_t i = 1; i <= count; ++i) f.urls.push_back(KezListGetValue_KezUrl(event.urls, i));
  fired.push_back(f);
}
void entered(KezDragEvent e) { record("entered", e); }
void movedTo(KezDragEvent e) { record("moved", e); }
void completed(KezDragEvent e) { record("completed", e); }
void exited(KezDragEvent e) { record("exited", e); }

class DragTest : public testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    window_.initDrag();
  }
  void TearDown() override { window_.close(); }
  // Builds the drag info for a file drag. The flag has to be set along with the names, since it is
  // what tells a file drag from one carrying text or an image.
  static KezGraphicsWindowDragInfo files(std::vector<std::string> names) {
    KezGraphicsWindowDragInfo info;
    info.hasFileNames = true;
    info.fileNames = std::move(names);
    return info;
  }
  KezGraphicsWindow window_;
};

TEST_F(DragTest, WithoutTriggersEveryDragIsRefused) {
  KezGraphicsWindowDragInfo info = files({"/tmp/a"});
  // The entered and updated calls answer with a number: 0 refuses the drag, and the tests with
  // callbacks expect 4 when it is accepted. The drop itself answers true or false.
  EXPECT_EQ(window_.draggingEntered(info), 0);
  EXPECT_EQ(window_.draggingUpdated(info), 0);
  EXPECT_FALSE(window_.performDragOperation(info));
  window_.draggingExited(info);
  EXPECT_TRUE(fired.empty());
}

TEST_F(DragTest, EachCallFiresItsOwnSetWithNormalisedUrlsInOrder) {
  KezWindowReference_addDragCallbacks(&window_, entered, movedTo, completed, exited);
  // The names are deliberately unsorted and one contains a space, so the check below notices both
  // a changed order and a path that wasn't normalised.
  KezGraphicsWindowDragInfo info = files({"/tmp/b b.txt", "/tmp/a.txt", "/tmp/c"});
  EXPECT_EQ(window_.draggingEntered(info), 4);
  EXPECT_EQ(window_.draggingUpdated(info), 4);
  EXPECT_TRUE(window_.performDragOperation(info));
  window_.draggingExited(info);
  ASSERT_EQ(fired.size(), 4u);
  const char *kinds[] = {"entered", "moved", "completed", "exited"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fired[i].kind, kinds[i]);
    EXPECT_EQ(fired[i].urls, KezDragTest_normalised({"/tmp/b b.txt", "/tmp/a.txt", "/tmp/c"}));
    // Searching backwards from position 0 can only match at the very start, so the result is 0 for
    // a URL beginning with the scheme and npos otherwise.
    for (const std::string &url : fired[i].urls) EXPECT_EQ(url.rfind("file:", 0), 0u) << url;
  }
  // Removal names the same four functions as the registration. With the sets empty again, the same
  // drag that was accepted above is refused.
  KezWindowReference_removeDragCallbacks(&window_, entered, movedTo, completed, exited);
  fired.clear();
  EXPECT_EQ(window_.draggingEntered(info), 0);
  EXPECT_FALSE(window_.performDragOperation(info));
  EXPECT_TRUE(fired.empty());
}

TEST_F(DragTest, ADragWithoutFileNamesIsRefused) {
  KezWindowReference_addDragCallbacks(&window_, entered, movedTo, completed, exited);
  KezGraphicsWindowDragInfo text;  // text or an image: no file names
  EXPECT_EQ(window_.draggingEntered(text), 0);
  EXPECT_FALSE(window_.performDragOperation(text));
  EXPECT_TRUE(fired.empty());
  KezWindowReference_removeDragCallbacks(&window_, entered, movedTo, completed, exited);
}

TEST_F(DragTest, EachPlatformStepGoesToItsDragDestinationCall) {
  KezWindowReference_addDragCallbacks(&window_, entered, movedTo, completed, exited);
  const std::vector<std::string> paths = {"/tmp/one", "/tmp/two three"};
  struct Row {
    KezPlatformDragPhase phase;
    bool hasFileNames;
    bool answer;
    const char *fired;  // NULL: nothing
  };
  // The exited step answers false even when its callback runs, so the answer alone doesn't show
  // whether anything fired. That is why the table lists both.
  const Row rows[] = {
      {KezPlatformDragPhase::Entered, true, true, "entered"},
      {KezPlatformDragPhase::Updated, true, true, "moved"},
      {KezPlatformDragPhase::Dropped, true, true, "completed"},
      {KezPlatformDragPhase::Exited, true, false, "exited"},
      // A drag that carries no local files is refused at every step and fires nothing.
      {KezPlatformDragPhase::Entered, false, false, nullptr},
      {KezPlatformDragPhase::Updated, false, false, nullptr},
      {KezPlatformDragPhase::Dropped, false, false, nullptr},
      {KezPlatformDragPhase::Exited, false, false, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << (int)row.phase << " " << row.hasFileNames);
    fired.clear();
    // The paths are passed in the refused rows too, so the refusal there comes from the flag and
    // not from an empty list.
    EXPECT_EQ(window_.platformDragged(row.phase, row.hasFileNames, paths, 0, 0), row.answer);
    if (!row.fired) {
      EXPECT_TRUE(fired.empty());
      continue;
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].kind, row.fired);
    EXPECT_EQ(fired[0].urls, KezDragTest_normalised(paths));
  }
  // Whether the window accepts drags follows from the registered callbacks: true while they are
  // present, false once they are removed.
  EXPECT_TRUE(window_.acceptsDrags());
  KezWindowReference_removeDragCallbacks(&window_, entered, movedTo, completed, exited);
  EXPECT_FALSE(window_.acceptsDrags());
  fired.clear();
  EXPECT_FALSE(window_.platformDragged(KezPlatformDragPhase::Entered, true, paths, 0, 0));
  EXPECT_TRUE(fired.empty());
}

TEST_F(DragTest, ANullReferenceDoesNothing) {
  KezWindowReference_addDragCallbacks(nullptr, entered, movedTo, completed, exited);
  KezWindowReference_removeDragCallbacks(nullptr, entered, movedTo, completed, exited);
  // Neither call had a window to act on, so this one still has no callbacks and refuses a valid
  // file drag.
  EXPECT_EQ(window_.draggingEntered(files({"/tmp/a"})), 0);
}

}  // namespace

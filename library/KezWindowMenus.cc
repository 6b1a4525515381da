// The output window's menus and key equivalents.
#include "KezWindowMenus.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// Builds the menu items for an output window and turns GLFW key presses into the action strings
// those items carry. The two halves meet in the application's main menu: items are stored with a
// lower-case key string and a modifier mask, and a key press is converted to the same form before
// the lookup. A change to one form therefore needs the same change in the other.
const char *const KezWindowMenus_toggleRecordingAction = "toggleRecording";
const char *const KezWindowMenus_toggleFullScreenAction = "toggleFullScreen";
const char *const KezWindowMenus_miniaturizeAction = "performMiniaturize:";
const char *const KezWindowMenus_zoomAction = "performZoom:";
const char *const KezWindowMenus_cycleWindowsAction = "_cycleWindows:";

namespace {

KezAppMenuItemRef makeItem(const char *title, const char *action, const char *key, unsigned long mask, int tag = 0) {
  auto item = std::make_shared<KezAppMenuItem>();
  item->title = title;
  item->action = action;
  item->keyEquivalent = key;
  item->modifierMask = mask;
  item->tag = tag;
  return item;
}

KezAppMenuItemRef makeTopLevel(const char *title, std::vector<KezAppMenuItemRef> items, int tag = 0) {
  auto menu = std::make_shared<KezAppMenu>();
  menu->title = title;
  menu->items = std::move(items);
  auto top = std::make_shared<KezAppMenuItem>();
  top->title = title;
  top->modifierMask = 0;
  top->tag = tag;
  top->submenu = menu;
  return top;
}

}  // namespace

KezWindowMenus KezWindowMenus_build() {
  KezWindowMenus menus;
  // The struct and the menu tree share this item, so a title set through the struct shows in the
  // menu.
  menus.recordItem = makeItem("", KezWindowMenus_toggleRecordingAction, "e",
                              KezAppModifierCommand | KezAppModifierOption);
  menus.fullScreenItem = makeItem("", KezWindowMenus_toggleFullScreenAction, "f", KezAppModifierCommand,
                                  KezWindowMenus_fullScreenItemTag);
  menus.topLevelItems.push_back(makeTopLevel("File", {menus.recordItem}));
  menus.topLevelItems.push_back(makeTopLevel("View", {menus.fullScreenItem}, KezWindowMenus_viewMenuTag));
  menus.topLevelItems.push_back(makeTopLevel(
      "Window", {makeItem("Minimize", KezWindowMenus_miniaturizeAction, "m", KezAppModifierCommand),
                 makeItem("Zoom", KezWindowMenus_zoomAction, "", KezAppModifierCommand),
                 makeItem("Cycle Through Windows", KezWindowMenus_cycleWindowsAction, "`", KezAppModifierCommand)}));
  return menus;
}

const char *KezWindowMenus_recordingTitle(bool recording) {
  return recording ? "Stop Recording\u2026" : "Start Recording";
}

const char *KezWindowMenus_fullScreenTitle(bool fullScreen) {
  return fullScreen ? "Exit Full Screen" : "Enter Full Screen";
}

void KezWindowMenus_updateFullScreenMenu(bool fullScreen) {
  // The search goes through whatever menu bar is installed now, which may have no View menu.
  KezAppMenuItemRef view = KezAppMenu_itemWithTag(KezApp_getMainMenu(), KezWindowMenus_viewMenuTag);
  if (!view) return;
  KezAppMenuItemRef item = KezAppMenu_itemWithTag(view->submenu, KezWindowMenus_fullScreenItemTag);
  if (item) item->title = KezWindowMenus_fullScreenTitle(fullScreen);
}

std::string KezWindowMenus_keyEquivalentForGlfwKey(int glfwKey) {
  // GLFW numbers its letter keys consecutively, so the offset from A carries over: GLFW_KEY_E is 4
  // past A and gives 'a' + 4, "e". Letters come out in lower case whether or not Shift is held;
  // Shift is reported in the mask.
  if (glfwKey >= GLFW_KEY_A && glfwKey <= GLFW_KEY_Z) return std::string(1, (char)('a' + glfwKey - GLFW_KEY_A));
  if (glfwKey >= GLFW_KEY_0 && glfwKey <= GLFW_KEY_9) return std::string(1, (char)('0' + glfwKey - GLFW_KEY_0));
  if (glfwKey == GLFW_KEY_GRAVE_ACCENT) return "`";
  return "";
}

// Other bits, such as Super or Num Lock, are dropped: Ctrl+Alt with Num Lock on gives just Command
// and Option.
unsigned long KezWindowMenus_modifiersForGlfwMods(int glfwMods) {
  unsigned long mask = 0;
  if (glfwMods & GLFW_MOD_CONTROL) mask |= KezAppModifierCommand;
  if (glfwMods & GLFW_MOD_ALT) mask |= KezAppModifierOption;
  if (glfwMods & GLFW_MOD_SHIFT) mask |= KezAppModifierShift;
  return mask;
}

// For example, Ctrl+Alt+E becomes "e" with Command and Option, which is the recording item's
// equivalent, so the result is "toggleRecording" while that item is installed and enabled.
std::string KezWindowMenus_actionForGlfwKey(int glfwKey, int glfwMods) {
  std::string key = KezWindowMenus_keyEquivalentForGlfwKey(glfwKey);
  // The Zoom item's key equivalent is also empty, so a key without a mapping stops here rather
  // than being looked up as "".
  if (key.empty()) return "";
  KezAppMenuItemRef item =
      KezAppMenu_findKeyEquivalent(KezApp_getMainMenu(), key, KezWindowMenus_modifiersForGlfwMods(glfwMods));
  return item ? item->action : "";
}

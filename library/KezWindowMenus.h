#pragma once
/**
 * KezWindowMenus: the File, View and Window menus that an output window installs in the
 * application's menu bar while it is the main (focused) window, and the translation of the
 * window's key presses into the menus' key equivalents.
 *
 * | Menu   | Item                                   | Action                | Key        | Tag  |
 * |--------|----------------------------------------|-----------------------|------------|------|
 * | File   | "Start Recording" / "Stop Recording…"  | toggleRecording       | Ctrl+Alt+E |      |
 * | View   | "Enter Full Screen" / "Exit Full Screen" | toggleFullScreen    | Ctrl+F     | 1001 |
 * | Window | "Minimize"                             | performMiniaturize:   | Ctrl+M     |      |
 * | Window | "Zoom"                                 | performZoom:          |            |      |
 * | Window | "Cycle Through Windows"                | _cycleWindows:        | Ctrl+`     |      |
 *
 * The View menu's top-level item has the tag 1000. Ctrl stands for Command and Alt for Option.
 */
#include <string>

#include "KezApp.h"

/// Tags of the View menu's top-level item and of its full-screen item.
constexpr int KezWindowMenus_viewMenuTag = 1000;
constexpr int KezWindowMenus_fullScreenItemTag = 1001;

/// Actions the items send.
extern const char *const KezWindowMenus_toggleRecordingAction;
extern const char *const KezWindowMenus_toggleFullScreenAction;
extern const char *const KezWindowMenus_miniaturizeAction;
extern const char *const KezWindowMenus_zoomAction;
extern const char *const KezWindowMenus_cycleWindowsAction;

/// The three top-level items, in the order File, View, Window. The recording item and the
/// full-screen item are made with empty titles and handed back.
struct KezWindowMenus {
  std::vector<KezAppMenuItemRef> topLevelItems;
  KezAppMenuItemRef recordItem;
  KezAppMenuItemRef fullScreenItem;
};
KezWindowMenus KezWindowMenus_build();

/// "Start Recording" or "Stop Recording…".
const char *KezWindowMenus_recordingTitle(bool recording);
/// "Enter Full Screen" or "Exit Full Screen".
const char *KezWindowMenus_fullScreenTitle(bool fullScreen);

/// In the application's current menu bar, the item with tag 1000's submenu's item with tag
/// 1001, retitled for the full-screen state. Nothing changes when the items are not there.
void KezWindowMenus_updateFullScreenMenu(bool fullScreen);

/// The key equivalent and the modifier mask for a GLFW key and modifier bits; "" for keys that
/// no menu item can have.
std::string KezWindowMenus_keyEquivalentForGlfwKey(int glfwKey);
unsigned long KezWindowMenus_modifiersForGlfwMods(int glfwMods);

/// The action of the enabled item of the current menu bar whose key equivalent is that GLFW key
/// with those modifiers, or "".
std::string KezWindowMenus_actionForGlfwKey(int glfwKey, int glfwMods);

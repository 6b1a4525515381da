#pragma once
/**
 * libKezApp: the application module. The window system's initialisation on the main thread,
 * main-thread execution, the application's name and folders, and window defaults.
 *
 * GLFW is initialised on the main thread by KezApp_init; every GLFW call happens on the main
 * thread. Without an X display the module logs it once and stays usable without windows.
 */
#include <stdbool.h>

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

/// Initialises the window system (GLFW over X11) on the main thread, once; later calls do
/// nothing. Called from another thread, it runs the initialisation on the main thread and waits.
/// The argument is accepted for the callers; both values initialise the same way.
void KezApp_init(bool isGraphical);
/// Whether KezApp_init found an X display (false before it is called).
bool KezApp_isWindowSystemAvailable(void);

#ifdef __cplusplus
/// Runs the block on the main thread and returns once it has run: at once when called on the
/// main thread, otherwise through the main queue.
void KezApp_executeOnMainThread(std::function<void()> block);
#endif
void KezApp_executeOnMainThread_f(void *context, void (*function)(void *context));

/// A new heap copy of the application's name (the executable's file name), which the caller frees.
char *KezApp_getName(void);

/// Seconds a window takes to fade in and out.
extern double KezApp_windowFadeSeconds;
/// The content width, in points, of a new output window (its height is 768).
extern int KezGraphicsWindowDefaultWidth;

/// Registers a function called once when the composition is torn down (forwarded to the
/// executable's kezAddCompositionFiniCallback; without one the function is never called).
void KezAddCompositionFiniCallback(void (*callback)(void));

/// The folder that holds the frameworks: $KEZ_FRAMEWORK_PATH when set, else
/// <executable's folder>/../Frameworks when it holds Kez.framework, else "". Not freed by the caller.
const char *KezGetFrameworkPath(void);
/// The same for the runner framework: $KEZ_RUNNER_FRAMEWORK_PATH, then $KEZ_FRAMEWORK_PATH, then
/// <executable's folder>/../Frameworks when it holds KezRunner.framework, else "".
const char *KezGetRunnerFrameworkPath(void);
/// The running composition's working directory, else the process's current directory: an
/// absolute path that the caller does not free.
const char *KezGetWorkingDirectory(void);


#ifdef __cplusplus
}  // extern "C"

#include <memory>
#include <string>
#include <vector>

/**
 * The application's menu bar: a model of our own (X11 has no application menus). A menu holds
 * items; an item has a title, an action (the name of the command it sends to the main window or
 * the application), a key equivalent with its modifier mask, a tag, an enabled state and
 * optionally a submenu. Menus and items are shared objects: whoever built them may keep pointers
 * to items and retitle them while they are installed.
 *
 * Key equivalents are matched against key presses of the focused window (see
 * KezAppMenu_findKeyEquivalent). The modifier masks are the platform's: Command 0x100000, Option
 * 0x80000, Control 0x40000, Shift 0x20000. On this system the Ctrl key stands for Command and the
 * Alt key for Option.
 *
 * The menu bar itself is guarded by a mutex: any thread may install it or ask for it. Items are
 * retitled, enabled and matched on the main thread.
 */
enum : unsigned long {
  KezAppModifierShift = 0x20000,
  KezAppModifierControl = 0x40000,
  KezAppModifierOption = 0x80000,
  KezAppModifierCommand = 0x100000,
  KezAppModifierMask = 0x1e0000,
};

struct KezAppMenu;

struct KezAppMenuItem {
  std::string title;
  std::string action;         ///< "" for none
  std::string keyEquivalent;  ///< one character in UTF-8 ("e", "`"), "" for none
  unsigned long modifierMask = KezAppModifierCommand;
  int tag = 0;
  bool enabled = true;
  std::shared_ptr<KezAppMenu> submenu;
};

struct KezAppMenu {
  std::string title;
  std::vector<std::shared_ptr<KezAppMenuItem>> items;
};

typedef std::shared_ptr<KezAppMenu> KezAppMenuRef;
typedef std::shared_ptr<KezAppMenuItem> KezAppMenuItemRef;

/// Installs a new menu bar holding `items` (top-level items, each with its submenu) and returns
/// the menu bar that was in place before (NULL when there was none).
KezAppMenuRef KezApp_setMenuItems(const std::vector<KezAppMenuItemRef> &items);
/// Makes `menu` the menu bar again (NULL: no menu bar).
void KezApp_setMenu(KezAppMenuRef menu);
/// The menu bar now in place, or NULL.
KezAppMenuRef KezApp_getMainMenu(void);

/// The item of `menu` with that tag (not searching submenus), or NULL.
KezAppMenuItemRef KezAppMenu_itemWithTag(const KezAppMenuRef &menu, int tag);
/// The enabled item, at any depth, whose key equivalent is `key` (compared without case for
/// letters) and whose modifier mask equals `modifiers` in the Shift, Control, Option and Command
/// bits; NULL when none matches.
KezAppMenuItemRef KezAppMenu_findKeyEquivalent(const KezAppMenuRef &menu, const std::string &key,
                                               unsigned long modifiers);

#endif

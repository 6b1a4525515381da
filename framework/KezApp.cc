// The application module over GLFW and X11.
#include "KezApp.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>

#include "KezDispatch.h"
#include "KezEventLoop.h"
#include "KezHeap.h"

// Connects the program to GLFW and to its surroundings: it brings the window system up once on the
// main thread, runs blocks there for other threads, and works out names and folders from the
// executable, the environment and symbols looked up in the running process. KezApp_init must
// succeed before windows are available; the outcome is kept in an atomic flag. Paths are returned
// as pointers into a store that is never freed. The menu bar is a separate shared model behind its
// own mutex, installed and fetched as a whole and searched by tag or key equivalent.
double KezApp_windowFadeSeconds = 0.25;
int KezGraphicsWindowDefaultWidth = 1024;

namespace {

// Atomic because the main thread sets it while other threads may ask for it.
std::atomic<bool> windowSystemAvailable{false};

void glfwError(int code, const char *description) {
  KEZ_LOG("Error: window system (GLFW %d): %s", code, description ? description : "");
}

void waitForEvents(double timeoutSeconds) { glfwWaitEventsTimeout(timeoutSeconds); }
// GLFW lets any thread post an empty event, which makes a pending glfwWaitEventsTimeout on the
// main thread return early.
void wakeEvents(void) { glfwPostEmptyEvent(); }

void initOnMainThread() {
  static bool done = false;  // main thread only
  if (done) return;
  // Set before the attempt, so a missing display or a failed glfwInit is not tried again by later
  // calls.
  done = true;
  // GLFW accepts an error callback before glfwInit, so failures of the initialisation itself are
  // logged too.
  glfwSetErrorCallback(glfwError);
  const char *display = getenv("DISPLAY");
  if (!display || !*display) {
    KEZ_LOG("Warning: no X display (DISPLAY is not set); running without windows.");
    return;
  }
  // Layers present from their own draw queues: Xlib must be thread-safe before any connection.
  XInitThreads();
  if (!glfwInit()) {
    KEZ_LOG("Warning: couldn't open the X display '%s'; running without windows.", display);
    return;
  }
  windowSystemAvailable = true;
  // Installed only once GLFW is up, since its wait and wake calls need an initialised library.
  KezEventLoop_setWaitFunctions(waitForEvents, wakeEvents);
}

std::string executablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "";
  // readlink writes no terminating NUL, so the length has to come from its result.
  return std::string(buffer, (size_t)n);
}

// For /opt/app/bin/run this resolves /opt/app/bin/../Frameworks to /opt/app/Frameworks. It returns
// that folder, not the framework inside it, and "" unless the framework is there as a directory.
std::string frameworksBesideExecutable(const char *framework) {
  std::string exe = executablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  std::string folder = exe.substr(0, slash) + "/../Frameworks";
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) return "";
  struct stat st;
  if (stat((std::string(resolved) + "/" + framework).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return resolved;
}

// Strings handed out without being freed by the caller: kept for the rest of the process.
const char *keep(const std::string &text) {
  static std::mutex mutex;
  // Never destroyed, so handed-out pointers last through process exit. A list leaves its strings
  // in place as it grows; a vector could move them and invalidate earlier c_str results.
  static std::list<std::string> *kept = new std::list<std::string>;
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::string &s : *kept)
    if (s == text) return s.c_str();
  kept->push_back(text);
  return kept->back().c_str();
}

}  // namespace

extern "C" {

void KezApp_init(bool) {
  if (KezDispatch_isMainThread())
    initOnMainThread();
  else
    KezApp_executeOnMainThread(initOnMainThread);
}

bool KezApp_isWindowSystemAvailable(void) { return windowSystemAvailable; }

void KezApp_executeOnMainThread(std::function<void()> block) {
  if (!block) return;
  // A synchronous dispatch to the main queue from the main thread would wait for itself, so the
  // block runs directly here.
  if (KezDispatch_isMainThread()) {
    block();
    return;
  }
  KezDispatch_sync(KezDispatch_getMainQueue(), std::move(block));
}

void KezApp_executeOnMainThread_f(void *context, void (*function)(void *context)) {
  if (!function) return;
  // The call returns only after the function has run, so the context need only stay valid until
  // then.
  KezApp_executeOnMainThread([context, function] { function(context); });
}

char *KezApp_getName(void) {
  std::string exe = executablePath();
  // An executable replaced or removed on disk while it runs (a rebuild) reads back from the
  // kernel with " (deleted)" appended; that is no part of its name.
  static const std::string deleted = " (deleted)";
  struct stat st;
  // The suffix is cut only if no file exists under the full path: a removed /opt/bin/tool reads
  // back as "tool (deleted)" and becomes "tool", while a file really named that way keeps its
  // name.
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      lstat(exe.c_str(), &st) != 0)
    exe.resize(exe.size() - deleted.size());
  size_t slash = exe.rfind('/');
  std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  if (name.empty()) name = "kez-composition";
  return strdup(name.c_str());
}

void KezAddCompositionFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  typedef void (*AddFunction)(void *, void (*)(void));
  // Looked up at run time, so this module links without the composition runtime.
  auto add = (AddFunction)dlsym(RTLD_DEFAULT, "kezAddCompositionFiniCallback");
  if (add)
    add(nullptr, callback);
  else if (KezIsDebugEnabled())
    KEZ_LOG("No composition runtime in this process; the fini callback will not be called.");
}

const char *KezGetFrameworkPath(void) {
  // Worked out on the first call only; later changes to the environment have no effect. A variable
  // that is set but empty still counts as set and prevents the folder search.
  static const char *path = [] {
    const char *env = getenv("KEZ_FRAMEWORK_PATH");
    return keep(env ? std::string(env) : frameworksBesideExecutable("Kez.framework"));
  }();
  return path;
}

const char *KezGetRunnerFrameworkPath(void) {
  static const char *path = [] {
    const char *env = getenv("KEZ_RUNNER_FRAMEWORK_PATH");
    if (!env) env = getenv("KEZ_FRAMEWORK_PATH");
    return keep(env ? std::string(env) : frameworksBesideExecutable("KezRunner.framework"));
  }();
  return path;
}

// Asks afresh on each call, unlike the framework paths, so a changed directory gives a new string
// while pointers returned earlier stay valid.
const char *KezGetWorkingDirectory(void) {
  typedef char *(*GetFunction)(void *);
  auto get = (GetFunction)dlsym(RTLD_DEFAULT, "kezGetWorkingDirectory");
  char *directory = get ? get(nullptr) : getcwd(nullptr, 0);
  if (!directory) return "/";
  const char *kept = keep(directory);
  free(directory);
  return kept;
}

}  // extern "C"

// --- The menu bar ------------------------------------------------------------------------------

namespace {

std::mutex &menuMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}
// Returns the shared slot itself, so callers hold menuMutex while they read or assign it.
KezAppMenuRef &mainMenu() {
  static KezAppMenuRef *menu = new KezAppMenuRef;
  return *menu;
}

// Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact.
std::string lowerAscii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

// Searches depth first, each item before its submenu, and the first match wins. The key must
// already be lower case and the modifiers masked. A disabled item cannot match, but its submenu is
// still searched.
KezAppMenuItemRef findKey(const KezAppMenuRef &menu, const std::string &key, unsigned long modifiers, int depth) {
  // Menus are trees built by the program; the depth bound guards against a menu hung inside itself.
  if (!menu || depth > 16) return nullptr;
  for (const KezAppMenuItemRef &item : menu->items) {
    if (!item) continue;
    if (item->enabled && !item->keyEquivalent.empty() && lowerAscii(item->keyEquivalent) == key &&
        (item->modifierMask & KezAppModifierMask) == modifiers)
      return item;
    if (KezAppMenuItemRef found = findKey(item->submenu, key, modifiers, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace

KezAppMenuRef KezApp_setMenuItems(const std::vector<KezAppMenuItemRef> &items) {
  auto bar = std::make_shared<KezAppMenu>();
  for (const KezAppMenuItemRef &item : items)
    if (item) bar->items.push_back(item);
  std::lock_guard<std::mutex> lock(menuMutex());
  // Swapped under one lock, so the returned menu is exactly the one replaced and can be handed to
  // KezApp_setMenu to restore it.
  KezAppMenuRef old = mainMenu();
  mainMenu() = bar;
  return old;
}

void KezApp_setMenu(KezAppMenuRef menu) {
  std::lock_guard<std::mutex> lock(menuMutex());
  mainMenu() = std::move(menu);
}

KezAppMenuRef KezApp_getMainMenu(void) {
  std::lock_guard<std::mutex> lock(menuMutex());
  // The shared pointer is copied under the lock, so the caller's menu stays alive even if another
  // is installed meanwhile.
  return mainMenu();
}

KezAppMenuItemRef KezAppMenu_itemWithTag(const KezAppMenuRef &menu, int tag) {
  if (!menu) return nullptr;
  // With duplicate tags the first item in menu order is returned.
  for (const KezAppMenuItemRef &item : menu->items)
    if (item && item->tag == tag) return item;
  return nullptr;
}

KezAppMenuItemRef KezAppMenu_findKeyEquivalent(const KezAppMenuRef &menu, const std::string &key,
                                               unsigned long modifiers) {
  if (key.empty()) return nullptr;
  // Bits outside the mask are dropped: 0x100001 becomes 0x100000 and matches a plain Command item,
  // whereas 0x120000 keeps Shift and does not.
  return findKey(menu, lowerAscii(key), modifiers & KezAppModifierMask, 0);
}

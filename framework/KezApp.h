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
}
#endif

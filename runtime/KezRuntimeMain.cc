// Process entry: options, the licence and usage texts, start-up and the main loop, and the
// small runtime interface that the executable exports.
#include <dirent.h>
#include <errno.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "KezApp.h"
#include "KezEventLoop.h"
#include "KezHeap.h"
#include "KezRuntimeState.h"
#include "runtime/KezRuntime.h"

extern "C" {
KezRuntimeState *kezRuntimeState = nullptr;
pthread_t KezApp_mainThread;
}

namespace {

KezRuntimeState *runtimeState = nullptr;
// Whether the last kezInitInProcess got as far as starting the composition.
bool compositionStarted = false;
// The executable's own handle, kept open for the runtime state (which closes it in fini) when
// the start did not get that far.
void *selfHandle = nullptr;
// The top-level composition state built by kezInitInProcess; kept for the rest of the process.
KezCompositionState *topCompositionState = nullptr;

const struct option options[] = {
    {"help", no_argument, nullptr, 0},
    {"kez-control", required_argument, nullptr, 0},
    {"kez-telemetry", required_argument, nullptr, 0},
    {"kez-pause", no_argument, nullptr, 0},
    {"kez-loader", required_argument, nullptr, 0},
    {"kez-runner-pipe", required_argument, nullptr, 0},
    {"kez-continue-if-runner-dies", no_argument, nullptr, 0},
    {"kez-licenses", no_argument, nullptr, 0},
    {"kez-runner-pid", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

KezRuntimeState *stateFor(KezCompositionState *compositionState) {
  return compositionState ? compositionState->runtimeState : runtimeState;
}

void writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= (size_t)n;
  }
}

// A process id or descriptor given on the command line: a decimal number in [minimum, INT_MAX].
bool parseOptionNumber(const char *text, long minimum, int *value) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  long parsed = strtol(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || parsed < minimum || parsed > INT_MAX) return false;
  *value = (int)parsed;
  return true;
}

void printLicenses() {
  printf("This composition may include software licensed under the following terms:\n\n");

  std::string folder;
  const char *frameworkPath = KezGetFrameworkPath();
  const char *runnerFrameworkPath = KezGetRunnerFrameworkPath();
  if (frameworkPath && *frameworkPath)
    folder = std::string(frameworkPath) + "/Kez.framework/Versions/2/Documentation/Licenses";
  else if (runnerFrameworkPath && *runnerFrameworkPath)
    folder = std::string(runnerFrameworkPath) + "/KezRunner.framework/Versions/2/Documentation/Licenses";

  bool found = false;
  DIR *dir = (!folder.empty() && access(folder.c_str(), F_OK) == 0) ? opendir(folder.c_str()) : nullptr;
  if (dir) {
    while (struct dirent *entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      printf("=== %s =====================================================\n\n", entry->d_name);
      // The banner goes through stdio, the file's bytes straight to the descriptor: flush first
      // so that they come out in this order when standard output is a pipe or a file.
      fflush(stdout);
      std::string path = folder + "/" + entry->d_name;
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        char buffer[1024];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) writeAll(STDOUT_FILENO, buffer, (size_t)n);
        close(fd);
      }
      printf("\n\n\n");
      found = true;
    }
    closedir(dir);
  }
  if (!found) printf("(No license information found.)\n");
  fflush(stdout);
}

}  // namespace

extern "C" {

__attribute__((constructor)) void KezRuntimeMain_init(void) {
  KezApp_mainThread = pthread_self();
  sched_yield();
}

void kezInit(int argc, char **argv) {
  char *controlUrl = nullptr;
  char *telemetryUrl = nullptr;
  bool isPaused = false;
  int runnerPipe = -1;
  bool continueIfRunnerDies = false;
  int runnerPid = 0;
  bool help = false;
  bool licenses = false;
  bool psnSeen = false;
  // The first unusable runner option, refused once parsing is done.
  std::string badRunnerOption;

  // A copy without the "-psn_" arguments, ended by NULL as getopt_long expects.
  std::vector<char *> arguments;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && strncmp(argv[i], "-psn_", 5) == 0) {
      psnSeen = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  int count = (int)arguments.size();
  arguments.push_back(nullptr);

  int optionIndex = -1;
  optind = 1;
  for (;;) {
    int c = getopt_long(count, arguments.data(), "", options, &optionIndex);
    if (c == -1) break;
    if (c == '?') continue;
    switch ((unsigned)optionIndex) {
      case 0:
        help = true;
        break;
      case 1:
        free(controlUrl);
        controlUrl = strdup(optarg);
        break;
      case 2:
        free(telemetryUrl);
        telemetryUrl = strdup(optarg);
        break;
      case 3:
        isPaused = true;
        break;
      case 4:
        break;
      case 5:
        if (!parseOptionNumber(optarg, 0, &runnerPipe) && badRunnerOption.empty())
          badRunnerOption = std::string("--kez-runner-pipe \"") + optarg + "\" is not a file descriptor";
        break;
      case 6:
        continueIfRunnerDies = true;
        break;
      case 7:
        licenses = true;
        break;
      case 8:
        if (!parseOptionNumber(optarg, 1, &runnerPid) && badRunnerOption.empty())
          badRunnerOption = std::string("--kez-runner-pid \"") + optarg + "\" is not a process id";
        break;
      default:
        KEZ_LOG("Error: Unknown option %d.", optionIndex);
        break;
    }
  }

  bool doAppInit = psnSeen || (!controlUrl && getppid() == 1);

  if (help) {
    printf("Usage: %s [options]\n"
           "Options:\n"
           "  --help                                   Display this information.\n"
           "  --kez-licenses                           Display license information.\n",
           argc > 0 && argv[0] ? argv[0] : "");
    fflush(stdout);
    exit(0);
  }

  if (licenses) {
    printLicenses();
    free(controlUrl);
    free(telemetryUrl);
    exit(0);
  }

  // Started without watching the runner it was given, the composition would outlive it.
  if (badRunnerOption.empty() && runnerPipe >= 0 && fcntl(runnerPipe, F_GETFD) < 0)
    badRunnerOption = "--kez-runner-pipe " + std::to_string(runnerPipe) + " is not an open file descriptor";
  if (!badRunnerOption.empty()) {
    KEZ_LOG("Error: the composition can't be started: %s.", badRunnerOption.c_str());
    free(controlUrl);
    free(telemetryUrl);
    exit(1);
  }

  // Shared-memory surfaces that a killed earlier run left behind are removed (when the surface
  // module is linked in).
  typedef int (*RemoveStale)(void);
  if (auto removeStale = (RemoveStale)dlsym(RTLD_DEFAULT, "KezIoSurface_removeStaleSharedMemory")) removeStale();

  // glibc refuses to dlopen a position-independent executable by its path; the handle of the
  // main program (dlopen of NULL) finds the same exported functions.
  void *handle = dlopen(nullptr, RTLD_NOW);
  if (!handle) {
    const char *error = dlerror();
    KEZ_LOG("The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
            error ? error : "unknown error");
    free(controlUrl);
    free(telemetryUrl);
    return;
  }
  kezInitInProcess(nullptr, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies, "",
                   handle, nullptr, doAppInit);
  // The runtime state keeps calling through the handle until kezFini, which closes it.
  free(controlUrl);
  free(telemetryUrl);
}

void kezInitInProcess(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused, int runnerPid,
                      int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                      void *compositionBinaryHandle, KezRuntimeState *previousRuntimeState, bool doAppInit) {
  compositionStarted = false;
  runtimeState = previousRuntimeState;
  if (!runtimeState) {
    runtimeState = new KezRuntimeState();
    KezEventLoop_installSignalHandlers();
    KezEventLoop_disableAppNap();
  }
  kezRuntimeState = runtimeState;

  if (!topCompositionState) topCompositionState = new KezCompositionState{runtimeState, ""};
  topCompositionState->runtimeState = runtimeState;
  kezAddCompositionStateToThreadLocalStorage(topCompositionState);

  try {
    runtimeState->init(zmqContext, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
                       workingDirectory, compositionBinaryHandle);
  } catch (const KezException &e) {
    KEZ_LOG("%s", e.what());
    kezRemoveCompositionStateFromThreadLocalStorage();
    if (compositionBinaryHandle && !runtimeState->compositionBinaryHandle) selfHandle = compositionBinaryHandle;
    return;
  } catch (const std::exception &e) {
    KEZ_LOG("Error: the composition couldn't be started: %s", e.what());
    kezRemoveCompositionStateFromThreadLocalStorage();
    if (compositionBinaryHandle && !runtimeState->compositionBinaryHandle) selfHandle = compositionBinaryHandle;
    return;
  }

  if (doAppInit) {
    typedef void (*AppInit)(bool);
    if (auto appInit = (AppInit)dlsym(RTLD_DEFAULT, "KezApp_init")) appInit(true);
  }

  runtimeState->startComposition();
  compositionStarted = true;
  if (runtimeState->persistentState->isStopRequested()) runtimeState->stopCompositionAsOrderedByComposition();

  kezRemoveCompositionStateFromThreadLocalStorage();
}

KezRuntimeState *kezFini(void) {
  if (runtimeState) runtimeState->fini();
  if (selfHandle) {
    dlclose(selfHandle);
    selfHandle = nullptr;
  }
  return runtimeState;
}

void kezFiniRuntimeState(KezRuntimeState *state) {
  if (!state) return;
  if (state == runtimeState) {
    runtimeState = nullptr;
    kezRuntimeState = nullptr;
  }
  delete state;
}

char *kezGetWorkingDirectory(KezCompositionState *compositionState) {
  KezRuntimeState *state = stateFor(compositionState);
  if (state) return state->persistentState->getWorkingDirectory();
  return KezRuntimePersistentState::getCurrentWorkingDirectory();
}

int kezGetRunnerPid(KezCompositionState *compositionState) {
  KezRuntimeState *state = stateFor(compositionState);
  return state ? (int)state->getRunnerPid() : -1;
}

void kezStopComposition(KezCompositionState *compositionState) {
  if (KezRuntimeState *state = stateFor(compositionState)) state->stopCompositionAsOrderedByComposition();
}

void kezAddCompositionFiniCallback(KezCompositionState *compositionState, void (*callback)(void)) {
  if (KezRuntimeState *state = stateFor(compositionState)) state->persistentState->addFiniCallback(callback);
}

void kezDisableTermination(KezCompositionState *compositionState) {
  if (KezRuntimeState *state = stateFor(compositionState)) state->disableTermination();
}

void kezEnableTermination(KezCompositionState *compositionState) {
  if (KezRuntimeState *state = stateFor(compositionState)) state->enableTermination();
}

bool kezIsCurrentCompositionStopped(void) { return !runtimeState || runtimeState->isStopped(); }

int main(int argc, char **argv) {
  // The stop signals wait, blocked, until the signal relay takes them: one that comes during
  // start-up stops the composition in order instead of ending the process by its default action.
  // Every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kezInit(argc, argv);
  if (!runtimeState || !compositionStarted) {
    // Nothing was started (the reason is in the log): nothing to wait for.
    kezFini();
    return 1;
  }
  while (!kezIsCurrentCompositionStopped()) KezEventLoop_processEvent(0);
  kezFini();
  return 0;
}

}  // extern "C"

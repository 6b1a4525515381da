// A tiny composition for the runtime's process tests: it exports the lifecycle functions and
// appends the name of each call, in order, to the file named by $KEZ_TEST_ORDER_FILE.
//
// $KEZ_TEST_MODE picks a behaviour:
//   "signal"     run until a signal stops it
//   "self-stop"  the composition stops itself from an event thread once started
//   "start-stop" a stop is asked for during setup
//   "deferred"   termination is disabled at setup; SIGUSR1 enables it again
//   "query"      notes the runner pid and the working directory, then stops
// Trigger start and stop both do main-thread work, which must not hang start-up or teardown.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "KezApp.h"
#include "KezDispatch.h"
#include "runtime/KezRuntime.h"

namespace {

void note(const char *what) {
  const char *path = getenv("KEZ_TEST_ORDER_FILE");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = std::string(what) + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

std::string mode() {
  const char *m = getenv("KEZ_TEST_MODE");
  return m ? m : "signal";
}

void finiCallback() { note("fini-callback"); }

int usr1Pipe[2] = {-1, -1};
void onUsr1(int) {
  char c = 1;
  ssize_t ignored = write(usr1Pipe[1], &c, 1);
  (void)ignored;
}

}  // namespace

extern "C" {

void kezSetup(void) {
  note("setup");
  if (mode() == "query") {
    note(("runner-pid " + std::to_string(kezGetRunnerPid(nullptr))).c_str());
    char *cwd = kezGetWorkingDirectory(nullptr);
    note((std::string("cwd ") + cwd).c_str());
    free(cwd);
    kezStopComposition(nullptr);
  }
  kezAddCompositionFiniCallback(nullptr, finiCallback);
  if (mode() == "start-stop") kezStopComposition(nullptr);
  if (mode() == "deferred") {
    kezDisableTermination(nullptr);
    if (pipe(usr1Pipe) == 0) {
      signal(SIGUSR1, onUsr1);
      std::thread([] {
        char c;
        if (read(usr1Pipe[0], &c, 1) == 1) {
          note("enable-termination");
          kezEnableTermination(nullptr);
        }
      }).detach();
    }
  }
}

void kezInstanceInit(void) { note("instance-init"); }

void kezInstanceTriggerStart(void) {
  bool onMain = false;
  KezApp_executeOnMainThread([&] { onMain = KezDispatch_isMainThread(); });
  note(onMain ? "trigger-start" : "trigger-start-off-main");
  if (mode() == "self-stop")
    KezDispatch_async(KezDispatch_getGlobalQueue(), [] { kezStopComposition(nullptr); });
  if (mode() == "signal" || mode() == "deferred") note("running");
}

void kezInstanceTriggerStop(void) {
  KezApp_executeOnMainThread([] {});
  note("trigger-stop");
}

void kezInstanceFini(void) { note("instance-fini"); }

void kezCleanup(void) { note("cleanup"); }

}  // extern "C"

// The process entry as a subprocess: usage, licences, options, start-up without a composition,
// and the orderly stop of a tiny composition by signals, by itself and during start-up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "KezRuntimeMainTestSupport.h"

namespace {

using kez_test::run;
using kez_test::Subprocess;

// Both program paths come from macros set by the build. kTiny runs a small composition that
// records its steps; kNone has no composition to start.
const std::string kTiny = KEZ_TEST_RUNTIME_TINY;
const std::string kNone = KEZ_TEST_RUNTIME_NONE;

// Compared byte for byte after the "Usage:" line, so a changed description or column width in the
// program must be repeated here.
const std::string kUsageTail =
    "Options:\n"
    "  --help                                   Display this information.\n"
    "  --kez-licenses                           Display license information.\n";
const std::string kLicenseHeader = "This composition may include software licensed under the following terms:\n\n";

// Owns one fresh directory under /tmp and deletes the whole tree when it goes out of scope, so it
// must outlive the child that writes into it.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char t[] = "/tmp/kez-runtime-test-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { [[maybe_unused]] int r = system(("rm -rf '" + path + "'").c_str()); }
  std::string make(const std::string &relative) const {
    std::string p = path + "/" + relative;
    [[maybe_unused]] int r = system(("mkdir -p '" + p + "'").c_str());
    return p;
  }
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a child can read it.
void writeFile(const std::string &path, const std::string &content) { std::ofstream(path) << content; }

// A file that can't be opened reads as an empty string. The polling helpers and the check for
// refused starts rely on this, since the file may not exist yet or at all.
std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RuntimeMain, HelpPrintsTheUsageAndWinsOverLicences) {
  // Help wins in either order with the licence option, an abbreviation such as --he is accepted,
  // and a -psn_ argument before it does no harm.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"--help", "--kez-licenses"}, {"--kez-licenses", "--help"}, {"--he"}, {"-psn_0_1", "--help"}};
  for (const auto &arguments : cases) {
    std::vector<std::string> argv = {kTiny};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Subprocess p = run(argv);
    EXPECT_EQ(0, p.exitCode()) << arguments[0];
    EXPECT_EQ("Usage: " + kTiny + " [options]\n" + kUsageTail, p.out) << arguments[0];
  }
}

// The run of 53 equals signs is fixed and doesn't shrink for longer names.
std::string banner(const std::string &name) { return "=== " + name + " " + std::string(53, '=') + "\n\n"; }

TEST(RuntimeMain, LicencesPrintBannersAndBodiesInListingOrderIntoAPipe) {
  TempDir tree;
  std::string folder = tree.make("Kez.framework/Versions/2/Documentation/Licenses");
  // The 300 lines add up to 9490 bytes, more than the 4096 bytes Linux writes to a pipe
  // atomically, so the output may arrive in several pieces and must still be complete.
  std::string big;
  for (int i = 0; i < 300; ++i) big += "line " + std::to_string(i) + " of a long licence text\n";
  writeFile(folder + "/alpha", "Alpha licence\n");
  writeFile(folder + "/zlib", big);
  writeFile(folder + "/empty", "");
  writeFile(folder + "/.hidden", "not listed");
  tree.make("Kez.framework/Versions/2/Documentation/Licenses/unreadable");  // a folder: nothing to read

  std::string expected = kLicenseHeader;
  // readdir promises no sorting, so the expected text is built from the same folder in the order
  // it is listed, not from a fixed list of names.
  DIR *dir = opendir(folder.c_str());
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    // Skips "." and ".." as well as .hidden, which must not show up in the output.
    if (name[0] == '.') continue;
    // An entry that can't be read as a file still gets its banner, followed by an empty body.
    std::string body = name == "unreadable" ? "" : readFile(folder + "/" + name);
    expected += banner(name) + body + "\n\n\n";
  }
  closedir(dir);

  Subprocess p = run({kTiny, "--kez-licenses"}, {"KEZ_FRAMEWORK_PATH=" + tree.path});
  EXPECT_EQ(0, p.exitCode());
  EXPECT_EQ(expected, p.out);
}

TEST(RuntimeMain, LicenceFolderChoice) {
  TempDir main, runner;
  std::string mainFolder = main.make("Kez.framework/Versions/2/Documentation/Licenses");
  writeFile(mainFolder + "/.dot", "x");
  std::string runnerFolder = runner.make("KezRunner.framework/Versions/2/Documentation/Licenses");
  writeFile(runnerFolder + "/runner-lib", "Runner licence\n");
  const std::string none = kLicenseHeader + "(No license information found.)\n";
  // Four newlines: one ends the licence text itself and three are added after each body.
  const std::string runnerListed = kLicenseHeader + banner("runner-lib") + "Runner licence\n\n\n\n";
  // An empty variable counts as no main path and lets the runner folder be used. A main path that
  // is set but leads nowhere does not fall back: the answer is that no licences were found.
  struct Case {
    const char *what;
    std::vector<std::string> env;
    std::string expected;
  } cases[] = {
      {"dot-entries only", {"KEZ_FRAMEWORK_PATH=" + main.path}, none},
      {"main path wins even when its folder is missing",
       {"KEZ_FRAMEWORK_PATH=" + main.path + "/missing", "KEZ_RUNNER_FRAMEWORK_PATH=" + runner.path},
       none},
      {"runner folder when there is no main path",
       {"KEZ_FRAMEWORK_PATH=", "KEZ_RUNNER_FRAMEWORK_PATH=" + runner.path},
       runnerListed},
      {"no folder at all", {"KEZ_FRAMEWORK_PATH=", "KEZ_RUNNER_FRAMEWORK_PATH="}, none},
  };
  for (const Case &c : cases) {
    Subprocess p = run({kTiny, "--kez-licenses"}, c.env);
    EXPECT_EQ(0, p.exitCode()) << c.what;
    EXPECT_EQ(c.expected, p.out) << c.what;
  }
}

TEST(RuntimeMain, WithoutACompositionItLogsWhyAndExitsNonZero) {
  Subprocess p = run({kNone});
  EXPECT_NE(0, p.exitCode());
  EXPECT_NE(std::string::npos, p.err.find("does not export kezSetup")) << p.err;
  EXPECT_EQ("", p.out);
}

// The teardown steps in their required order. Tests compare the whole string, so a missing,
// repeated or swapped step fails.
const std::string kTeardown = "trigger-stop\ninstance-fini\ncleanup\nfini-callback\n";
const std::string kStartup = "setup\ninstance-init\ntrigger-start\n";

// Polls up to 3000 times with 10 ms pauses, so it gives up after roughly 30 seconds and returns
// false instead of hanging the test.
bool waitForText(const std::string &path, const std::string &text) {
  for (int i = 0; i < 3000; ++i) {
    if (readFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RuntimeMain, SignalsStopTheCompositionInOrder) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    std::string order = dir.path + "/order";
    Subprocess p;
    ASSERT_TRUE(p.start({kTiny}, {"KEZ_TEST_ORDER_FILE=" + order, "KEZ_TEST_MODE=signal"}));
    // Waiting for "running" makes sure the signal meets a composition that has finished starting;
    // a signal during start-up has its own test.
    ASSERT_TRUE(waitForText(order, "running\n"));
    kill(p.pid, signalNumber);
    p.finish();
    EXPECT_EQ(0, p.exitCode()) << signalNumber << "\n" << p.err;
    EXPECT_EQ(kStartup + "running\n" + kTeardown, readFile(order)) << signalNumber;
  }
}

TEST(RuntimeMain, StopsAskedForByTheCompositionRunTheSameTeardown) {
  for (const char *mode : {"self-stop", "start-stop"}) {
    TempDir dir;
    std::string order = dir.path + "/order";
    Subprocess p = run({kTiny}, {"KEZ_TEST_ORDER_FILE=" + order, std::string("KEZ_TEST_MODE=") + mode});
    EXPECT_EQ(0, p.exitCode()) << mode << "\n" << p.err;
    // No "running" line is expected here: in both modes teardown follows directly on the start-up
    // steps.
    EXPECT_EQ(kStartup + kTeardown, readFile(order)) << mode;
  }
}

TEST(RuntimeMain, DisabledTerminationDelaysASignalStop) {
  TempDir dir;
  std::string order = dir.path + "/order";
  Subprocess p;
  ASSERT_TRUE(p.start({kTiny}, {"KEZ_TEST_ORDER_FILE=" + order, "KEZ_TEST_MODE=deferred"}));
  ASSERT_TRUE(waitForText(order, "running\n"));
  kill(p.pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // give a wrong, immediate stop its chance
  EXPECT_EQ(std::string::npos, readFile(order).find("trigger-stop"));
  // No second SIGTERM is sent. SIGUSR1 makes the composition enable termination again, and the
  // earlier request must then take effect, so "enable-termination" is recorded just before the
  // teardown.
  kill(p.pid, SIGUSR1);
  p.finish();
  EXPECT_EQ(0, p.exitCode()) << p.err;
  EXPECT_EQ(kStartup + "running\nenable-termination\n" + kTeardown, readFile(order));
}

TEST(RuntimeMain, OptionsReachTheRuntimeState) {
  TempDir dir;
  std::string order = dir.path + "/order";
  // In the third case --kez-loader swallows the first --kez-runner-pid as its value; the second
  // one is then read as the option and gives 77. The last case shows that unknown options and
  // stray words are passed over.
  struct Case {
    std::vector<std::string> arguments;
    std::string pid;
  } cases[] = {
      {{}, "0"},
      {{"--kez-runner-pid", "4321"}, "4321"},
      {{"--kez-loader", "--kez-runner-pid", "--kez-runner-pid", "77"}, "77"},  // the loader takes a value
      {{"--bogus", "stray", "-psn_0_42", "--kez-runner-pid", "9"}, "9"},
  };
  for (const Case &c : cases) {
    // Removes the record of the previous case, so its lines can't satisfy the checks of this one.
    unlink(order.c_str());
    std::vector<std::string> argv = {kTiny, "--kez-continue-if-runner-dies"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Subprocess p = run(argv, {"KEZ_TEST_ORDER_FILE=" + order, "KEZ_TEST_MODE=query"}, dir.path);
    EXPECT_EQ(0, p.exitCode()) << p.err;
    std::string text = readFile(order);
    EXPECT_NE(std::string::npos, text.find("runner-pid " + c.pid + "\n")) << text;
    // The child reports its working directory with symbolic links resolved, so the temporary path
    // is resolved too before comparing, in case /tmp is a link.
    char resolved[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path.c_str(), resolved));
    EXPECT_NE(std::string::npos, text.find(std::string("cwd ") + resolved + "\n")) << text;
  }
}

// A runner that can't be watched is refused: the composition would otherwise outlive it.
TEST(RuntimeMain, UnusableRunnerOptionsAreRefused) {
  TempDir dir;
  std::string order = dir.path + "/order";
  // The whole value must be a number in range: 12abc has trailing letters, and 99999999999 is
  // beyond a 32-bit pid (at most 2147483647). 917 is well formed but not open in the child, hence
  // its different message.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--kez-runner-pid=x"}, "--kez-runner-pid \"x\" is not a process id"},
      {{"--kez-runner-pid", "0"}, "is not a process id"},
      {{"--kez-runner-pid", "-7"}, "is not a process id"},
      {{"--kez-runner-pid", "12abc"}, "is not a process id"},
      {{"--kez-runner-pid", "99999999999"}, "is not a process id"},
      {{"--kez-runner-pipe", "pipe"}, "--kez-runner-pipe \"pipe\" is not a file descriptor"},
      {{"--kez-runner-pipe", "-2"}, "is not a file descriptor"},
      {{"--kez-runner-pipe", "917"}, "--kez-runner-pipe 917 is not an open file descriptor"},
      // A prefix of both runner options: the parser takes the first it fits, the pipe; not the pid.
      {{"--kez-runner-pi", "9"}, "--kez-runner-pipe 9 is not an open file descriptor"},
  };
  for (const Case &c : cases) {
    unlink(order.c_str());
    std::vector<std::string> argv = {kTiny};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Subprocess p = run(argv, {"KEZ_TEST_ORDER_FILE=" + order, "KEZ_TEST_MODE=query"}, dir.path);
    EXPECT_EQ(1, p.exitCode()) << c.arguments[0] << "\n" << p.err;
    EXPECT_NE(std::string::npos, p.err.find("Error: the composition can't be started: " ) ) << p.err;
    EXPECT_NE(std::string::npos, p.err.find(c.message)) << p.err;
    // A composition that started would have recorded its steps, so an empty or absent file shows
    // that the refusal came before setup.
    EXPECT_EQ("", readFile(order)) << "started although refused: " << c.arguments[0];
  }
}

// Whether the process holds the signal blocked (read from its status in /proc), polled.
bool waitUntilBlocked(pid_t pid, int signalNumber) {
  // About 3 seconds of pauses at most. The interval is 1 ms because the signal has to be sent
  // early in start-up.
  for (int i = 0; i < 3000; ++i) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    // SigBlk is a hexadecimal mask in which signal n is bit n-1: SIGTERM is 15, so bit 14, 0x4000.
    // The 7 skips the label, and strtoull skips the tab after it. If the process is gone the label
    // isn't found and polling goes on until the limit.
    size_t at = status.find("SigBlk:");
    if (at != std::string::npos) {
      unsigned long long mask = strtoull(status.c_str() + at + 7, nullptr, 16);
      if (mask & (1ull << (signalNumber - 1))) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A stop signal that comes before the stop handler is in place (at once after the process
// starts) still stops the composition in order.
TEST(RuntimeMain, ASignalDuringStartUpStopsInOrder) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    std::string order = dir.path + "/order";
    Subprocess p;
    ASSERT_TRUE(p.start({kTiny}, {"KEZ_TEST_ORDER_FILE=" + order, "KEZ_TEST_MODE=signal"}));
    // The signal goes as soon as the process holds it blocked: before the relay is there.
    ASSERT_TRUE(waitUntilBlocked(p.pid, signalNumber));
    kill(p.pid, signalNumber);
    p.finish();
    EXPECT_EQ(0, p.exitCode()) << signalNumber << "\n" << p.err;
    std::string text = readFile(order);
    // Position 0 means the record begins with the complete start-up. It isn't compared as a whole
    // because "running" may or may not be recorded before the early signal takes effect.
    EXPECT_EQ(0u, text.find(kStartup)) << text;
    EXPECT_NE(std::string::npos, text.find(kTeardown)) << text;
  }
}

TEST(RuntimeMain, ApplicationModuleIsInitialisedForAPsnArgumentEvenWithAControlAddress) {
  // Without a display, initialising the application module logs that it runs without windows.
  TempDir dir;
  std::string control = "ipc://" + dir.path + "/control";
  // The second case has the control address alone, which shows that the -psn_ argument is what
  // brings the module up in the first.
  struct Case {
    std::vector<std::string> arguments;
    bool initialised;
  } cases[] = {
      {{"-psn_0_7", "--kez-control", control}, true},
      {{"--kez-control", control}, false},
      {{}, false},  // our parent is not process 1
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {kTiny};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Subprocess p = run(argv, {"KEZ_TEST_MODE=query", "DISPLAY"});
    EXPECT_EQ(0, p.exitCode()) << p.err;
    // Compares two booleans, so the log line must be present in the first case and absent in the
    // others.
    EXPECT_EQ(c.initialised, p.err.find("running without windows") != std::string::npos) << p.err;
  }
}

}  // namespace

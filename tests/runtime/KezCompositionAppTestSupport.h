#pragma once
// Helpers for the application tests: the executable as a child process with its output in
// files, a temporary folder, screenshots of its window through ImageMagick's import, PPM
// reading and a few pixel measures.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kez_app_test {

using Clock = std::chrono::steady_clock;

/// Milliseconds left until `deadline` (0 once it has passed).
int msLeft(Clock::time_point deadline);
/// A deadline `ms` milliseconds from now.
Clock::time_point after(int ms);

/// A new folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

/// A child process whose standard output and error go to files. The destructor kills it
/// (SIGKILL) if it is still running and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  /// Starts `argv` (argv[0] a path) in `folder` with the test's environment changed by `env`
  /// ("NAME=value" sets, "NAME" alone removes). Output goes to folder/<logName>.out and .err.
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::string &folder, const std::string &logName = "app");
  pid_t pid() const { return pid_; }
  /// Whether the process is still running (reaps it when it has ended).
  bool running();
  /// Waits until the process ends or `timeoutMs` passes; true when it ended.
  bool waitExit(int timeoutMs);
  /// The wait status once ended (-1 before).
  int status() const { return status_; }
  /// The exit code, or -1 when it did not exit normally.
  int exitCode() const;
  void signal(int signalNumber);
  /// What the process wrote to its standard error and output so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outPath_, errPath_;
};

/// Sends a key press and release (the key by its X keysym name, "e") to the window, with Control
/// and Alt held as asked, as the X server delivers them. False when the display can't be reached.
bool sendKey(const std::string &windowId, const char *keyName, bool control, bool alt);

/// Runs a program to its end (at most `timeoutMs`), its standard output into `output`.
/// Returns its exit code, or -1 when it could not run or did not end in time.
int runProgram(const std::vector<std::string> &argv, std::string *output, int timeoutMs);

/// An 8-bit RGB picture.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *at(int x, int y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

/// Reads a binary PPM (P6, maximum value up to 65535, comments allowed). False when the data
/// is not such a file.
bool readPpm(const std::string &data, Picture &picture);

/// The id of the top-level window named `name` on the current display (polls until
/// `timeoutMs`), or "" when there is none.
std::string findWindow(const std::string &name, int timeoutMs);
/// A screenshot of the window (an id as xwininfo gives it), through a PPM file in `folder`.
bool screenshot(const std::string &windowId, const std::string &folder, Picture &picture);

/// The number of pixels for which `test` (r, g, b) holds.
size_t countPixels(const Picture &picture, const std::function<bool(int, int, int)> &test);
/// Pixels of the points at full strength in the default colour (a light cyan).
bool isBrightCyan(int r, int g, int b);
/// Pixels lit at all, trails included.
bool isLit(int r, int g, int b);
/// Pixels of a strong red.
bool isRed(int r, int g, int b);
/// The number of bands: runs of consecutive picture rows each holding at least `minimum`
/// bright cyan pixels (a straight row of points is one band).
int countBrightBands(const Picture &picture, int minimum);
/// The largest number of separate runs of bright cyan pixels along one picture row (the
/// points of a straight row of the grid).
int mostBrightRunsInARow(const Picture &picture);
/// Pixels at which the two pictures (of one size) differ clearly.
size_t countDifferences(const Picture &a, const Picture &b);

}  // namespace kez_app_test

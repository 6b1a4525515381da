/*
 * Runs programs as child processes and measures what their windows show. Both ways of running one
 * go through spawn: ChildProcess keeps the child and sends its output to two files, while
 * runProgram collects standard output through a pipe until the program ends. findWindow and
 * screenshot use runProgram for xwininfo and import; the id text that findWindow returns is what
 * screenshot and sendKey take, and the picture decoded by readPpm feeds the pixel measures.
 * Waiting for a program to end or a window to appear polls against a steady-clock deadline.
 */
#include "KezCompositionAppTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "KezTestEnvironment.h"

// Last: Xlib defines short macro names (None, Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kez_app_test {

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Rounds down to whole milliseconds and never goes negative, so callers can test for 0 to see
  // that the time is up.
  return left > 0 ? (int)left : 0;
}

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

TempDir::TempDir() {
  char folder[] = "/tmp/kez-app-test-XXXXXX";
  // If the folder can't be made, path_ stays empty; callers can see that, and the destructor then
  // removes nothing.
  if (mkdtemp(folder)) path_ = folder;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Forks and execs argv with the environment changes; the child's standard output and error
// go to the two descriptors (-1: /dev/null). Returns the child's pid or -1.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &folder,
            int outFd, int errFd) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // Covers the parent and a failed fork (-1) alike; only the child goes on.
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  // The copies made by dup2 stay open across exec, while the callers' descriptors, opened with
  // O_CLOEXEC, are closed by it.
  dup2(outFd >= 0 ? outFd : null, 1);
  dup2(errFd >= 0 ? errFd : null, 2);
  // Done in the child, so the test's own environment stays as it is, and before execvp, so that a
  // changed PATH already counts.
  KezTest_applyEnvironment(env);
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  // A relative path with a slash is resolved after the chdir above, so it is taken from `folder`.
  if (argv[0].find('/') != std::string::npos)
    execv(args[0], args.data());
  else
    execvp(args[0], args.data());
  // Reached only when exec failed. _exit skips the exit handlers and buffered output that the
  // child inherited from the test.
  _exit(127);
}

}  // namespace

ChildProcess::~ChildProcess() {
  // A status_ of -1 means the child has not been reaped, so its pid can't yet have passed to
  // another process.
  if (pid_ > 0 && status_ == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &folder, const std::string &logName) {
  outPath_ = folder + "/" + logName + ".out";
  errPath_ = folder + "/" + logName + ".err";
  int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || err < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    return false;
  }
  pid_ = spawn(argv, env, folder, out, err);
  close(out);
  close(err);
  status_ = -1;
  // True means only that the fork worked. A program that can't be executed shows up later as exit
  // code 127.
  return pid_ > 0;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_ != -1) return false;
  int status = 0;
  pid_t ended = waitpid(pid_, &status, WNOHANG);
  // waitpid reports an ended child only once, so its status is kept here for status(), exitCode()
  // and waitExit().
  if (ended == pid_) {
    status_ = status;
    return false;
  }
  return ended == 0;
}

bool ChildProcess::waitExit(int timeoutMs) {
  auto deadline = after(timeoutMs);
  for (;;) {
    if (!running()) return status_ != -1;
    if (msLeft(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ChildProcess::exitCode() const { return status_ != -1 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

void ChildProcess::signal(int signalNumber) {
  if (pid_ > 0 && status_ == -1) kill(pid_, signalNumber);
}

std::string ChildProcess::log() const { return readFile(errPath_) + readFile(outPath_); }

int runProgram(const std::vector<std::string> &argv, std::string *output, int timeoutMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = spawn(argv, {}, "", fds[1], -1);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  // With a blocking read neither the deadline nor the child's end would be noticed. Emptying the
  // pipe on each round also keeps a talkative child from stalling on a full one.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string text;
  auto deadline = after(timeoutMs);
  int status = -1;
  bool ended = false;
  for (;;) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    if (ended) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;  // one more read for what is left in the pipe
      continue;
    }
    if (msLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(fds[0]);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(fds[0]);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool readPpm(const std::string &data, Picture &picture) {
  size_t at = 0;
  // The header: "P6", width, height and maximum value, separated by white space, with
  // comments from "#" to the end of the line; one white-space byte before the samples.
  auto skipSpace = [&] {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (isspace((unsigned char)data[at])) {
        ++at;
      } else {
        break;
      }
    }
  };
  auto number = [&](long &value) {
    skipSpace();
    size_t start = at;
    value = 0;
    while (at < data.size() && isdigit((unsigned char)data[at]) && at - start < 9) value = value * 10 + (data[at++] - '0');
    return at > start && at < data.size() && !isdigit((unsigned char)data[at]);
  };
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return false;
  at = 2;
  long width, height, maximum;
  if (!number(width) || !number(height) || !number(maximum)) return false;
  // The limits keep the sample count at 16384 * 16384 * 3 = 805306368 at most.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || maximum <= 0 || maximum > 65535) return false;
  if (!isspace((unsigned char)data[at])) return false;
  // Exactly one byte is skipped, because the first sample may itself have the value of a
  // white-space character.
  ++at;
  size_t bytesPerSample = maximum > 255 ? 2 : 1;
  size_t samples = (size_t)width * (size_t)height * 3;
  if (data.size() - at < samples * bytesPerSample) return false;
  picture.width = (int)width;
  picture.height = (int)height;
  picture.rgb.resize(samples);
  const auto *bytes = (const unsigned char *)data.data() + at;
  for (size_t i = 0; i < samples; ++i) {
    long v = bytesPerSample == 2 ? (bytes[2 * i] << 8 | bytes[2 * i + 1]) : bytes[i];
    // Scales to 0..255 with rounding: of a maximum of 65535, 32768 becomes (32768 * 255 + 32767) /
    // 65535 = 128. With a maximum of 255 the value is unchanged.
    picture.rgb[i] = (uint8_t)((v * 255 + maximum / 2) / maximum);
  }
  return true;
}

std::string findWindow(const std::string &name, int timeoutMs) {
  auto deadline = after(timeoutMs);
  for (;;) {
    std::string output;
    if (runProgram({"xwininfo", "-name", name}, &output, 5000) == 0) {
      auto at = output.find("Window id: ");
      if (at != std::string::npos) {
        at += 11;
        auto end = output.find_first_of(" \n", at);
        return output.substr(at, end - at);
      }
    }
    // Checked after the attempt, so a timeout of 0 still looks once.
    if (msLeft(deadline) == 0) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool screenshot(const std::string &windowId, const std::string &folder, Picture &picture) {
  std::string path = folder + "/screenshot.ppm";
  // An older picture must not be taken for the new one if import writes nothing.
  std::filesystem::remove(path);
  if (runProgram({"import", "-window", windowId, "-depth", "8", "ppm:" + path}, nullptr, 15000) != 0) return false;
  return readPpm(readFile(path), picture);
}

size_t countPixels(const Picture &picture, const std::function<bool(int, int, int)> &test) {
  size_t count = 0;
  for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
    if (test(picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2])) ++count;
  return count;
}

bool isBrightCyan(int r, int g, int b) { return g >= 150 && b >= 150 && r * 2 <= g; }

bool isLit(int r, int g, int b) { return std::max({r, g, b}) >= 24; }

bool isRed(int r, int g, int b) { return r >= 150 && g * 2 <= r && b * 2 <= r; }

int countBrightBands(const Picture &picture, int minimum) {
  int bands = 0;
  bool inBand = false;
  for (int y = 0; y < picture.height; ++y) {
    int bright = 0;
    for (int x = 0; x < picture.width; ++x) bright += isBrightCyan(picture.at(x, y)[0], picture.at(x, y)[1], picture.at(x, y)[2]);
    // A band is counted at its first qualifying row: rows 3, 4, 5 and 9 make two bands, and a
    // single weaker row is enough to split one.
    bool qualifies = bright >= minimum;
    if (qualifies && !inBand) ++bands;
    inBand = qualifies;
  }
  return bands;
}

int mostBrightRunsInARow(const Picture &picture) {
  int most = 0;
  for (int y = 0; y < picture.height; ++y) {
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < picture.width; ++x) {
      bool bright = isBrightCyan(picture.at(x, y)[0], picture.at(x, y)[1], picture.at(x, y)[2]);
      if (bright && !inRun) ++runs;
      inRun = bright;
    }
    most = std::max(most, runs);
  }
  return most;
}

size_t countDifferences(const Picture &a, const Picture &b) {
  // Pictures of different sizes can't be compared point by point, so every pixel of the larger one
  // counts as different.
  if (a.width != b.width || a.height != b.height) return std::max(a.rgb.size(), b.rgb.size()) / 3;
  size_t count = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    int d = std::max({std::abs(a.rgb[i] - b.rgb[i]), std::abs(a.rgb[i + 1] - b.rgb[i + 1]),
                      std::abs(a.rgb[i + 2] - b.rgb[i + 2])});
    if (d > 48) ++count;
  }
  return count;
}

bool sendKey(const std::string &windowId, const char *keyName, bool control, bool alt) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  XKeyEvent event = {};
  event.display = display;
  // Base 0 lets strtoul read the "0x" form in which xwininfo prints ids.
  event.window = (Window)strtoul(windowId.c_str(), nullptr, 0);
  event.root = DefaultRootWindow(display);
  event.time = CurrentTime;
  event.same_screen = True;
  event.keycode = XKeysymToKeycode(display, XStringToKeysym(keyName));
  event.state = (control ? ControlMask : 0) | (alt ? Mod1Mask : 0);
  event.type = KeyPress;
  bool sent = XSendEvent(display, event.window, True, KeyPressMask, (XEvent *)&event) != 0;
  event.type = KeyRelease;
  // The call stands before `&& sent`, so the release goes out even if the press failed.
  sent = XSendEvent(display, event.window, True, KeyReleaseMask, (XEvent *)&event) != 0 && sent;
  // Waits until the server has processed both events before the connection is closed.
  XSync(display, False);
  XCloseDisplay(display);
  return sent && event.keycode != 0;
}

}  // namespace kez_app_test

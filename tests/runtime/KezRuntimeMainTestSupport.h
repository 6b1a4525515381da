#pragma once
// Runs a program as a subprocess with its standard output and error read through pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "KezTestEnvironment.h"

namespace kez_test {

struct Subprocess {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  std::string out, err;
  int status = -1;
  bool reaped = false;  ///< set when the caller already waited for the process

  /// Starts `argv` with the environment plus `env` ("NAME=value"; "NAME" alone removes it).
  bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
             const std::string &cwd = "") {
    int o[2], e[2];
    if (pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      KezTest_applyEnvironment(env);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char *> args;
      for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(o[1]);
    close(e[1]);
    outFd = o[0];
    errFd = e[0];
    return true;
  }

  /// Reads both pipes to their end and waits for the exit; returns the wait status.
  int finish() {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, (size_t)n);
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (!reaped) waitpid(pid, &status, 0);
    return status;
  }

  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline Subprocess run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
                      const std::string &cwd = "") {
  Subprocess p;
  if (p.start(argv, env, cwd)) p.finish();
  return p;
}

}  // namespace kez_test

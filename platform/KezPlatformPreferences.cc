/*
 * Looks up integer settings first in the process environment and then in a small text file,
 * putting both through the same strict integer parser. An environment variable that exists settles
 * the lookup by itself: when its text is not a valid integer the answer is false and the file is
 * not consulted. Otherwise the path is built, the whole file is read into memory and its lines are
 * scanned. Nothing is cached between calls, and the caller's value is written only on success.
 */
#include "KezPlatformPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KezHeap.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The preferences file is small: anything larger is not one.
constexpr size_t kMaxFileSize = 64 * 1024;

// Reads the whole preferences file when it is a regular file of at most kMaxFileSize bytes. A
// FIFO, a device or a link to one is refused without being waited on (opened non-blocking, never
// read), so that start-up cannot hang on it.
bool readPreferencesFile(const char *path, std::string &contents) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  // The test is made on the open descriptor, not on the path, so the file checked is the very file
  // that is read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    KEZ_LOG("Warning: the preferences file \"%s\" is not a regular file; it is not read.", path);
    close(fd);
    return false;
  }
  if ((unsigned long long)info.st_size > kMaxFileSize) {
    KEZ_LOG("Warning: the preferences file \"%s\" is larger than %zu bytes; it is not read.", path, kMaxFileSize);
    close(fd);
    return false;
  }
  contents.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is not an error, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    contents.append(buffer, (size_t)n);
    if (contents.size() > kMaxFileSize) {
      // Grew while being read.
      KEZ_LOG("Warning: the preferences file \"%s\" is larger than %zu bytes; it is not read.", path, kMaxFileSize);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

extern "C" {

bool KezPlatformPreferences_parseInteger(const char *text, long *value) {
  if (!text) return false;
  std::string trimmed = trim(text);
  if (trimmed.empty()) return false;
  // strtol reports overflow only through errno and leaves it alone on success, so a stale value
  // must be cleared first.
  errno = 0;
  char *end = nullptr;
  long parsed = strtol(trimmed.c_str(), &end, 10);
  // The parse has to consume the whole trimmed text: "12" passes, while "12abc" stops at the "a"
  // and is refused.
  if (errno != 0 || !end || *end != '\0' || end == trimmed.c_str()) return false;
  if (value) *value = parsed;
  return true;
}

bool KezPlatformPreferences_getFilePath(char *path, unsigned long size) {
  if (!path || size == 0) return false;
  path[0] = '\0';
  std::string file;
  const char *config = getenv("XDG_CONFIG_HOME");
  if (config && *config) {
    file = std::string(config) + "/kez/preferences";
  } else {
    const char *home = getenv("HOME");
    if (!home || !*home) return false;
    file = std::string(home) + "/.config/kez/preferences";
  }
  // The extra byte is the terminating NUL. A path that does not fit is refused rather than cut,
  // leaving the empty string set above.
  if (file.size() + 1 > size) return false;
  memcpy(path, file.c_str(), file.size() + 1);
  return true;
}

bool KezPlatformPreferences_getInteger(const char *key, long *value) {
  if (!key || !*key) return false;
  std::string variable = std::string("KEZ_PREFERENCE_") + key;
  if (const char *text = getenv(variable.c_str())) return KezPlatformPreferences_parseInteger(text, value);

  char path[4096];
  if (!KezPlatformPreferences_getFilePath(path, sizeof path)) return false;
  std::string contents;
  if (!readPreferencesFile(path, contents)) return false;
  bool found = false;
  long result = 0;
  size_t lineStart = 0;
  while (lineStart < contents.size()) {
    size_t lineEnd = contents.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = contents.size();
    std::string text = trim(contents.substr(lineStart, lineEnd - lineStart));
    // Steps over the newline. After a last line without one this is size + 1, which ends the loop.
    lineStart = lineEnd + 1;
    if (text.empty() || text[0] == '#') continue;
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    if (trim(text.substr(0, equals)) != key) continue;
    long parsed = 0;
    if (KezPlatformPreferences_parseInteger(text.substr(equals + 1).c_str(), &parsed)) {
      found = true;
      result = parsed;
    } else {
      // A later invalid line cancels an earlier valid one: "k = 1" followed by "k = x" gives no
      // value.
      found = false;
    }
  }
  if (found && value) *value = result;
  return found;
}

}  // extern "C"

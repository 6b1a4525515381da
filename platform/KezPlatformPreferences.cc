#include "KezPlatformPreferences.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

extern "C" {

bool KezPlatformPreferences_parseInteger(const char *text, long *value) {
  if (!text) return false;
  std::string trimmed = trim(text);
  if (trimmed.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long parsed = strtol(trimmed.c_str(), &end, 10);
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
  FILE *file = fopen(path, "r");
  if (!file) return false;
  bool found = false;
  long result = 0;
  char line[1024];
  while (fgets(line, sizeof line, file)) {
    std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    if (trim(text.substr(0, equals)) != key) continue;
    long parsed = 0;
    if (KezPlatformPreferences_parseInteger(text.substr(equals + 1).c_str(), &parsed)) {
      found = true;
      result = parsed;
    } else {
      found = false;
    }
  }
  fclose(file);
  if (found && value) *value = result;
  return found;
}

}  // extern "C"

// For the tests that start processes of their own.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

/// Applies "NAME=value" entries to this process's environment; a bare "NAME" unsets it. Meant
/// for a child between fork and exec.
inline void KezTest_applyEnvironment(const std::vector<std::string> &entries) {
  for (const auto &v : entries) {
    auto eq = v.find('=');
    if (eq == std::string::npos)
      unsetenv(v.c_str());
    else
      setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
  }
}

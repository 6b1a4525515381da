#pragma once
// Shared by the drag tests: what the URL module makes of dropped paths.
#include <string>
#include <vector>

#include "KezUrl.h"

/// What the URL module makes of each path: the form every drag event must carry.
inline std::vector<std::string> KezDragTest_normalised(const std::vector<std::string> &paths) {
  std::vector<std::string> urls;
  for (const std::string &path : paths) {
    KezUrl url = KezUrl_normalize(path.c_str(), 0);
    KezUrl_retain(url);
    urls.push_back(url);
    KezUrl_release(url);
  }
  return urls;
}

// One private folder for a whole fuzz run, inside the run's private state
// folder, which is removed with its files when the run ends.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/files/state_folder.h"

inline const std::string& FuzzTempFolder(const char* name) {
  static const std::string* folder = [name] {
    auto* made = new std::string(StatePath(name));  // lives until exit
    if (!EnsurePrivateFolder(*made)) abort();
    return made;
  }();
  return *folder;
}

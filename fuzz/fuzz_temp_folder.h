// One private temporary folder for a whole fuzz run: under $TMPDIR (else
// /tmp), removed with its files when the run ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzTempFolder(const char* name) {
  static const std::string* folder = [name] {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    auto* made = new std::string(pattern);  // lives until exit
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return made;
  }();
  return *folder;
}

/*
 * Looks for the settings file in two folders in order and sets the process-wide path and flag that
 * select the file or the registry store.
 */
#include "console/service/settings_choice.h"

#include <unistd.h>

#include <filesystem>

#include "foundation/store/settings_file.h"
#include "platform/files/state_folder.h"

namespace {
constexpr char kSettingsFileName[] = "dmservice.txt";
}

std::string FindSettingsFile(const std::string& exe_dir, const std::string& state_folder) {
  for (const std::string& folder : {exe_dir, state_folder}) {
    // An unknown folder must be skipped: joined with the file name it would give "/dmservice.txt",
    // a file in the root folder.
    if (folder.empty()) continue;
    std::string path = folder + "/" + kSettingsFileName;
    // Only existence is tested, so a file that is present but unreadable is still the one chosen.
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return {};
}

std::string ExecutableFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

void ChooseSettingsStore() {
  const std::string exe_dir = ExecutableFolder();
  const std::string found = FindSettingsFile(exe_dir, StateFolder());
  // Without a file the path still names the place beside the executable, as
  // the console shows it.
  SetSettingsPath(found.empty() ? exe_dir + "/" + kSettingsFileName : found);
  g_UseSettingsFile = found.empty() ? 0 : 1;
}

/*
 * Settles one process-wide folder path on first use, creates the folder and builds file paths
 * under it. The path sits behind a mutex, and a path set before the first lookup means the
 * environment is not read at all.
 */
#include "platform/files/state_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_state_mutex;  // guards g_state_folder
std::string* g_state_folder = nullptr;

std::string DefaultFolder() {
  const char* home = getenv("DRAVIK_HOME");
  std::string path = (home != nullptr && *home != 0) ? home : "/var/lib/DravikService";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    // A missing parent: create it first, then try again.
    auto slash = path.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0) return false;
    // The recursion climbs until a parent exists: for /a/b/c with only /a there, it makes /a/b and
    // the retry below makes c.
    if (!EnsurePrivateFolder(path.substr(0, slash))) return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  // EEXIST does not say what is there; lstat does not follow links, so a link or a plain file
  // fails here.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StateFolder() {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  if (g_state_folder == nullptr) {
    g_state_folder = new std::string(DefaultFolder());  // lives until exit
    EnsurePrivateFolder(*g_state_folder);
  }
  return *g_state_folder;
}

void SetStateFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_state_mutex);
  if (g_state_folder == nullptr) g_state_folder = new std::string;
  *g_state_folder = path;
  EnsurePrivateFolder(path);
}

std::string StatePath(const std::string& name) { return StateFolder() + "/" + name; }

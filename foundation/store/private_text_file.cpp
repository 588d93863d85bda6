/*
 * Loads a text file whole, telling a missing file from an unreadable one, and saves text by fixing
 * the file's mode before handing over to FileSave.
 */
#include "foundation/store/private_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/file_util.h"

bool ReadTextFile(const std::string& path, std::string* text, bool* exists) {
  text->clear();
  *exists = false;
  char* raw = nullptr;
  int size = FileReadAll(path.c_str(), &raw);
  if (size < 0) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link whose target is missing counts as
    // unreadable, not as a missing file.
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  }
  std::unique_ptr<char, DmFreeDeleter> owned(raw);
  *exists = true;
  text->assign(raw, static_cast<size_t>(size));
  return true;
}

bool SavePrivateTextFile(const std::string& path, std::string_view text) {
  // FileSave takes its length as an int.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  // The atomic writer keeps an existing file's mode: make that mode 0600 first.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  close(fd);
  return ok && FileSave(path.c_str(), text.data(), static_cast<int>(text.size())) == 1;
}

/*
 * Checks names and values before they go into service files, and reads and replaces those files
 * whole.
 */
#include "platform/service/service_control_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/fd_io.h"

bool IsValidServiceName(std::string_view name) {
  // The leading-dot test rules out "." and "..", and 200 bytes leave room for suffixes: with
  // ".service.tmp" the name reaches 212.
  if (name.empty() || name.size() > 200 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

bool IsOneLineText(std::string_view text) {
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == 0) return false;
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode) {
  // The temporary file sits beside the target because rename cannot cross file systems.
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  // The umask can narrow open's mode, and a leftover temporary file keeps its old one, so fchmod
  // sets it. The fsync puts the data on disk before the rename exposes it.
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // close stands left of && so that it also runs after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* text, size_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ReadToEnd(fd, text, max_bytes);
  close(fd);
  return ok;
}

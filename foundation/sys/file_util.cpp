/*
 * Whole-file reads and writes, moves and small path operations on length-checked UTF-8 paths.
 * Writing a whole file and moving one to another file system share a pattern: fill a temporary
 * file beside the target, flush it, rename it into place, then sync the directory. A reader of the
 * target thus sees the old content or the complete new one, never a part. Writing at an offset is
 * different and changes the file in place under the caller's lock.
 */
#include "foundation/sys/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/sys/dm_alloc.h"
#include "foundation/text/utf.h"
#include "platform/files/fd_io.h"
#include "platform/threads/event.h"

namespace {

// The path limits count UTF-16 units and differ by operation, so a path that can be opened may
// still be too long to delete or move.
constexpr int kOpenPathUnits = 2047;
constexpr int kShortPathUnits = 1023;
constexpr int kMovePathUnits = 1022;
constexpr size_t kModeMaxBytes = 99;
constexpr int kReadPadding = 500;
// Sizes must stay below 2^31 so that FileReadAll can return them as an int; the largest is
// 2147483647.
constexpr int64_t kReadSizeLimit = int64_t{1} << 31;

// Keeps temporary names apart between threads, as the process id does between processes.
std::atomic<uint32_t> g_temp_counter{0};

// "a.txt" gives ".", "/a.txt" gives "/" and "/var/x/a.txt" gives "/var/x".
std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename or a new directory entry survive a crash.
void SyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Creates a new, exclusive temporary file beside target; its path goes to
// temp_path. The descriptor, or -1.
int CreateTempBeside(const std::string& target, mode_t mode, std::string* temp_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = target + ".tmp" + std::to_string(getpid()) + "-" +
                 std::to_string(g_temp_counter.fetch_add(1));
    int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name that is already taken is worth another try; any other error would repeat.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes len bytes to a temporary file beside target and flushes it to disk;
// the temporary's path, or the empty text on failure (nothing is left behind).
std::string WriteTempBeside(const std::string& target, const uint8_t* data, size_t len,
                            const struct stat* keep_mode) {
  std::string temp;
  int fd = CreateTempBeside(target, 0666, &temp);
  if (fd < 0) return std::string();
  // The mode is set explicitly because the umask trims the one given to open. The fsync must
  // precede the caller's rename, or a crash could leave the new name on incomplete data.
  bool ok = (keep_mode == nullptr || fchmod(fd, keep_mode->st_mode & 07777) == 0) &&
            WriteAll(fd, data, len) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return std::string();
  }
  return temp;
}

// rename that never replaces an existing target.
bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // These two errors mean the flag is unsupported. Others, such as an existing target or EXDEV,
  // are final here, and MoveFileU8 reads errno afterwards.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: a hard link fails on an
  // existing target; a directory is checked first.
  struct stat st{};
  if (lstat(from, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
  }
  struct stat target{};
  // lstat makes a dangling link at the target count as existing.
  if (lstat(to, &target) == 0 || errno != ENOENT) return false;
  return rename(from, to) == 0;
}

// Moves a regular file to another file system: copy beside the target, put
// the copy in place without replacing, then delete the source.
bool MoveFileAcrossDevices(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  std::string temp;
  int out = CreateTempBeside(to, st.st_mode & 07777, &temp);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t r = read(in, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a success; a negative result is a read error.
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (!WriteAll(out, chunk, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  close(in);
  if (ok) ok = fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
  if (close(out) != 0) ok = false;
  if (ok) ok = RenameNoReplace(temp.c_str(), to);
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // The new entry is synced before the source is deleted, so a crash in between leaves two copies
  // rather than none.
  SyncDir(ParentDir(to));
  unlink(from);
  return true;
}

}  // namespace

bool PathFits(const char* path, int max_units) {
  if (path == nullptr || *path == 0) return false;
  int units = Utf16UnitCount(path);
  return units > 0 && units <= max_units;
}

FILE* FileOpenUtf8(const char* path, const char* mode) {
  if (!PathFits(path, kOpenPathUnits) || mode == nullptr || *mode == 0) return nullptr;
  size_t mode_len = strlen(mode);
  if (mode_len > kModeMaxBytes) return nullptr;
  // Close on exec, placed before any ",ccs=" part of the mode.
  std::string with_cloexec(mode);
  // "rb" becomes "rbe", and "r,ccs=UTF-8" becomes "re,ccs=UTF-8".
  size_t comma = with_cloexec.find(',');
  with_cloexec.insert(comma == std::string::npos ? with_cloexec.size() : comma, "e");
  return fopen(path, with_cloexec.c_str());
}

int FileReadAll(const char* path, char** buffer) {
  if (buffer == nullptr) return -1;
  *buffer = nullptr;
  if (!PathFits(path, kOpenPathUnits)) return -1;
  // Non-blocking so that a named pipe in the path cannot stall the caller.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // Only regular files pass, since the size read here decides the allocation and the amount to
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      st.st_size >= kReadSizeLimit) {
    close(fd);
    return -1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  auto* data = static_cast<char*>(DmMalloc(size + kReadPadding));
  if (data == nullptr) {
    close(fd);
    return -1;
  }
  bool ok = ReadAt(fd, 0, data, size);
  close(fd);
  if (!ok) {
    DmFree(data);
    return -1;
  }
  // The zero padding lets callers treat the content as a terminated string; it is not part of the
  // returned size.
  memset(data + size, 0, kReadPadding);
  *buffer = data;
  return static_cast<int>(size);
}

int FileWriteAll(const char* path, const void* data, int len) {
  if (!PathFits(path, kOpenPathUnits) || len < 0 || (data == nullptr && len > 0)) return 0;
  struct stat existing{};
  // Only a regular file passes its mode on. A link at path is itself replaced by the rename, and
  // its target keeps its content.
  bool keep = lstat(path, &existing) == 0 && S_ISREG(existing.st_mode);
  std::string temp = WriteTempBeside(path, static_cast<const uint8_t*>(data),
                                     static_cast<size_t>(len), keep ? &existing : nullptr);
  if (temp.empty()) return 0;
  if (rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    return 0;
  }
  SyncDir(ParentDir(path));
  return 1;
}

int FileSave(const char* path, const void* data, int len) { return FileWriteAll(path, data, len); }

// 0 for missing or unusable, 1 for a file, 2 for a directory; links are followed, so a dangling
// one gives 0.
int PathExists(const char* path) {
  if (!PathFits(path, kOpenPathUnits)) return 0;
  struct stat st{};
  if (stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool DeleteFileU8(const char* path) {
  if (!PathFits(path, kShortPathUnits)) return false;
  struct stat st{};
  // lstat looks at the link itself, so a link to a directory can be deleted while a real directory
  // is refused.
  if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path) == 0;
}

bool MoveFileU8(const char* from, const char* to) {
  if (!PathFits(from, kMovePathUnits) || !PathFits(to, kMovePathUnits)) return false;
  if (RenameNoReplace(from, to)) return true;
  // Copying is only for a target on another file system; an existing target has to stay a failure.
  if (errno != EXDEV) return false;
  return MoveFileAcrossDevices(from, to);
}

bool CreateDirU8(const char* path) {
  if (!PathFits(path, kShortPathUnits)) return false;
  // An already existing directory gives false too.
  return mkdir(path, 0777) == 0;
}

// The caller's buffer must hold 256 bytes, terminator included. An executable at /opt/app/server
// gives "/opt/app".
char* GetModuleDirU8(char* out) {
  if (out == nullptr) return nullptr;
  char exe[4096];
  // readlink writes no terminator, so one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return nullptr;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  if (slash == nullptr) return nullptr;
  *slash = 0;
  if (strlen(exe) >= 256) return nullptr;
  strcpy(out, exe);
  return out;
}

bool WriteIdFileAt(const char* directory, DEvent& lock, int64_t id, int64_t offset,
                   const void* data, int len) {
  if (directory == nullptr || len < 0 || (data == nullptr && len > 0)) return false;
  char path[128];
  int n = snprintf(path, sizeof path, "%s/%lld", directory, static_cast<long long>(id));
  if (n < 0 || n >= static_cast<int>(sizeof path)) return false;
  DEventLock hold(lock);
  // Offset 0 creates or empties the file; any other offset needs an existing file and keeps the
  // rest of it. A file sent in pieces must therefore start with the piece at 0, because writing
  // that one later would discard the others.
  FILE* file = FileOpenUtf8(path, offset != 0 ? "rb+" : "wb+");
  if (file == nullptr) return false;
  bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            (len == 0 ||
             fwrite(data, 1, static_cast<size_t>(len), file) == static_cast<size_t>(len));
  // Buffered bytes may reach the file only here, so a failed close counts as a failed write.
  if (fclose(file) != 0) ok = false;
  return ok;
}

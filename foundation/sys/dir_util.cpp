/*
 * Lists one directory into a flat array, or deletes a directory tree, on UTF-8 paths. Both walks
 * skip the dot entries and classify the rest without following links. Deletion works through
 * directory descriptors, going into each subdirectory before removing it, and the top directory
 * goes last by path. The UTF-16 entry point only converts its path and hands it on.
 */
#include "foundation/sys/dir_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/sys/dm_alloc.h"
#include "foundation/sys/file_util.h"
#include "foundation/text/utf.h"

namespace {

// Counted in UTF-16 units, not bytes, as PathFits measures.
constexpr int kPathUnits = 2047;
constexpr int kGrowEntries = 100;
// Deeper directories are left in place rather than holding a descriptor per level.
constexpr int kMaxDeleteDepth = 200;

// Without this test a deletion would follow ".." up into the parent directory.
bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The entry's type without following a link: DT_DIR, DT_LNK, DT_REG, ...
unsigned char EntryType(int dir_fd, const dirent* entry) {
  // Some file systems do not fill in d_type, and only then is the extra stat needed.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat st{};
  if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return DT_REG;
}

// Deletes everything inside the open directory dir_fd (which it closes).
void DeleteContents(int dir_fd, int depth) {
  // On success the stream owns dir_fd: the descriptor stays usable for the calls below until
  // closedir closes it.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    if (EntryType(dir_fd, entry) == DT_DIR) {
      // The skipped directory keeps its parents non-empty, so their removal fails as well and the
      // whole chain stays.
      if (depth >= kMaxDeleteDepth) continue;
      // O_NOFOLLOW makes the open fail if the entry has become a link since its type was read.
      int child = openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      DeleteContents(child, depth + 1);
      unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dir_fd, entry->d_name, 0);  // a link goes, its target stays
    }
  }
  closedir(dir);
}

}  // namespace

int ListDirU8(const char* path, DirListEntry** entries) {
  if (entries == nullptr) return 0;
  *entries = nullptr;
  if (!PathFits(path, kPathUnits)) return 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return 0;
  }
  DirListEntry* list = nullptr;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    unsigned char type = EntryType(fd, entry);
    // An unknown type could be a link, so it is left out as well.
    if (type == DT_LNK || type == DT_UNKNOWN) continue;
    size_t name_len = strlen(entry->d_name);
    if (name_len >= sizeof(DirListEntry::name)) continue;
    // True at counts 0, 100 and 200, when the buffer is full or not yet made; it grows to 100, 200
    // and 300 entries.
    if (count % kGrowEntries == 0) {
      uint64_t bytes = static_cast<uint64_t>(count + kGrowEntries) * sizeof(DirListEntry);
      auto* grown = static_cast<DirListEntry*>(list == nullptr ? DmMalloc(bytes)
                                                               : DmRealloc(list, bytes));
      if (grown == nullptr) break;  // keep what was listed so far
      list = grown;
      // Zeroing the new entries supplies the terminator of each name and the field that must stay
      // 0.
      memset(list + count, 0, kGrowEntries * sizeof(DirListEntry));
    }
    memcpy(list[count].name, entry->d_name, name_len);
    list[count].is_dir = type == DT_DIR ? 1 : 0;
    ++count;
  }
  closedir(dir);
  if (count == 0) {
    DmFree(list);
    list = nullptr;
  }
  *entries = list;
  return count;
}

void DeleteDirTreeU8(const char* path) {
  if (!PathFits(path, kPathUnits)) return;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DeleteContents(fd, 0);
  rmdir(path);
}

void DeleteDirTree(const char16_t* path) {
  if (path == nullptr) return;
  size_t units = 0;
  while (path[units] != 0) ++units;
  // One UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair takes 4 for its two units;
  // the extra byte is for the terminator.
  std::string utf8(units * 3 + 1, '\0');
  int n = WideToUtf8(path, utf8.data(), static_cast<int>(utf8.size()));
  utf8.resize(static_cast<size_t>(n));
  DeleteDirTreeU8(utf8.c_str());
}

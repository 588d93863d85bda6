// Directory listing and deletion on UTF-8 paths. Neither ever follows a
// symbolic link found inside the directory: a listing leaves links out, and a
// deletion removes the link itself, never what it points to.
#pragma once

#include <cstdint>

// One listed entry, 256 bytes; entries lie one after another in one buffer.
struct DirListEntry {
  char name[254];  // zero-terminated UTF-8, at most 253 bytes of name
  uint8_t zero;    // always 0
  uint8_t is_dir;  // 1 directory, 0 file
};
static_assert(sizeof(DirListEntry) == 256);

// Lists path ("." and ".." and symbolic links left out; names longer than
// 253 bytes too, since a cut name would name another file). The number of
// entries; the entries go to a new DmMalloc buffer that the caller frees with
// DmFree, or entries is null when there are none.
int ListDirU8(const char* path, DirListEntry** entries);

// Deletes the directory with everything below it. Failures are ignored, so a
// directory that still holds an undeletable entry stays. A path that is
// itself a symbolic link is left alone.
void DeleteDirTreeU8(const char* path);
// The same for a UTF-16 path.
void DeleteDirTree(const char16_t* path);

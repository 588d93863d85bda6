// File helpers on UTF-8 paths.
//
// Paths are UTF-8 and go to the system unchanged; a path that is empty, not
// well-formed UTF-8 or longer than the limit named (in UTF-16 units, the
// limits the callers were written against) gives the failure result.
// Nothing here logs; failures are reported by the result only.
#pragma once

#include <cstdint>
#include <cstdio>

class DEvent;

// fopen with a C mode text ("rb", "wb+", "a", ...); the descriptor is not
// inherited by child processes. Path up to 2047 units, mode up to 99 bytes.
FILE* FileOpenUtf8(const char* path, const char* mode);

// Reads the whole file into a new DmMalloc buffer with 500 zero bytes behind
// the data, so a text is always terminated; the caller frees it with DmFree.
// The size, or -1 (and a null buffer) when the file cannot be opened or read
// in full, or is 2 GiB or larger.
int FileReadAll(const char* path, char** buffer);

// Creates or replaces the file with len bytes, atomically: the data goes to a
// temporary file beside it, is flushed to disk and renamed over the target,
// so readers see the old or the new file, never a part. An existing file's
// permission bits are kept. 1 when the new file is in place, 0 otherwise
// (the old file, if any, is then untouched).
int FileWriteAll(const char* path, const void* data, int len);
// The same operation under the name the settings code uses.
int FileSave(const char* path, const void* data, int len);

// 0 missing (or an unusable path), 1 file, 2 directory.
int PathExists(const char* path);

// Deletes a file (not a directory). Path up to 1023 units.
bool DeleteFileU8(const char* path);
// Moves or renames a file or directory. An existing target is never replaced:
// the move then fails. Files also move across file systems. Paths up to 1022
// units.
bool MoveFileU8(const char* from, const char* to);
// Creates one directory level; false when it exists already or its parent is
// missing. Path up to 1023 units.
bool CreateDirU8(const char* path);

// The directory of the running executable, without the final separator,
// written to out (256 bytes); out, or null when it does not fit.
char* GetModuleDirU8(char* out);

// Writes len bytes at offset into directory/id ("%s/%lld") while holding the
// caller's lock. Offset 0 creates or empties the file; any other offset needs
// an existing file. The whole path must fit in 127 bytes. True when every
// byte was written.
bool WriteIdFileAt(const char* directory, DEvent& lock, int64_t id, int64_t offset,
                   const void* data, int len);

// True when path holds a usable path of at most max_units UTF-16 units.
bool PathFits(const char* path, int max_units);

// The page codec of the tile stores. Every 1024-byte page of a store's main
// database file, the header page included, is enciphered on its own with
// CipherBuffer under the MD5 digest of the store key. SQLite is reached
// through a VFS of our own ("dravik_sdb") that wraps the default one and
// runs the codec on every read and write of a main database file and on the
// page images of its rollback journal (under the store's read key, as the
// codec enciphers journal pages); temporary files pass unchanged. The I/O
// methods are of version 1, so
// neither WAL nor memory mapping can bypass the cipher (WAL files are
// refused outright).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/codec/cipher.h"

struct sqlite3;

inline constexpr int kSdbPageSize = 1024;
inline constexpr const char* kSdbVfsName = "dravik_sdb";

// Operation codes of the page codec (those of SQLite's codec hook).
inline constexpr int kSdbOpReadFirst = 0;   // 0..4: a page read from the file
inline constexpr int kSdbOpWriteDb = 6;     // a page written to the database file
inline constexpr int kSdbOpWriteJournal = 7;

// One 16-byte page key with its on flag, and its key schedule (made once,
// since every page read deciphers under it).
struct SdbKeySlot {
  int32_t on = 0;
  uint8_t key[16] = {};
  uint16_t subkeys[kCipherSubkeyCount] = {};
};

// Turns slot on with the 16 bytes of key.
void SdbFillKeySlot(SdbKeySlot* slot, const uint8_t key[16]);

// The codec's keys: one for reading, one for writing. A file takes a copy of
// the process-wide pair when it is opened.
struct SdbCodecKeys {
  SdbKeySlot read;
  SdbKeySlot write;
};

// Works on exactly kSdbPageSize bytes. Reads (op below 5) are deciphered
// under the read key, into out when it is given (and out is returned), else
// in place (and page is returned); writes (6 under the write
// key, 7 under the read key) are enciphered into out (kSdbPageSize bytes),
// which is returned. Anything else, or a key that is off, returns page as is.
uint8_t* SdbPageCodec(const SdbCodecKeys& keys, uint8_t* page, int op, uint8_t* out);

// Sets both process-wide key slots to the MD5 digest of key (the stand-in of
// the codec's sqlite3_key_v2); an empty key turns both off. Files opened
// afterwards use the new keys; open files keep theirs.
void SdbSetKey(std::string_view key);
SdbCodecKeys SdbCurrentKeys();

// Registers the VFS once (not as the default); false when SQLite refuses.
bool RegisterSdbVfs();

// Opens a store file through the codec: read-only, no SQLite mutex, private
// cache. On failure *db may still hold a connection (for its error message);
// the caller closes it. SQLite's result code.
int SdbOpenReadOnly(const char* path, sqlite3** db);

// Creates (or opens for writing) a store under the current keys, with the
// fixed page size set before anything is written, a rollback journal on
// disk whose page images are enciphered (so a crash mid-write rolls back on
// the next open) and statement journals in memory. For tools,
// fixtures and tests: the server itself never writes a store. SQLite's
// result code; the caller closes *db.
int SdbOpenForWriting(const char* path, sqlite3** db);

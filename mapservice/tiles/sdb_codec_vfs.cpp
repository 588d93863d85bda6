#include "mapservice/tiles/sdb_codec_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "mapservice/tiles/sdb_read_ahead.h"

namespace {

std::mutex g_keyLock;  // guards g_keys
SdbCodecKeys g_keys;

enum class SdbFileKind {
  kPlain,        // temporary files: passed through unchanged
  kMainDb,       // every page through the codec
  kMainJournal,  // the page images of the rollback journal through the codec
};

// Our file object: SQLite's base, the codec state, then the wrapped file of
// the default VFS in the bytes behind it (szOsFile covers both).
struct SdbFile {
  sqlite3_file base;
  sqlite3_file* real;
  SdbFileKind kind;
  SdbCodecKeys keys;
  // Page 1 of a read-only store as last read, enciphered and plain. SQLite
  // reads 16 bytes of it at the start of every statement (the change
  // counter); those are answered from the plain copy once the enciphered
  // bytes they depend on are found unchanged on disk.
  bool read_only;
  SdbReadAhead* ahead;  // a read-only store's read-ahead (owned; null for other files)
  bool page1_cached;
  uint8_t page1_raw[kSdbPageSize];
  uint8_t page1_plain[kSdbPageSize];
};

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
SdbFile* AsSdb(sqlite3_file* file) { return reinterpret_cast<SdbFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return AsSdb(file)->real; }

void DecipherPages(const SdbCodecKeys& keys, uint8_t* data, int64_t valid) {
  for (int64_t at = 0; at < valid; at += kSdbPageSize) {
    const int64_t len = std::min<int64_t>(kSdbPageSize, valid - at);
    if (len == kSdbPageSize) {
      SdbPageCodec(keys, data + at, kSdbOpReadFirst, nullptr);
    } else if (keys.read.on != 0) {
      // The tail of a truncated file: the cipher is a stream from the page's
      // start, so the bytes present still decipher correctly.
      CipherBuffer(keys.read.key, data + at, data + at, static_cast<int32_t>(len), 0);
    }
  }
}

// A rollback journal is a header padded to a multiple of 512 bytes, then
// records of a 4-byte page number, the page image and a 4-byte checksum, so
// page images, and only they, are I/O of a whole page at an offset that is 4
// past a multiple of 8 (record size 1032; headers and the numbers sit on
// multiples of 8 or are 4 bytes long).
bool IsJournalPageImage(int amt, sqlite3_int64 offset) { return amt == kSdbPageSize && offset % 8 == 4; }

int SdbReadPages(SdbFile* self, void* out, int amt, sqlite3_int64 offset);

// Reads count pages as they are on disk; the whole pages the file has there
// (a window may reach past the end), or -1.
int ReadRawPages(SdbFile* self, uint8_t* raw, int count, int64_t first) {
  const int rc = self->real->pMethods->xRead(self->real, raw, count * kSdbPageSize, first * kSdbPageSize);
  if (rc == SQLITE_OK) return count;
  if (rc != SQLITE_IOERR_SHORT_READ) return -1;
  sqlite3_int64 size = 0;
  if (self->real->pMethods->xFileSize(self->real, &size) != SQLITE_OK) return -1;
  return static_cast<int>(std::clamp<int64_t>(size / kSdbPageSize - first, 0, count));
}

// A read inside page 1 of a read-only store. In CFB a plain byte depends only
// on its own enciphered byte and the block before it, so when those bytes
// on disk equal the cached ones the cached plain bytes are still right. The
// check is one read of a few bytes and no deciphering, the same cost as the
// read SQLite makes of a store without a codec.
int SdbReadPage1(SdbFile* self, void* out, int amt, sqlite3_int64 offset) {
  if (self->page1_cached) {
    const int64_t from = std::max<int64_t>(0, offset / kCipherBlockSize * kCipherBlockSize - kCipherBlockSize);
    const int64_t to = offset + amt;
    uint8_t raw[kSdbPageSize];
    const int rc = self->real->pMethods->xRead(self->real, raw, static_cast<int>(to - from), from);
    if (rc == SQLITE_OK && memcmp(raw, self->page1_raw + from, static_cast<size_t>(to - from)) == 0) {
      memcpy(out, self->page1_plain + offset, static_cast<size_t>(amt));
      return SQLITE_OK;
    }
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  }
  self->page1_cached = false;
  int rc = self->real->pMethods->xRead(self->real, self->page1_raw, kSdbPageSize, 0);
  if (rc == SQLITE_IOERR_SHORT_READ) return SdbReadPages(self, out, amt, offset);  // a truncated file
  if (rc != SQLITE_OK) return rc;
  memcpy(self->page1_plain, self->page1_raw, kSdbPageSize);
  SdbPageCodec(self->keys, self->page1_plain, kSdbOpReadFirst, nullptr);
  self->page1_cached = true;
  memcpy(out, self->page1_plain + offset, static_cast<size_t>(amt));
  return SQLITE_OK;
}

int SdbRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 offset) {
  SdbFile* self = AsSdb(file);
  if (self->kind == SdbFileKind::kMainJournal && IsJournalPageImage(amt, offset)) {
    const int rc = self->real->pMethods->xRead(self->real, out, amt, offset);
    // The checksum SQLite checks on playback was made over the plain image.
    if (rc == SQLITE_OK) SdbPageCodec(self->keys, static_cast<uint8_t*>(out), kSdbOpReadFirst, nullptr);
    return rc;
  }
  if (self->kind != SdbFileKind::kMainDb) return self->real->pMethods->xRead(self->real, out, amt, offset);
  if (amt <= 0 || offset < 0) return SQLITE_IOERR_READ;
  if (self->read_only && offset + amt <= kSdbPageSize) return SdbReadPage1(self, out, amt, offset);
  if (self->ahead != nullptr && amt == kSdbPageSize && offset % kSdbPageSize == 0 &&
      self->ahead->Read(self->keys, offset / kSdbPageSize, static_cast<uint8_t*>(out),
                        [self](uint8_t* raw, int count, int64_t first) { return ReadRawPages(self, raw, count, first); })) {
    return SQLITE_OK;
  }
  return SdbReadPages(self, out, amt, offset);
}

// Reads whole pages covering [offset, offset + amt) and deciphers each from
// its start, so a read of part of a page (the header reads) sees plain bytes.
int SdbReadPages(SdbFile* self, void* out, int amt, sqlite3_int64 offset) {
  const int64_t start = offset - offset % kSdbPageSize;
  const int64_t end = offset + amt;
  const int64_t span = (end + kSdbPageSize - 1) / kSdbPageSize * kSdbPageSize - start;
  const bool aligned = start == offset && span == amt;
  std::vector<uint8_t> scratch;
  uint8_t* pages = static_cast<uint8_t*>(out);
  if (!aligned) {
    scratch.resize(static_cast<size_t>(span));
    pages = scratch.data();
  }
  int rc = self->real->pMethods->xRead(self->real, pages, static_cast<int>(span), start);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  int64_t valid = span;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (self->real->pMethods->xFileSize(self->real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
    valid = std::clamp<int64_t>(size - start, 0, span);
  }
  DecipherPages(self->keys, pages, valid);
  memset(pages + valid, 0, static_cast<size_t>(span - valid));  // SQLite wants zeros past the end
  if (!aligned) memcpy(out, pages + (offset - start), static_cast<size_t>(amt));
  return end <= start + valid ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

// Enciphers whole pages. A write of part of a page (not done by SQLite's
// pager, kept for safety) reads the page back, patches it and enciphers it
// again from its start.
int SdbWrite(sqlite3_file* file, const void* data, int amt, sqlite3_int64 offset) {
  SdbFile* self = AsSdb(file);
  if (self->kind == SdbFileKind::kMainJournal && IsJournalPageImage(amt, offset)) {
    // The image of a page about to change holds the store's plain content.
    uint8_t sealed[kSdbPageSize];
    uint8_t* page = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    const uint8_t* image = SdbPageCodec(self->keys, page, kSdbOpWriteJournal, sealed);
    return self->real->pMethods->xWrite(self->real, image, amt, offset);
  }
  if (self->kind != SdbFileKind::kMainDb) return self->real->pMethods->xWrite(self->real, data, amt, offset);
  if (amt <= 0 || offset < 0) return SQLITE_IOERR_WRITE;
  // The header is enciphered, so a reader can only find pages of the fixed size.
  if (offset == 0 && amt >= 18) {
    const uint8_t* header = static_cast<const uint8_t*>(data);
    if (header[16] * 256 + header[17] != kSdbPageSize) return SQLITE_IOERR_WRITE;
  }
  const int64_t start = offset - offset % kSdbPageSize;
  const int64_t end = offset + amt;
  const int64_t span = (end + kSdbPageSize - 1) / kSdbPageSize * kSdbPageSize - start;
  std::vector<uint8_t> pages(static_cast<size_t>(span));
  int64_t write_len = span;
  if (start != offset || span != amt) {
    sqlite3_int64 size = 0;
    if (self->real->pMethods->xFileSize(self->real, &size) != SQLITE_OK) return SQLITE_IOERR_WRITE;
    const int rc = SdbReadPages(self, pages.data(), static_cast<int>(span), start);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    // Never grow the file past what is written or already there.
    write_len = std::max<int64_t>(end, std::min<int64_t>(size, start + span)) - start;
  }
  memcpy(pages.data() + (offset - start), data, static_cast<size_t>(amt));
  std::vector<uint8_t> out(pages.size());
  for (int64_t at = 0; at < write_len; at += kSdbPageSize) {
    const int64_t len = std::min<int64_t>(kSdbPageSize, write_len - at);
    if (len == kSdbPageSize) {
      const uint8_t* page = SdbPageCodec(self->keys, pages.data() + at, kSdbOpWriteDb, out.data() + at);
      if (page != out.data() + at) memcpy(out.data() + at, page, kSdbPageSize);
    } else if (self->keys.write.on != 0) {
      CipherBuffer(self->keys.write.key, pages.data() + at, out.data() + at, static_cast<int32_t>(len), 1);
    } else {
      memcpy(out.data() + at, pages.data() + at, static_cast<size_t>(len));
    }
  }
  return self->real->pMethods->xWrite(self->real, out.data(), static_cast<int>(write_len), start);
}

int SdbClose(sqlite3_file* file) {
  delete AsSdb(file)->ahead;
  AsSdb(file)->ahead = nullptr;
  const int rc = Real(file)->pMethods->xClose(Real(file));
  AsSdb(file)->base.pMethods = nullptr;
  return rc;
}
int SdbTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int SdbSync(sqlite3_file* file, int flags) { return Real(file)->pMethods->xSync(Real(file), flags); }
int SdbFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
// The read-ahead window holds only while the lock it was read under does.
void DropReadAhead(sqlite3_file* file) {
  if (AsSdb(file)->ahead != nullptr) AsSdb(file)->ahead->Drop();
}
int SdbLock(sqlite3_file* file, int level) {
  DropReadAhead(file);
  return Real(file)->pMethods->xLock(Real(file), level);
}
int SdbUnlock(sqlite3_file* file, int level) {
  DropReadAhead(file);
  return Real(file)->pMethods->xUnlock(Real(file), level);
}
int SdbCheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int SdbFileControl(sqlite3_file* file, int op, void* arg) {
  // Memory mapping would hand SQLite the enciphered bytes.
  if (op == SQLITE_FCNTL_MMAP_SIZE) return SQLITE_NOTFOUND;
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SdbSectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int SdbDeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

const sqlite3_io_methods kSdbIoMethods = {
    1,  // version 1: no shared memory (so no WAL) and no memory mapping
    SdbClose,    SdbRead,   SdbWrite,  SdbTruncate,          SdbSync,         SdbFileSize,
    SdbLock,     SdbUnlock, SdbCheckReservedLock, SdbFileControl, SdbSectorSize,
    SdbDeviceCharacteristics,
    nullptr,     nullptr,   nullptr,   nullptr,              nullptr,         nullptr,
};

int SdbOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  SdbFile* self = AsSdb(file);
  self->base.pMethods = nullptr;
  // A WAL would hold pages outside the codec.
  if ((flags & SQLITE_OPEN_WAL) != 0) return SQLITE_CANTOPEN;
  self->real = reinterpret_cast<sqlite3_file*>(self + 1);
  self->kind = SdbFileKind::kPlain;
  self->keys = SdbCurrentKeys();
  self->read_only = (flags & SQLITE_OPEN_READONLY) != 0;
  self->ahead = nullptr;
  self->page1_cached = false;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    self->kind = SdbFileKind::kMainDb;
  } else if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
    self->kind = SdbFileKind::kMainJournal;
    // The journal holds the store's pages under the store's own keys, also
    // when a hot journal is played back by a later process.
    sqlite3_file* db = name != nullptr ? sqlite3_database_file_object(name) : nullptr;
    if (db != nullptr && db->pMethods == &kSdbIoMethods) self->keys = AsSdb(db)->keys;
  }
  const int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, self->real, flags, out_flags);
  if (self->real->pMethods != nullptr) {
    self->base.pMethods = &kSdbIoMethods;
    if (self->kind == SdbFileKind::kMainDb && self->read_only) self->ahead = new (std::nothrow) SdbReadAhead;
  }
  return rc;
}

int SdbDelete(sqlite3_vfs* vfs, const char* name, int sync) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync);
}
int SdbAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int SdbFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}
void* SdbDlOpen(sqlite3_vfs* vfs, const char* name) { return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name); }
void SdbDlError(sqlite3_vfs* vfs, int size, char* out) { RealVfs(vfs)->xDlError(RealVfs(vfs), size, out); }
void (*SdbDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), handle, symbol);
}
void SdbDlClose(sqlite3_vfs* vfs, void* handle) { RealVfs(vfs)->xDlClose(RealVfs(vfs), handle); }
int SdbRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}
int SdbSleep(sqlite3_vfs* vfs, int micro) { return RealVfs(vfs)->xSleep(RealVfs(vfs), micro); }
int SdbCurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int SdbGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out);
}
int SdbCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}

bool RegisterOnce() {
  // No memory statistics: SQLite keeps them under one process-wide mutex
  // taken on every allocation, which the loops reading tiles side by side
  // would otherwise queue on. Refused (and harmless) once SQLite is running.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_initialize() != SQLITE_OK) return false;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 2) return false;
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(SdbFile)) + real->szOsFile;
  vfs.mxPathname = real->mxPathname;
  vfs.zName = kSdbVfsName;
  vfs.pAppData = real;
  vfs.xOpen = SdbOpen;
  vfs.xDelete = SdbDelete;
  vfs.xAccess = SdbAccess;
  vfs.xFullPathname = SdbFullPathname;
  vfs.xDlOpen = SdbDlOpen;
  vfs.xDlError = SdbDlError;
  vfs.xDlSym = SdbDlSym;
  vfs.xDlClose = SdbDlClose;
  vfs.xRandomness = SdbRandomness;
  vfs.xSleep = SdbSleep;
  vfs.xCurrentTime = SdbCurrentTime;
  vfs.xGetLastError = SdbGetLastError;
  vfs.xCurrentTimeInt64 = SdbCurrentTimeInt64;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

}  // namespace

uint8_t* SdbPageCodec(const SdbCodecKeys& keys, uint8_t* page, int op, uint8_t* out) {
  if (op < 5) {
    uint8_t* plain = out != nullptr ? out : page;
    if (keys.read.on != 0) {
      CipherDecipherScheduled(keys.read.subkeys, page, plain, kSdbPageSize);
    } else if (plain != page) {
      memcpy(plain, page, kSdbPageSize);
    }
    return plain;
  }
  const SdbKeySlot* slot = op == kSdbOpWriteDb ? &keys.write : op == kSdbOpWriteJournal ? &keys.read : nullptr;
  if (slot == nullptr || slot->on == 0) return page;
  CipherEncipherScheduled(slot->subkeys, page, out, kSdbPageSize);
  return out;
}

void SdbFillKeySlot(SdbKeySlot* slot, const uint8_t key[16]) {
  slot->on = 1;
  memcpy(slot->key, key, sizeof slot->key);
  CipherKeySchedule(slot->key, slot->subkeys);
}

void SdbSetKey(std::string_view key) {
  SdbKeySlot slot;
  if (!key.empty()) {
    uint8_t digest[16];
    Md5Digest(digest, key.data(), static_cast<int32_t>(key.size()));
    SdbFillKeySlot(&slot, digest);
  }
  std::lock_guard<std::mutex> guard(g_keyLock);
  g_keys.read = slot;
  g_keys.write = slot;
}

SdbCodecKeys SdbCurrentKeys() {
  std::lock_guard<std::mutex> guard(g_keyLock);
  return g_keys;
}

bool RegisterSdbVfs() {
  static const bool registered = RegisterOnce();
  return registered;
}

int SdbOpenReadOnly(const char* path, sqlite3** db) {
  *db = nullptr;
  if (!RegisterSdbVfs()) return SQLITE_ERROR;
  return sqlite3_open_v2(path, db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                         kSdbVfsName);
}

int SdbOpenForWriting(const char* path, sqlite3** db) {
  *db = nullptr;
  if (!RegisterSdbVfs()) return SQLITE_ERROR;
  int rc = sqlite3_open_v2(path, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           kSdbVfsName);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_exec(*db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
  // A rollback journal on disk keeps a write crash-safe (its page images go
  // through the codec); statement journals and temporary tables stay in
  // memory, where no page image reaches the disk in the clear.
  if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  return rc;
}

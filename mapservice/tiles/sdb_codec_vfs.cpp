#include "mapservice/tiles/sdb_codec_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"

namespace {

std::mutex g_keyLock;  // guards g_keys
SdbCodecKeys g_keys;

// Our file object: SQLite's base, the codec state, then the wrapped file of
// the default VFS in the bytes behind it (szOsFile covers both).
struct SdbFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool ciphered;  // a main database file: its pages go through the codec
  SdbCodecKeys keys;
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

// Reads whole pages covering [offset, offset + amt) and deciphers each from
// its start, so a read of part of a page (the header reads) sees plain bytes.
int SdbRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 offset) {
  SdbFile* self = AsSdb(file);
  if (!self->ciphered) return self->real->pMethods->xRead(self->real, out, amt, offset);
  if (amt <= 0 || offset < 0) return SQLITE_IOERR_READ;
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
  if (!self->ciphered) return self->real->pMethods->xWrite(self->real, data, amt, offset);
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
    const int rc = SdbRead(file, pages.data(), static_cast<int>(span), start);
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
int SdbLock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int SdbUnlock(sqlite3_file* file, int level) {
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
  self->ciphered = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  self->keys = SdbCurrentKeys();
  const int rc = RealVfs(vfs)->xOpen(RealVfs(vfs), name, self->real, flags, out_flags);
  if (self->real->pMethods != nullptr) self->base.pMethods = &kSdbIoMethods;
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
    if (keys.read.on != 0) CipherBuffer(keys.read.key, page, page, kSdbPageSize, 0);
    return page;
  }
  const SdbKeySlot* slot = op == kSdbOpWriteDb ? &keys.write : op == kSdbOpWriteJournal ? &keys.read : nullptr;
  if (slot == nullptr || slot->on == 0) return page;
  CipherBuffer(slot->key, page, out, kSdbPageSize, 1);
  return out;
}

void SdbSetKey(std::string_view key) {
  SdbKeySlot slot;
  if (!key.empty()) {
    slot.on = 1;
    Md5Digest(slot.key, key.data(), static_cast<int32_t>(key.size()));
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
  if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
  return rc;
}

// Read-ahead for a read-only store. A tile's blob lies on a chain of
// overflow pages that SQLite reads one at a time straight from the file;
// they are mostly consecutive, so once two reads run in order the next
// pages are fetched in one read of a window that doubles while the reads
// stay in order. Pages are deciphered only when SQLite asks for them. The
// window holds only while the connection keeps its shared lock (no writer
// can change the file then); the VFS drops it at every lock change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "mapservice/tiles/sdb_codec_vfs.h"

class SdbReadAhead {
 public:
  static constexpr int kFirstWindowPages = 4;
  static constexpr int kMaxWindowPages = 64;

  // Reads count whole pages from page index first into out; the number of
  // whole pages the file had there (0 to count), or -1 on an error.
  using RawPageRead = std::function<int(uint8_t* out, int count, int64_t first)>;

  // Serves page index page (0 = the file's first page) deciphered into out
  // when the window holds it or reads in order call for a window; false
  // when the caller must read the page itself.
  bool Read(const SdbCodecKeys& keys, int64_t page, uint8_t* out, const RawPageRead& read);
  // Forgets the window and the order of reads: the file may change.
  void Drop();

 private:
  std::unique_ptr<uint8_t[]> raw_;  // the window's pages as they are on disk
  int64_t first_ = 0;               // page index of the window's first page
  int count_ = 0;                   // pages in the window
  int64_t last_ = -2;               // the page read last
  int next_window_ = kFirstWindowPages;  // pages the next window takes
};

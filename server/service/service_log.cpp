#include "server/service/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/sys/debug_log.h"
#include "foundation/text/log_text.h"
#include "platform/threads/clock.h"
#include "platform/files/fd_io.h"
#include "platform/files/state_folder.h"

namespace {

constexpr uint64_t kDefaultLimit = 104857600;
constexpr size_t kSearchWindow = 10240;
constexpr size_t kCutPieceBytes = 65536;

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly n bytes from offset into out.
bool ReadTextAt(int fd, uint64_t offset, size_t n, std::string& out) {
  out.resize(n);
  return ReadAt(fd, offset, out.data(), n);
}

int OpenForReading(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

ServiceLog::ServiceLog() : lock_(true), path_(StatePath("DravikService.log")) {}

void ServiceLog::Configure(const std::string& path, int64_t max_megabytes) {
  DEventLock guard(lock_);
  if (!path.empty()) path_ = path;
  limit_ = max_megabytes > 0 ? static_cast<uint64_t>(max_megabytes) * 1048576ull : kDefaultLimit;
}

std::string ServiceLog::path() const {
  DEventLock guard(lock_);
  return path_;
}

uint64_t ServiceLog::limit_bytes() const {
  DEventLock guard(lock_);
  return limit_;
}

void ServiceLog::Write(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  WriteText(text);
}

void ServiceLog::WriteText(const std::string& text) {
  // A trailing line end of the format is the line's own end, not text.
  std::string body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  std::string line = LogTimeStamp(WallSeconds()) + LogSafeLine(body) + "\n";

  DEventLock guard(lock_);
  struct stat st{};
  uint64_t size = stat(path_.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size >= limit_) CutLocked(size);
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a line that cannot be written is lost
  WriteAll(fd, line.data(), line.size());
  close(fd);
}

// Keeps the newest three quarters of the limit, starting at a line start, and
// puts it in place by an atomic rename so no reader ever sees a half file.
// The limit may be gigabytes: the kept part is copied a piece at a time.
void ServiceLog::CutLocked(uint64_t size) {
  uint64_t keep = limit_ / 4 * 3;
  if (keep > size) keep = size;
  FileCloser in(OpenForReading(path_));
  if (in.fd() < 0) return;
  std::vector<char> piece(kCutPieceBytes);
  // The kept part starts after its first line end (at its start without one).
  uint64_t start = size - keep;
  for (uint64_t at = start; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (!ReadAt(in.fd(), at, piece.data(), n)) return;
    if (const void* lf = memchr(piece.data(), '\n', n)) {
      start = at + static_cast<uint64_t>(static_cast<const char*>(lf) - piece.data()) + 1;
      break;
    }
    at += n;
  }

  std::string tmp = path_ + ".tmp";
  unlink(tmp.c_str());
  FileCloser out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd() < 0) return;
  bool copied = true;
  for (uint64_t at = start; copied && at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    copied = ReadAt(in.fd(), at, piece.data(), n) && WriteAll(out.fd(), piece.data(), n);
    at += n;
  }
  if (!copied || fsync(out.fd()) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) unlink(tmp.c_str());
}

bool ServiceLog::ReadLogLines(int32_t continue_flag, int32_t count, uint64_t& position,
                              std::string& out) {
  out.clear();
  if (continue_flag != 0 && position == 0) return false;  // start reached before
  if (count <= 0) count = 100;
  count = std::min(count, kMaxPageLines);

  // Read without the lock, as SearchLog is: the cut replaces the file by
  // rename, and a page of up to a megabyte must not hold up the writers.
  FileCloser file(OpenForReading(path()));
  struct stat st{};
  if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || st.st_size <= 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);

  // end: one past the last byte of this page's newest line.
  uint64_t end;
  if (continue_flag == 0) {
    end = size;
  } else {
    end = std::min<uint64_t>(position, size);
  }
  // A page needs at most count pieces of 1000 bytes, each with its CR LF.
  uint64_t window = static_cast<uint64_t>(count) * (kMaxPieceBytes + 2) + 2;
  uint64_t begin = end > window ? end - window : 0;
  std::string buf;
  if (end > begin && !ReadTextAt(file.fd(), begin, static_cast<size_t>(end - begin), buf)) return false;

  // Walk backwards; idx is the next byte to read, relative to begin.
  int64_t idx = static_cast<int64_t>(buf.size()) - 1;
  if (continue_flag == 0 && idx >= 0 && buf[static_cast<size_t>(idx)] == '\n') {
    --idx;  // the line end that closes the file
  }
  out.reserve(static_cast<size_t>(count) * 64);
  for (int line_no = 0; line_no < count; ++line_no) {
    std::string piece;
    bool at_start = false;
    for (;;) {
      if (idx < 0) {
        at_start = begin == 0;
        break;
      }
      char c = buf[static_cast<size_t>(idx--)];
      if (c == '\r') continue;
      if (c == '\n') break;
      piece.push_back(c);
      if (piece.size() >= kMaxPieceBytes) break;
    }
    std::reverse(piece.begin(), piece.end());
    out += piece;
    out += "\r\n";
    if (at_start) {
      position = 0;
      return true;
    }
    // The next page starts with the byte before idx + 1.
    position = begin + static_cast<uint64_t>(idx + 1);
    if (idx < 0 && begin > 0) break;
  }
  return true;
}

bool ServiceLog::SearchLog(const std::string& text, std::string& out) {
  out.clear();
  if (text.empty()) return false;
  // Rotation replaces the file by rename, so reading without the lock is safe.
  FileCloser file(OpenForReading(path()));
  struct stat st{};
  if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || st.st_size <= 0) return false;

  int hits = 0;
  uint64_t window_end = static_cast<uint64_t>(st.st_size);
  std::string buf;
  while (window_end > 0 && hits < kMaxSearchHits) {
    uint64_t window_begin = window_end > kSearchWindow ? window_end - kSearchWindow : 0;
    if (!ReadTextAt(file.fd(), window_begin, static_cast<size_t>(window_end - window_begin), buf)) break;
    // Lines are looked at newest first; text_end bounds the line after a LF.
    size_t text_end = buf.size();
    size_t first_lf = std::string::npos;
    for (size_t i = buf.size(); i-- > 0;) {
      bool line_start = buf[i] == '\n' || (i == 0 && window_begin == 0);
      if (!line_start) continue;
      size_t from = buf[i] == '\n' ? i + 1 : 0;
      std::string_view line(buf.data() + from, text_end - from);
      if (line.find(text) != std::string_view::npos) {
        if (out.size() + line.size() + 2 > kMaxSearchBytes) return true;
        out += '\n';
        out += line;
        out += '\n';
        if (++hits >= kMaxSearchHits) return true;
      }
      text_end = i;
      if (buf[i] == '\n') first_lf = i;
    }
    if (window_begin == 0) break;
    // The next window ends at this window's first line feed; a window with
    // none holds part of one over-long line, which is passed over whole.
    window_end = first_lf == std::string::npos ? window_begin : window_begin + first_lf;
  }
  return true;
}

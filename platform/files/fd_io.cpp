/*
 * Loops over write, pread and read, moving on by each short count until the whole transfer is
 * done.
 */
#include "platform/files/fd_io.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file, so a range that runs past it fails even though data may already
    // hold its first bytes.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadToEnd(int fd, std::string* text, size_t max_bytes) {
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // The subtraction cannot wrap, as text never grows past max_bytes: with a limit of 10 and 8
    // bytes held, a read of 2 fits and one of 3 fails.
    if (static_cast<size_t>(n) > max_bytes - text->size()) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
}

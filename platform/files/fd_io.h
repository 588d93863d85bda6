// Whole reads and writes on a file descriptor: EINTR is retried and a short
// transfer is continued, so a caller sees only "all of it" or "failed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes all size bytes at the current position; false on an error.
bool WriteAll(int fd, const void* data, size_t size);
// Reads exactly size bytes from offset; false on an error or a short file.
bool ReadAt(int fd, uint64_t offset, void* data, size_t size);
// Reads from the current position to the end of the file into text; false on
// an error or when it holds more than max_bytes (never a part of it).
bool ReadToEnd(int fd, std::string* text, size_t max_bytes);

// Small file helpers shared by the service-control back-ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A service name that is safe as a file name: letters, digits, '_', '-', '.', '@'.
bool IsValidServiceName(std::string_view name);
// A value that fits on one line of a definition or unit file.
bool IsOneLineText(std::string_view text);
// Writes text to path through a temporary file, fsync and rename, mode mode.
bool WriteFileAtomic(const std::string& path, const std::string& text, unsigned mode);
// The whole file; false when it cannot be read or holds more than max_bytes
// (never a part of it). No definition or pid file comes near the default.
bool ReadWholeFile(const std::string& path, std::string* text, size_t max_bytes = size_t{1} << 20);

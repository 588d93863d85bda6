// Whole-file reading and atomic rewriting of the settings stores' text files,
// which may hold digests and enciphered passwords and so are private (0600).
#pragma once

#include <string>
#include <string_view>

// Reads the whole file into text. A missing file gives true, *exists false and
// the empty text; a file that exists but cannot be read gives false, so a
// rewrite never replaces what it could not see.
bool ReadTextFile(const std::string& path, std::string* text, bool* exists);
// Replaces the file with text atomically (temporary file, fsync, rename) and
// leaves it with mode 0600; never writes through a symbolic link.
bool SavePrivateTextFile(const std::string& path, std::string_view text);

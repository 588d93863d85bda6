// Where the web library's own log lines go.
#pragma once

#include <cstdint>

// Lines of the library that reach the debug log in one window; the rest of
// the window's are counted in one line.
inline constexpr uint32_t kWsLibraryLogLines = 10;
inline constexpr uint64_t kWsLibraryLogWindowMs = 1000;

// The library's warnings and errors go to the debug log, at most a few a
// second; the rest are counted.
void WsLibraryLog(int level, const char* line);

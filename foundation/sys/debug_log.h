// The debug log: the developers' trace, one time-stamped line per call,
// written only when the call's level mask meets g_LogMask.
//   1 errors and notable events, 2 HTTP client detail, 0x10 listening,
//   connection and worker trace, 0x20 detail trace, 0x80 packet decoding.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

// Read by every thread that logs and changed while they run (the "DebugMode"
// setting), so atomic: a change takes effect for the lines written after it.
extern std::atomic<int32_t> g_LogMask;

// Where PrintLog writes; by default "DravikServiceDebug.txt" in the state folder.
std::string GetLogFilePath();
void SetLogFilePath(const std::string& path);

// The debug log's size cap in bytes (default 100 MB, 0 restores it). A line
// that would pass it first moves the file to "<path>.1" (replacing an older
// one) and starts a new file, so the log never holds more than twice the cap.
void SetLogFileLimit(uint64_t bytes);
inline constexpr uint64_t kDefaultLogFileLimit = 100ull << 20;

// Maps the "DebugMode" setting onto g_LogMask: 1 gives 35, 0 gives 1, any
// other value leaves the mask as it is.
void ApplyDebugMode(int debug_mode);

void PrintLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One time-stamped line, formatted, with its line feed.
std::string FormatLogLine(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// "[yyyy/mm/dd hh:mi:ss]  " for a local time; all fields 0 when the time
// cannot be converted. Exposed for the service log and tests.
std::string LogTimeStamp(int64_t seconds_since_1970);

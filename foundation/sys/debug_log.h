// The debug log: the developers' trace, one time-stamped line per call,
// written only when the call's level mask meets g_LogMask.
//   1 errors and notable events, 2 HTTP client detail, 0x10 listening,
//   connection and worker trace, 0x20 detail trace, 0x80 packet decoding.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

extern volatile int32_t g_LogMask;

// Where PrintLog writes; by default "DravikServiceDebug.txt" in the state folder.
std::string GetLogFilePath();
void SetLogFilePath(const std::string& path);

// Maps the "DebugMode" setting onto g_LogMask: 1 gives 35, 0 gives 1, any
// other value leaves the mask as it is.
void ApplyDebugMode(int debug_mode);

void PrintLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends one time-stamped line to the file at path (created 0600, appended
// to, never through a symbolic link). A file that cannot be opened loses the line.
void LogLineAppend(const char* path, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// "[yyyy/mm/dd hh:mi:ss]  " for a local time; all fields 0 when the time
// cannot be converted. Exposed for the service log and tests.
std::string LogTimeStamp(int64_t seconds_since_1970);

// The system's time text "yyyy/mm/dd hh:mi:ss" (local time) and small time
// helpers. Times are signed 64-bit seconds since 1970-01-01 00:00:00 UTC;
// callers holding 32-bit protocol times widen them without sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr size_t kTimeTextSize = 20;      // FormatTimeText: 19 characters and a terminator
constexpr size_t kDigitPatternSize = 100;  // MakeDigitPattern

int64_t GetTimeNow();
// Local broken-down time of *time (of now when time is null); every field 0
// when the time cannot be converted (negative, or beyond the platform's range).
tm* GetLocalTm(tm* out, const int64_t* time);
// Always 19 characters: "1900/01/00 00:00:00" for a time that cannot be
// converted or whose year does not fit four digits. Returns out.
char* FormatTimeText(int64_t time, char* out);
// The time a time text names with any separators between its six numbers
// ("2024/03/05 07:08:09", "2024-03-05 07:08:09", "2024.3.5 7.8.9"); 0 when
// the text holds no six numbers; -1 when the date cannot be represented.
// Daylight saving follows the zone's rules for that date.
int64_t ParseTimeText(const char* text);
// Each run of digits becomes "%d", every other character is copied; false when
// the pattern does not fit kDigitPatternSize (what fitted stays terminated).
// The pattern describes the text; it is never handed to a scanning function.
bool MakeDigitPattern(const char* text, char* pattern);
// The local zone's offset east of UTC in seconds, in whole hours.
int32_t GetTimeZoneOffset();

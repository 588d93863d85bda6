// The one escaping rule for text that reaches the service log or the debug
// log. A log line is read by people and searched by command 151, so nothing
// from outside may start a new line or pass for a line's own bracketed
// fields: control bytes (line breaks included) and DEL always become \xNN;
// inside a field taken from outside, square brackets and the backslash do too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest outside text a log line carries; longer ones are cut.
inline constexpr size_t kLogTextMaxLen = 1024;

// A text from outside (a name, an address, a path, a statement) made safe to
// stand inside a log line: at most max_len bytes of it, with control bytes,
// DEL, '[', ']' and '\' written as \xNN. Other bytes (UTF-8 included) stay.
std::string LogSafeText(std::string_view text, size_t max_len = kLogTextMaxLen);

// A whole log line made of the program's own format and fields already made
// safe: control bytes and DEL become \xNN, brackets stay. What the log
// writers apply last, so a field that missed LogSafeText still cannot start
// a new line.
std::string LogSafeLine(std::string_view line);

// Text cut to a number of terminal columns, measured with the console's
// character widths (wide East-Asian characters take two columns).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The longest leading part of text that fits in cols columns, as wide
// characters for ncursesw, and how many columns it takes.
std::wstring FitToColumns(std::string_view text, int32_t cols, int32_t* used);

/*
 * Decodes UTF-8 one character at a time, adding up cell widths until the next would pass the limit
 * or a line feed comes.
 */
#include "console/terminal/terminal_text.h"

#include "console/widgets/screen_metrics.h"

std::wstring FitToColumns(std::string_view text, int32_t cols, int32_t* used) {
  std::wstring out;
  int32_t taken = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = NextChar(text, &pos);
    if (c == U'\n') break;
    int32_t w = CharCells(c);
    if (w == 0 && c < 0x20) continue;  // other controls are not drawn
    // With 3 columns, a second wide character would make 4, so only 2 are used.
    if (taken + w > cols) break;
    out.push_back(static_cast<wchar_t>(c));
    taken += w;
  }
  if (used != nullptr) *used = taken;
  return out;
}

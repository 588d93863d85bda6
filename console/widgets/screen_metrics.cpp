#include "console/widgets/screen_metrics.h"

#include <atomic>
#include <vector>

namespace {

// Written by the front-end at start and by tests; read on the UI thread.
std::atomic<int32_t> g_screen_dpi{96};
// The scaling percentage, -1 until measured (once per process, or again after
// SetScreenDpi).
std::atomic<int32_t> g_dpi_percent{-1};
FrameMetrics g_frame;  // set by the front-end at start, on the user-interface thread

struct Range {
  char32_t first;
  char32_t last;
};

// East-Asian wide and full-width blocks (what terminals draw two columns wide).
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Combining marks take no column of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0F18, 0x0F19}, {0x0F71, 0x0F84}, {0x0F8D, 0x0FBC}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

bool InRanges(char32_t c, const Range* begin, const Range* end) {
  for (const Range* r = begin; r != end; ++r) {
    if (c >= r->first && c <= r->last) return true;
  }
  return false;
}

// Splits a paragraph into lines no wider than max_px (0: unbounded), breaking
// at blanks, and inside a word only when the word alone is too wide.
void WrapParagraph(std::string_view para, int32_t max_px, std::vector<TextLine>* lines) {
  if (max_px <= 0) {
    lines->push_back(TextLine{para, SatMul(TextCells(para), kCellWidth)});
    return;
  }
  int32_t line = 0;   // pixels on the current line
  size_t start = 0;   // where the current line begins
  size_t pos = 0;
  bool any = false;
  while (pos < para.size()) {
    // The next word with the blanks in front of it.
    size_t word_start = pos;
    while (word_start < para.size() && para[word_start] == ' ') ++word_start;
    size_t word_end = word_start;
    while (word_end < para.size() && para[word_end] != ' ') ++word_end;
    int32_t blanks = SatMul(ClampToInt32(static_cast<int64_t>(word_start - pos)), kCellWidth);
    int32_t word = SatMul(TextCells(para.substr(word_start, word_end - word_start)), kCellWidth);
    if (line > 0 && SatAdd(SatAdd(line, blanks), word) > max_px) {
      lines->push_back(TextLine{para.substr(start, pos - start), line});
      line = 0;
      blanks = 0;
      start = word_start;
    }
    if (word > max_px) {
      // Break the word character by character.
      size_t p = word_start;
      line = SatAdd(line, blanks);
      while (p < word_end) {
        size_t at = p;
        int32_t w = CharCells(NextChar(para, &p)) * kCellWidth;
        if (line > 0 && SatAdd(line, w) > max_px) {
          lines->push_back(TextLine{para.substr(start, at - start), line});
          line = 0;
          start = at;
        }
        line = SatAdd(line, w);
      }
    } else {
      line = SatAdd(line, SatAdd(blanks, word));
    }
    any = true;
    pos = word_end;
  }
  if (line > 0 || !any) lines->push_back(TextLine{para.substr(start), line});
}

}  // namespace

void SetScreenDpi(int32_t dpi) {
  g_screen_dpi = dpi;
  g_dpi_percent = -1;
}

int32_t ScreenDpi() { return g_screen_dpi; }

int32_t ScaleByDpi(int32_t value) {
  int32_t percent = g_dpi_percent;
  if (percent < 0) {
    percent = ClampToInt32(int64_t{g_screen_dpi} * 100 / 96);
    if (percent < 0) percent = 0;
    g_dpi_percent = percent;
  }
  int64_t factor = percent < 100 ? 100 : percent;
  return ClampToInt32(int64_t{value} * factor / 100);
}

const FrameMetrics& GetFrameMetrics() { return g_frame; }
void SetFrameMetrics(const FrameMetrics& metrics) { g_frame = metrics; }

int32_t CharCells(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (InRanges(c, std::begin(kZero), std::end(kZero))) return 0;
  if (InRanges(c, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

char32_t NextChar(std::string_view text, size_t* pos) {
  size_t i = *pos;
  auto b = static_cast<unsigned char>(text[i]);
  *pos = i + 1;
  if (b < 0x80) return b;
  size_t extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
  if (extra == 0 || text.size() - i - 1 < extra) return 0xFFFD;
  char32_t c = b & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) {
    auto cont = static_cast<unsigned char>(text[i + k]);
    if ((cont & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (cont & 0x3F);
  }
  *pos = i + 1 + extra;
  return c;
}

int32_t TextCells(std::string_view text) {
  int64_t cells = 0;
  size_t pos = 0;
  while (pos < text.size()) cells += CharCells(NextChar(text, &pos));
  return ClampToInt32(cells);
}

std::vector<TextLine> WrapText(std::string_view text, int32_t max_px) {
  std::vector<TextLine> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    std::string_view para = text.substr(start, lf == std::string_view::npos ? text.npos : lf - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    WrapParagraph(para, max_px, &lines);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

DSize MeasureText(std::string_view text, DSize box, bool word_break) {
  if (!word_break) return DSize{SatMul(TextCells(text), kCellWidth), kLineHeight};
  std::vector<TextLine> lines = WrapText(text, box.cx);
  int32_t width = 0;
  for (const TextLine& line : lines) width = std::max(width, line.width);
  return DSize{width, SatMul(static_cast<int32_t>(std::min<size_t>(lines.size(), 1 << 20)), kLineHeight)};
}

// What the console's windows are measured with: the screen's dots per inch,
// the frame around a window and the text metrics. They are the same on every
// machine (a character cell of 8 x 16 pixels, wide East-Asian characters two
// cells), so layouts come out identical in tests and in the terminal, which
// draws one pixel cell of 8 x 16 as one character cell.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "console/widgets/geometry.h"

constexpr int32_t kUnboundedSize = 0xffffff;  // an unbounded maximum
constexpr int32_t kCellWidth = 8;             // pixels of one narrow character
constexpr int32_t kLineHeight = 16;           // pixels of one text line

// The screen's horizontal dots per inch (96 unless set). Setting it also
// forgets the scaling percentage, so the next ScaleByDpi measures again.
void SetScreenDpi(int32_t dpi);
int32_t ScreenDpi();

// Design units at 96 dpi to pixels: v x max(100, dpi x 100 / 96) / 100,
// truncated toward zero, saturating at the int32 limits.
int32_t ScaleByDpi(int32_t value);

// The frame a window's style adds around its client area, and the width of a
// vertical scroll bar.
struct FrameMetrics {
  int32_t border_cx = 8;   // left and right border of a thick or dialog frame
  int32_t border_cy = 8;   // top and bottom border
  int32_t caption_cy = 16; // the caption bar of a window with a caption
  int32_t vscroll_cx = 16; // SM_CXVSCROLL
  int32_t check_cx = 0;    // a check box's or radio button's mark beyond what a measured button gets
};
const FrameMetrics& GetFrameMetrics();
void SetFrameMetrics(const FrameMetrics& metrics);

// Columns a character takes on screen: 0 for combining marks and controls, 2
// for wide and full-width East-Asian characters, else 1.
int32_t CharCells(char32_t c);
// Decodes one UTF-8 character at *pos (moving it on); a malformed byte is
// taken as U+FFFD and skipped alone, so every text can be measured.
char32_t NextChar(std::string_view text, size_t* pos);
// The columns of a single-line text (line feeds and other controls take none).
int32_t TextCells(std::string_view text);

// One line of a wrapped text: its part of the text and its width in pixels.
struct TextLine {
  std::string_view text;
  int32_t width = 0;
};
// The lines text breaks into in a box max_px wide (0 or less: unbounded): at
// line feeds (a carriage return before one is dropped), at blanks (the
// blanks at a break are dropped), and inside a word only when the word alone
// is wider than the box. What is measured is what the terminal draws.
std::vector<TextLine> WrapText(std::string_view text, int32_t max_px);

// Text extent of text in pixels. box is the size to fit into (0 in a
// component: unbounded); word_break wraps as WrapText does; otherwise one
// line.
DSize MeasureText(std::string_view text, DSize box, bool word_break);

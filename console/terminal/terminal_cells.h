// Writing cells of the ncursesw screen: text cut to a number of columns,
// runs of one character, and frames, all kept inside the current clip (the
// screen, or a rectangle that a ClipTo sets while it lives).
//
// Used on the user-interface thread only.
#pragma once

#include <curses.h>

#include <cstdint>
#include <optional>
#include <string_view>

// A rectangle of character cells.
struct CellRect {
  int32_t col;
  int32_t row;
  int32_t cols;
  int32_t rows;
};

// Drawing stays inside the rectangle (and the screen) while this lives.
class ClipTo {
 public:
  explicit ClipTo(const CellRect& inside);
  ~ClipTo();
  ClipTo(const ClipTo&) = delete;
  ClipTo& operator=(const ClipTo&) = delete;

 private:
  std::optional<CellRect> saved_;
};

// Writes text at (row, col), cut to cols columns and to the clip; the part
// left of the clip is skipped, so a control partly out of view shows the rest
// of its text in place.
void Put(int32_t row, int32_t col, std::string_view text, int32_t cols);
// cols cells of c from (row, col), within the clip.
void Fill(int32_t row, int32_t col, int32_t cols, chtype c);
// A frame of lines around (row, col, rows, cols) with a title in the top edge
// and a footer in the bottom one.
void Frame(int32_t row, int32_t col, int32_t rows, int32_t cols, std::string_view title,
           std::string_view footer = {});

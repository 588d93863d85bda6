#include "console/terminal/terminal_draw.h"

#include <curses.h>

#include <algorithm>

#include "console/terminal/terminal_cells.h"
#include "console/terminal/terminal_host.h"
#include "console/terminal/terminal_list.h"
#include "console/terminal/terminal_text.h"
#include "console/widgets/edit_view.h"
#include "console/widgets/screen_metrics.h"
#include "foundation/text/message_table.h"

namespace {

// The lines of text in cols columns, broken as the layout measured them.
std::vector<std::string_view> WrapCells(std::string_view text, int32_t cols) {
  std::vector<std::string_view> lines;
  for (const TextLine& line : WrapText(text, SatMul(std::max(cols, 1), kCellWidth))) {
    lines.push_back(line.text);
  }
  return lines;
}

// A text of several lines: its lines from the scroll position, and a scroll
// bar in the last column when it holds more than fit.
void DrawMultiLineEdit(const DWindow* w, const CellRect& c, bool focused) {
  EditView view = MultiLineView(w, c.cols, c.rows);
  const auto count = static_cast<int32_t>(view.lines.size());
  for (int32_t i = 0; i < c.rows && view.first + i < count; ++i) {
    Put(c.row + i, c.col, view.lines[static_cast<size_t>(view.first + i)].text, c.cols - 1);
  }
  if (count > c.rows && c.rows > 0) {
    for (int32_t i = 0; i < c.rows; ++i) Fill(c.row + i, c.col + c.cols - 1, 1, ACS_VLINE);
    const int32_t thumb = static_cast<int32_t>(int64_t{view.first} * (c.rows - 1) / std::max(count - c.rows, 1));
    if (focused) attron(A_REVERSE);
    Fill(c.row + thumb, c.col + c.cols - 1, 1, ACS_CKBOARD);
    if (focused) attroff(A_REVERSE);
  } else if (focused) {
    // The focus shows even on a text that needs no scrolling.
    attron(A_REVERSE);
    Fill(c.row, c.col + c.cols - 1, 1, ' ');
    attroff(A_REVERSE);
  }
}

// c: where the control shows on the screen.
void DrawControl(const DWindow* w, const CellRect& c, bool focused) {
  uint32_t type = w->Style() & 0xF;
  attr_t attr = focused ? A_REVERSE : A_NORMAL;
  if (w->IsClass("Button")) {
    if (type == kBsGroupBox) {
      Frame(c.row, c.col, c.rows, c.cols, w->Text());
      return;
    }
    attron(attr);
    if (type == kBsAutoCheckBox) {
      Put(c.row, c.col, std::string(w->Checked() ? "[x] " : "[ ] ") + w->Text(), c.cols);
    } else if (type == kBsAutoRadioButton) {
      Put(c.row, c.col, std::string(w->Checked() ? "(*) " : "( ) ") + w->Text(), c.cols);
    } else {
      std::string label = (type == kBsDefPushButton ? "<" : "[") + w->Text() +
                          (type == kBsDefPushButton ? ">" : "]");
      int32_t width = TextCells(label);
      Put(c.row, c.col + std::max(0, (c.cols - width) / 2), label, c.cols);
    }
    attroff(attr);
    return;
  }
  if (w->IsClass("Static")) {
    uint32_t kind = w->Style() & kSsTypeMask;
    if (kind == kSsEtchedHorz) {
      Fill(c.row, c.col, c.cols, ACS_HLINE);
      return;
    }
    std::vector<std::string_view> lines = WrapCells(w->Text(), c.cols);
    for (size_t i = 0; i < lines.size() && static_cast<int32_t>(i) < c.rows; ++i) {
      Put(c.row + static_cast<int32_t>(i), c.col, lines[i], c.cols);
    }
    return;
  }
  if (IsMultiLineEdit(w)) {
    DrawMultiLineEdit(w, c, focused);
    return;
  }
  if (w->IsClass("Edit")) {
    // Unfocused fields show their room as a line, so an empty one is seen.
    attron(focused ? A_REVERSE : A_UNDERLINE);
    Fill(c.row, c.col, c.cols, focused ? ' ' : '_');
    // A password shows one star a character.
    std::string stars;
    if ((w->Style() & kEsPassword) != 0) {
      std::string_view all = w->Text();
      for (size_t pos = 0; pos < all.size();) {
        NextChar(all, &pos);
        stars += '*';
      }
    }
    // The end of a long text stays visible while typing.
    std::string_view text = (w->Style() & kEsPassword) != 0 ? std::string_view(stars) : std::string_view(w->Text());
    while (TextCells(text) >= c.cols && !text.empty()) {
      size_t pos = 0;
      NextChar(text, &pos);
      text.remove_prefix(pos);
    }
    Put(c.row, c.col, text, c.cols);
    attroff(focused ? A_REVERSE : A_UNDERLINE);
    return;
  }
  if (w->IsClass("ComboBox")) {
    attron(attr);
    int32_t sel = w->Selection();
    std::string shown = sel >= 0 ? w->Items()[static_cast<size_t>(sel)] : w->Text();
    Put(c.row, c.col, "[" + shown, c.cols - 2);
    Put(c.row, c.col + c.cols - 2, "v]", 2);
    attroff(attr);
    return;
  }
  DrawList(w, c, focused);
}

bool IsSeparator(const DWindow* w) {
  return w->IsClass("Static") && (w->Style() & kSsTypeMask) == kSsEtchedHorz;
}

// Whether a visible control other than a frame or a separator has cells in
// row within line's columns.
bool RowTaken(const DDialog* dialog, int32_t row, const CellRect& line) {
  if (row < 1) return true;
  for (const auto& child : dialog->Children()) {
    if (!child->IsVisible() || IsSeparator(child.get())) continue;
    if (child->IsClass("Button") && (child->Style() & 0xF) == kBsGroupBox) continue;
    const CellRect c = ControlCells(child.get());
    if (row >= c.row && row < c.row + c.rows && c.col < line.col + line.cols && line.col < c.col + c.cols) return true;
  }
  return false;
}

// Message-box buttons speak the language in force, as the system's do.
const char* ButtonName(int32_t id) {
  bool chinese = g_Language == 1 || g_Language == 2;
  switch (id) {
    case kIdOk: return chinese ? "确定" : "OK";
    case kIdCancel: return chinese ? "取消" : "Cancel";
    case kIdYes: return chinese ? "是" : "Yes";
    default: return chinese ? "否" : "No";
  }
}

}  // namespace

void DrawDialog(DDialog* dialog, int32_t cols, int32_t rows, DialogView view, const std::string& keys) {
  erase();
  const FrameCells frame = DialogFrameCells(dialog, cols, rows);
  Frame(0, 0, frame.rows, frame.cols, dialog->Text(), keys);
  // Where more of the dialog lies beyond the frame.
  const DialogView last = LastView(dialog, cols, rows);
  if (view.row > 0) Fill(0, frame.cols - 2, 1, ACS_UARROW);
  if (view.row < last.row) Fill(frame.rows - 1, frame.cols - 2, 1, ACS_DARROW);
  if (view.col > 0) Fill(frame.rows / 2, 0, 1, ACS_LARROW);
  if (view.col < last.col) Fill(frame.rows / 2, frame.cols - 1, 1, ACS_RARROW);

  const ClipTo inside(CellRect{1, 1, frame.cols - 2, frame.rows - 2});
  auto shown = [view](CellRect c) {
    c.col -= view.col;
    c.row -= view.row;
    return c;
  };
  DWindow* focus = dialog->Focus();
  // Group frames first, so the controls inside them draw over them.
  for (bool frames : {true, false}) {
    for (const auto& child : dialog->Children()) {
      if (!child->IsVisible() || IsSeparator(child.get())) continue;
      bool is_frame = child->IsClass("Button") && (child->Style() & 0xF) == kBsGroupBox;
      if (is_frame == frames) DrawControl(child.get(), shown(ControlCells(child.get())), child.get() == focus);
    }
  }
  // A separator line is thinner than a text row: it takes its row, or the
  // one above, only where no control is, so it never runs through a label.
  for (const auto& child : dialog->Children()) {
    if (!child->IsVisible() || !IsSeparator(child.get())) continue;
    const CellRect line = ControlCells(child.get());
    for (int32_t row : {line.row, line.row - 1}) {
      if (!RowTaken(dialog, row, line)) {
        const CellRect at = shown(CellRect{line.col, row, line.cols, 1});
        Fill(at.row, at.col, at.cols, ACS_HLINE);
        break;
      }
    }
  }
}

void DrawMessageBox(const std::string& text, const std::string& caption,
                    const std::vector<int32_t>& buttons, size_t focus, int32_t cols, int32_t rows) {
  int32_t width = std::clamp(cols - 4, 10, 60);
  std::vector<std::string_view> lines = WrapCells(text, width - 4);
  // The buttons stay on screen: a text longer than the terminal is cut.
  lines.resize(std::min(lines.size(), static_cast<size_t>(std::max(rows - 4, 1))));
  int32_t height = static_cast<int32_t>(lines.size()) + 4;
  int32_t row = std::max(0, (rows - height) / 2);
  int32_t col = std::max(0, (cols - width) / 2);
  for (int32_t r = row; r < row + height; ++r) Fill(r, col, width, ' ');
  Frame(row, col, height, width, caption);
  for (size_t i = 0; i < lines.size(); ++i) Put(row + 1 + static_cast<int32_t>(i), col + 2, lines[i], width - 4);
  int32_t at = col + 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    std::string label = "[" + std::string(ButtonName(buttons[i])) + "]";
    if (i == focus) attron(A_REVERSE);
    Put(row + height - 2, at, label, width - (at - col) - 1);
    if (i == focus) attroff(A_REVERSE);
    at += TextCells(label) + 2;
  }
}

void DrawMenu(const std::string& title, const std::vector<DMenuItem>& items, size_t focus, int32_t cols,
              int32_t rows) {
  int32_t inner = TextCells(title) + 2;
  for (const DMenuItem& item : items) inner = std::max(inner, TextCells(item.text) + 4);
  const int32_t width = std::min(inner + 4, std::max(cols, 6));
  const auto count = static_cast<int32_t>(items.size());
  const int32_t shown = std::clamp(rows - 2, 1, std::max(count, 1));
  const int32_t height = shown + 2;
  const int32_t row = std::max(0, (rows - height) / 2);
  const int32_t col = std::max(0, (cols - width) / 2);
  // The items scroll so that the focused one stays in view.
  const auto at = static_cast<int32_t>(focus);
  const int32_t first = at >= shown ? at - shown + 1 : 0;
  for (int32_t r = row; r < row + height; ++r) Fill(r, col, width, ' ');
  Frame(row, col, height, width, title);
  for (int32_t i = 0; i < shown && first + i < count; ++i) {
    const DMenuItem& item = items[static_cast<size_t>(first + i)];
    if (item.id == 0) {
      Fill(row + 1 + i, col + 1, width - 2, ACS_HLINE);
      continue;
    }
    const bool focused = first + i == at;
    if (focused) attron(A_REVERSE);
    Fill(row + 1 + i, col + 1, width - 2, ' ');
    Put(row + 1 + i, col + 2, std::string(item.checked ? "(*) " : "( ) ") + item.text, width - 4);
    if (focused) attroff(A_REVERSE);
  }
}

#include "console/terminal/terminal_host.h"

#include "platform/threads/clock.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <curses.h>

#include <algorithm>
#include <vector>

#include "console/dialogs/dravik_dialog.h"
#include "console/lang/console_language.h"
#include "console/terminal/terminal_draw.h"
#include "console/widgets/screen_metrics.h"
#include "foundation/text/dstring.h"

namespace {

// One pixel cell to one character cell; the dialog's frame is one cell wide
// and its caption sits in the top border.
void UseTerminalMetrics() {
  FrameMetrics m;
  m.border_cx = kCellWidth;
  m.border_cy = kLineHeight;
  m.caption_cy = 0;
  m.vscroll_cx = kCellWidth;
  // With what every measured button gets beyond its text (padding, the
  // scroll bar's width and 6 pixels), room for the four cells of "[x] ".
  m.check_cx = kCellWidth;
  SetFrameMetrics(m);
  SetScreenDpi(96);
}

// A key from ncurses as the dialog's key or character; false for nothing.
struct Key {
  bool is_char = false;
  int32_t key = 0;
  bool shift = false;
  bool ctrl = false;
  char32_t ch = 0;
};

bool ReadKey(Key* out) {
  wint_t wch = 0;
  int kind = get_wch(&wch);
  if (kind == ERR) return false;
  *out = Key{};
  if (kind == KEY_CODE_YES) {
    switch (wch) {
      case KEY_BTAB: out->key = kVkTab; out->shift = true; return true;
      case KEY_UP: out->key = kVkUp; return true;
      case KEY_DOWN: out->key = kVkDown; return true;
      case KEY_LEFT: out->key = kVkTab; out->shift = true; return true;
      case KEY_RIGHT: out->key = kVkTab; return true;
      case KEY_ENTER: out->key = kVkReturn; return true;
      case KEY_PPAGE: out->key = kVkPrior; return true;
      case KEY_NPAGE: out->key = kVkNext; return true;
      case KEY_HOME: out->key = kVkHome; return true;
      case KEY_END: out->key = kVkEnd; return true;
      case KEY_F(2): out->key = kVkF2; return true;
      case KEY_BACKSPACE: out->is_char = true; out->ch = kVkBack; return true;
      case KEY_RESIZE: out->key = -1; return true;
      default: return false;
    }
  }
  switch (wch) {
    case L'\t': out->key = kVkTab; return true;
    case L'\r':
    case L'\n': out->key = kVkReturn; return true;
    case 27: out->key = kVkEscape; return true;
    case 127:
    case 8: out->is_char = true; out->ch = kVkBack; return true;
    case L' ': out->key = kVkSpace; out->ch = U' '; return true;
    default:
      // Ctrl with a letter arrives as its control character.
      if (wch >= 1 && wch <= 26) {
        out->key = 'A' + static_cast<int32_t>(wch) - 1;
        out->ctrl = true;
        return true;
      }
      out->is_char = true;
      out->ch = static_cast<char32_t>(wch);
      return true;
  }
}

bool IsTextField(const DWindow* focus) { return focus != nullptr && focus->IsClass("Edit"); }

// The locale the environment names. One that is not installed (LANG=zh_CN.UTF-8
// on a machine without it) would leave the C locale, where curses draws the
// frame as letters and drops every Chinese text: the built-in C.UTF-8 draws
// the same characters. Without any UTF-8 locale only English can be shown.
void UseTerminalLocale() {
  const bool named = setlocale(LC_ALL, "") != nullptr;
  if (named && strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr && strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  SetUiLanguage(3);
}

}  // namespace

TerminalHost::TerminalHost() {
  UseTerminalLocale();
  if (isatty(STDOUT_FILENO) == 0) return;
  int tty_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (tty_fd < 0) return;
  tty_out_ = fdopen(tty_fd, "w");
  if (tty_out_ == nullptr) {
    close(tty_fd);
    return;
  }
  screen_ = newterm(nullptr, tty_out_, stdin);
  if (screen_ == nullptr) {
    fclose(tty_out_);
    tty_out_ = nullptr;
    return;
  }
  set_term(screen_);
  fflush(stdout);
  fflush(stderr);
  saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  UseTerminalMetrics();
  SetDialogHost(this);
  SetMessageBoxHandler(this);
  ready_ = true;
}

TerminalHost::~TerminalHost() {
  if (!ready_) return;
  SetDialogHost(nullptr);
  SetMessageBoxHandler(nullptr);
  endwin();
  delscreen(screen_);
  fclose(tty_out_);
  fflush(stdout);
  fflush(stderr);
  if (saved_stdout_ >= 0) {
    dup2(saved_stdout_, STDOUT_FILENO);
    close(saved_stdout_);
  }
  if (saved_stderr_ >= 0) {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
  }
}

void TerminalHost::FitToTerminal(DDialog* dialog) {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  DSize least;
  if (const auto* laid_out = dynamic_cast<const DravikDialog*>(dialog)) least = laid_out->MinTrackSize();
  dialog->SetRect(DRect{0, 0, dialog->Rect().Width(), dialog->Rect().Height()});
  dialog->SetWindowSize(std::max(SatMul(cols, kCellWidth), least.cx), std::max(SatMul(rows, kLineHeight), least.cy));
}

// The keys a dialog answers to, in the language in force; F2 opens the
// system menu's popup where the dialog has one.
std::string KeysLine(const DDialog* dialog) {
  std::string keys = "Tab " + DString::Tr("移动焦点").Text() + "  Enter " + DString::Tr("按下").Text() + "  Esc " +
                     DString::Tr("关闭").Text();
  if (const DMenu* menu = dialog->SystemMenuPopup()) keys += "  F2 " + menu->title;
  return keys;
}

void TerminalHost::Draw(DDialog* dialog, DialogView* view) {
  int rows = 0, cols = 0;
  getmaxyx(stdscr, rows, cols);
  *view = FollowFocus(dialog, *view, cols, rows);
  DrawDialog(dialog, cols, rows, *view, KeysLine(dialog));
  refresh();
  if (after_draw_) after_draw_(dialog, cols, rows);
}

void TerminalHost::RunModal(DDialog* dialog) {
  if (!ready_) {
    dialog->EndDialog(-1);
    return;
  }
  FitToTerminal(dialog);
  running_.push_back(Running{dialog, DialogView{}});
  // Keys are waited for a tenth of a second at a time, so timers keep running.
  timeout(100);
  while (!dialog->Ended() && dialog->IsWindow()) {
    // A dialog that fitted itself to new texts (a language switch) fills the
    // terminal again.
    FitToTerminal(dialog);
    Draw(dialog, &running_.back().view);
    Key key;
    if (!ReadKey(&key)) {
      // Messages posted by other threads reach every open dialog, the ones
      // under this one too (the main dialog's database error).
      for (size_t i = 0; i < running_.size(); ++i) running_[i].dialog->DispatchPosted();
      dialog->FireDueTimers(MonotonicMs());
      continue;
    }
    if (key.key == -1) {
      continue;  // a resize: the dialog is fitted at the top of the loop
    } else if (key.key == kVkF2 && dialog->SystemMenuPopup() != nullptr) {
      const int32_t chosen = ChooseFromMenu(*dialog->SystemMenuPopup());
      if (chosen != 0) dialog->SendSysCommand(static_cast<uint32_t>(chosen));
    } else if (key.is_char || (key.key == kVkSpace && IsTextField(dialog->Focus()))) {
      // In a text field a blank is typed; elsewhere Space presses or ticks.
      dialog->PostChar(key.ch);
    } else {
      dialog->PostKey(key.key, key.shift, key.ctrl);
    }
  }
  running_.pop_back();
}

int32_t TerminalHost::ChooseFromMenu(const DMenu& menu) {
  // Items without a name cannot be told apart: they are left out.
  std::vector<DMenuItem> items;
  for (const DMenuItem& item : menu.items) {
    if (item.id == 0 || !item.text.empty()) items.push_back(item);
  }
  size_t focus = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].id != 0 && (focus == items.size() || items[i].checked)) focus = i;
  }
  if (focus == items.size()) return 0;
  auto step = [&items](size_t at, bool up) {
    for (size_t n = 0; n < items.size(); ++n) {
      at = up ? (at + items.size() - 1) % items.size() : (at + 1) % items.size();
      if (items[at].id != 0) break;
    }
    return at;
  };
  for (;;) {
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    DrawMenu(menu.title, items, focus, cols, rows);
    refresh();
    Key key;
    if (!ReadKey(&key)) continue;
    if (key.key == kVkUp || (key.key == kVkTab && key.shift)) {
      focus = step(focus, true);
    } else if (key.key == kVkDown || key.key == kVkTab) {
      focus = step(focus, false);
    } else if (key.key == kVkReturn || key.key == kVkSpace) {
      return items[focus].id;
    } else if (key.key == kVkEscape || key.key == kVkF2) {
      return 0;
    }
  }
}

int32_t TerminalHost::Ask(DWindow*, const std::string& text, const std::string& caption,
                          uint32_t type) {
  std::vector<int32_t> buttons;
  switch (type & 0xF) {
    case kMbOkCancel: buttons = {kIdOk, kIdCancel}; break;
    case kMbYesNo: buttons = {kIdYes, kIdNo}; break;
    default: buttons = {kIdOk}; break;
  }
  if (!ready_) return buttons.front();
  size_t focus = 0;
  for (;;) {
    int rows = 0, cols = 0;
    getmaxyx(stdscr, rows, cols);
    DrawMessageBox(text, caption, buttons, focus, cols, rows);
    refresh();
    Key key;
    if (!ReadKey(&key)) continue;
    if (key.key == kVkTab) {
      focus = key.shift ? (focus + buttons.size() - 1) % buttons.size() : (focus + 1) % buttons.size();
    } else if (key.key == kVkReturn || key.key == kVkSpace) {
      return buttons[focus];
    } else if (key.key == kVkEscape) {
      return buttons.size() > 1 ? buttons.back() : buttons.front();
    }
  }
}

// The console's terminal front-end: the same dialogs drawn with ncursesw in
// a UTF-8 terminal. One pixel cell of 8 x 16 is one character cell; the
// dialog fills the terminal and is laid out again whenever the terminal is
// resized. The keyboard does everything: Tab and Shift+Tab move the focus in
// layout order, Enter and Space press the focused button (in a text field
// Space types a blank), Up and Down move in a list (and scroll a text of
// several lines, with Page Up, Page Down, Home and End), Escape cancels, F2
// opens the popup of the dialog's system menu
// (the main dialog's languages). The keys are listed in the frame's bottom
// edge. A dialog larger than the terminal scrolls with the focus, with arrows
// in its frame where more of it lies beyond. Message boxes and the popup are
// drawn over the dialog.
//
// Runs on the thread that made it (the console's user-interface thread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/dialog.h"
#include "console/terminal/terminal_view.h"
#include "console/widgets/message_box.h"

class TerminalHost : public DialogHost, public MessageBoxHandler {
 public:
  // Takes over the terminal (ncursesw in UTF-8) and installs itself as the
  // dialog host and the message-box handler.
  TerminalHost();
  // Gives the terminal back and uninstalls itself.
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  bool Ready() const { return ready_; }

  void RunModal(DDialog* dialog) override;
  int32_t Ask(DWindow* owner, const std::string& text, const std::string& caption,
              uint32_t type) override;

  // Called after every layout pass and redraw (the sample's report uses it).
  void SetAfterDraw(std::function<void(DDialog*, int32_t cols, int32_t rows)> hook) {
    after_draw_ = std::move(hook);
  }

 private:
  // The dialog fills the terminal, and keeps at least the size its layout
  // needs; the terminal then shows the part of it around the focus.
  void FitToTerminal(DDialog* dialog);
  void Draw(DDialog* dialog, DialogView* view);
  // Runs the popup until an item is chosen (its id) or it is closed (0).
  int32_t ChooseFromMenu(const DMenu& menu);

  bool ready_ = false;
  // The terminal is written through its own descriptor; while the host holds
  // it, stdout and stderr go to /dev/null so that lines printed by server
  // threads (application mode) cannot break the screen.
  FILE* tty_out_ = nullptr;
  struct screen* screen_ = nullptr;
  int saved_stdout_ = -1;
  int saved_stderr_ = -1;
  std::function<void(DDialog*, int32_t, int32_t)> after_draw_;
  // The modal dialogs open now, innermost last, each with the part of it the
  // terminal shows.
  struct Running {
    DDialog* dialog;
    DialogView view;
  };
  std::vector<Running> running_;
};


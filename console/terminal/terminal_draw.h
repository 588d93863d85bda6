// Drawing a dialog and a message box on the ncursesw screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/dialogs/dialog.h"
#include "console/terminal/terminal_view.h"

// Clears the screen and draws the dialog's frame, caption and the visible
// controls in the part of the dialog view shows, cut at the frame; the
// focused control is shown in reverse video. keys (the keys the dialog
// answers to) go in the frame's bottom edge, and arrows in the frame point to
// where more of the dialog lies.
void DrawDialog(DDialog* dialog, int32_t cols, int32_t rows, DialogView view, const std::string& keys);
// Draws a message box in the middle of the screen over what is there.
void DrawMessageBox(const std::string& text, const std::string& caption,
                    const std::vector<int32_t>& buttons, size_t focus, int32_t cols, int32_t rows);
// Draws a popup menu in the middle of the screen: its items (separators as
// lines), ticked ones marked, the focused one in reverse video.
void DrawMenu(const std::string& title, const std::vector<DMenuItem>& items, size_t focus, int32_t cols,
              int32_t rows);

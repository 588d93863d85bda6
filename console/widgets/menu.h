// A popup menu as the console's windows describe one: its title and its
// items (command id, text, tick). The front-end draws it and hands the
// chosen id back to the window as a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DMenuItem {
  int32_t id = 0;  // 0 for a separator
  std::string text;
  bool checked = false;
};

struct DMenu {
  std::string title;  // the popup's own text
  std::vector<DMenuItem> items;
};

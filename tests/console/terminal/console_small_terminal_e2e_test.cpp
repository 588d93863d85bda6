// The console at 80 x 24, the least terminal the README gives: every dialog
// can be used there. Tab walks each one with its frame whole and the focused
// control always on screen (a dialog taller than the terminal scrolls with
// the focus) until its OK and Cancel (or Save, or Close) have been seen.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "server/settings/settings_lists.h"
#include "tests/console/terminal/console_tmux_fixture.h"
#include "tests/support/processes/session_fixture.h"

namespace {

class SmallTerminalTest : public ConsoleTmuxTest {
 protected:
  // Opens the console at 80 x 24 with settings and waits for its main dialog.
  void Open(const std::string& settings) {
    Launch("ListenPort=" + std::to_string(FreeTcpPort()) + "\n" + settings, 80, 24);
    ASSERT_TRUE(WaitForText("Application mode is not enabled.")) << Screen();
  }
  // Presses keys and waits until the screen shows text.
  void Open(std::vector<std::string> keys, const std::string& text) {
    Keys(std::move(keys));
    ASSERT_TRUE(WaitForText(text)) << Screen();
  }
  // The screen without its attributes.
  static std::string Plain(const std::string& attributed) {
    std::string plain;
    for (size_t at = 0; at < attributed.size();) {
      if (attributed[at] == '\x1b') {
        at = attributed.find('m', at);
        at = at == std::string::npos ? attributed.size() : at + 1;
      } else {
        plain += attributed[at++];
      }
    }
    return plain;
  }
  // Waits (at most about 20 s) for a screen other than before on which the
  // frame is whole and the focused control, in reverse video, is in view.
  // That screen, or empty (with the last screen seen in *last).
  std::string WaitForUsableScreen(const std::string& before, std::string* last) {
    for (int i = 0; i < 400; ++i) {
      const std::string now = AttributedScreen();
      *last = Plain(now);
      if (now != before && Framed(*last) && now.find("\x1b[7m") != std::string::npos) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }
  // Tabs through the dialog open now (at most 40 steps) until every text of
  // ends is on screen at once; after every step the frame is whole and the
  // focused control is on screen.
  void WalkTo(const std::vector<std::string>& ends) {
    std::string screen;
    for (int step = 0; step < 40; ++step) {
      std::string last;
      screen = WaitForUsableScreen(screen, &last);
      ASSERT_FALSE(screen.empty()) << "step " << step << ": frame broken or focus out of view\n" << last;
      bool all = true;
      for (const std::string& end : ends) all = all && last.find(end) != std::string::npos;
      if (all) return;
      Keys({"Tab"});
    }
    ADD_FAILURE() << "never all on screen at once\n" << Screen();
  }
};

// The main dialog, then the login settings, taller than the terminal, with
// the allowed machines on; from its Add button the machine dialog.
TEST_F(SmallTerminalTest, LoginSettingsAndTheMachineDialog) {
  Open("RemoteAllow=1\nRemoteAllowList=\"office|10.0.0.7|;\"\n");
  WalkTo({"[Operation Logs]", "[Delete Service]"});
  // Help, start, then the login settings.
  Open({"Tab", "Tab", "Enter"}, "Management Console Login Settings");
  WalkTo({"<OK>", "[Cancel]", "[ ] Not Allowed to Modify Cloud Favorites History via Console"});
  Open({"Escape"}, "Application mode is not enabled.");
  // Password, port, the two check boxes, the list, then Add.
  Open({"Enter"}, "Management Console Login Settings");
  Open({"Tab", "Tab", "Tab", "Tab", "Tab", "Enter"}, "Add Management Device");
  WalkTo({"<OK>", "[Cancel]", "Device Code"});
  Open({"Escape"}, "Management Console Login Settings");
  Open({"Escape"}, "Application mode is not enabled.");
  Keys({"Escape"});
}

// The column of the character at byte offset at of a line (each character
// of these lines takes one column).
size_t ColumnAt(const std::string& line, size_t at) {
  size_t column = 0;
  for (size_t i = 0; i < at && i < line.size(); ++i) column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
  return column;
}

// The allowed machines: a list in a frame under its column titles, each
// machine's name, address and code under theirs.
TEST_F(SmallTerminalTest, AllowedMachinesListShowsItsColumns) {
  const std::string code = MachineCodeText(0x123456789abcdefLL);
  Open("RemoteAllow=1\nRemoteAllowList=\"office|10.0.0.7|" + code + ";laptop|192.168.1.20|;\"\n");
  Open({"Tab", "Tab", "Enter"}, "Management Console Login Settings");
  // Password, port, the two check boxes, then the list.
  Open({"Tab", "Tab", "Tab", "Tab"}, "laptop");
  std::vector<std::string> lines;
  const std::string screen = Screen();
  for (size_t at = 0; at < screen.size();) {
    const size_t end = std::min(screen.find('\n', at), screen.size());
    lines.push_back(screen.substr(at, end - at));
    at = end + 1;
  }
  size_t titles = 0;
  while (titles < lines.size() && lines[titles].find("Device Code") == std::string::npos) ++titles;
  ASSERT_LT(titles, lines.size()) << screen;
  ASSERT_GE(titles, 1u) << screen;
  const std::string& head = lines[titles];
  const size_t name = ColumnAt(head, head.find("Name"));
  const size_t address = ColumnAt(head, head.find("IP Address"));
  const size_t device = ColumnAt(head, head.find("Device Code"));
  EXPECT_LT(name, address) << screen;
  EXPECT_LT(address, device) << screen;
  // The frame: its top edge above the titles, its side left of every row.
  const std::string& top = lines[titles - 1];
  EXPECT_EQ(ColumnAt(top, top.find("┌")), name - 1) << screen;
  EXPECT_EQ(ColumnAt(head, head.rfind("│", head.find("Name"))), name - 1) << screen;
  const struct {
    const char* name;
    std::string address;
    std::string code;
  } rows[] = {{"office", "10.0.0.7", code}, {"laptop", "192.168.1.20", ""}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_LT(titles + 1 + i, lines.size()) << screen;
    const std::string& line = lines[titles + 1 + i];
    EXPECT_EQ(ColumnAt(line, line.find(rows[i].name)), name) << screen;
    EXPECT_EQ(ColumnAt(line, line.find(rows[i].address)), address) << screen;
    if (!rows[i].code.empty()) {
      EXPECT_EQ(ColumnAt(line, line.find(rows[i].code)), device) << screen;
    }
  }
  size_t bottom = titles + 1;
  while (bottom < lines.size() && lines[bottom].find("└") == std::string::npos) ++bottom;
  ASSERT_LT(bottom, lines.size()) << screen;
  EXPECT_EQ(ColumnAt(lines[bottom], lines[bottom].find("└")), name - 1) << screen;
  Open({"Escape"}, "Application mode is not enabled.");
  Keys({"Escape"});
}

// The columns a line takes in a terminal, by the C library's character widths
// (the ones tmux and ncurses go by); -1 for a line it cannot measure.
int DisplayWidth(const std::string& line) {
  std::wstring wide(line.size() + 1, L'\0');
  const size_t n = mbstowcs(wide.data(), line.c_str(), wide.size());
  if (n == static_cast<size_t>(-1)) return -1;
  wide.resize(n);
  return wcswidth(wide.c_str(), wide.size());
}

// The language popup's last row names Tibetan in its own script, whose vowel
// signs join the letter before them: the row is as wide as every other, and
// the popup's right edge stands in the same column on every row.
TEST_F(SmallTerminalTest, LanguagePopupRowsEndInOneColumn) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  Open("");
  // From the first item up: round to the last.
  Open({"F2"}, "(*) Same as System Language");
  Open({"Up"}, "བོད་ཡིག");
  const std::string screen = Screen();
  int edge = -1;
  int rows = 0;
  for (size_t at = 0; at < screen.size();) {
    const size_t end = std::min(screen.find('\n', at), screen.size());
    const std::string line = screen.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    EXPECT_EQ(DisplayWidth(line), 80) << line;
    const size_t item = line.find("( ) ");
    if (item == std::string::npos) continue;
    // The popup's right edge: the first side after the item's text.
    const int column = DisplayWidth(line.substr(0, line.find("│", item)));
    if (edge < 0) edge = column;
    EXPECT_EQ(column, edge) << screen;
    ++rows;
  }
  EXPECT_GE(rows, 10) << screen;
  Open({"Escape"}, "Application mode is not enabled.");
  Keys({"Escape"});
}

// The database and web interface settings, and the web settings' path prompt.
TEST_F(SmallTerminalTest, DatabaseAndWebSettings) {
  Open("");
  Open({"Tab", "Tab", "Tab", "Enter"}, "Database Settings");
  WalkTo({"<Save>", "[Cancel]"});
  Open({"Escape"}, "Application mode is not enabled.");
  Open({"Tab", "Enter"}, "Web Interface Settings");
  WalkTo({"<Save>", "[Cancel]"});
  Open({"Escape"}, "Application mode is not enabled.");
  // The HTTP service on, then the ".." of its root path.
  Open({"Enter"}, "Web Interface Settings");
  Open({"Tab", "Down", "Tab", "Tab", "Tab", "Enter"}, "Please select an HTTP root path");
  WalkTo({"<OK>", "[Cancel]"});
  Open({"Escape"}, "Web Interface Settings");
  Open({"Escape"}, "Application mode is not enabled.");
  Keys({"Escape"});
}

// The log viewer, its log path dialog and its search.
TEST_F(SmallTerminalTest, LogViewerAndItsDialogs) {
  Open("");
  Open({"Tab", "Tab", "Tab", "Tab", "Tab", "Enter"}, "Clear All Logs");
  WalkTo({"[Modify]", "[Close]"});
  Open({"Escape"}, "Application mode is not enabled.");
  // Modify comes first.
  Open({"Enter"}, "Clear All Logs");
  Open({"Enter"}, "Max Space");
  WalkTo({"<OK>", "[Cancel]"});
  Open({"Escape"}, "Clear All Logs");
  // Back from Modify: Close, then Search.
  Open({"BTab", "BTab", "Enter"}, "Search for Logs");
  WalkTo({"<OK>", "[Cancel]"});
  Open({"Escape"}, "Clear All Logs");
  Open({"Escape"}, "Application mode is not enabled.");
  Keys({"Escape"});
}

// An installed service (here a pid-file service that is not running) and no
// settings file: Background Service Mode, where removing the service asks
// first in its own dialog.
TEST_F(SmallTerminalTest, RemoveServiceQuestion) {
  const std::string home = tmp_.File("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/service").c_str(), 0700), 0);
  WriteFileText(home + "/service/DravikService.service", "Name=DravikService\nExec=/bin/false\n");
  ASSERT_TRUE(tmux_.Start(80, 24, ConsoleCommand(home)));
  ASSERT_TRUE(WaitForText("Background Service Mode")) << Screen();
  // The run mode, its help, Install, then Remove.
  Open({"Tab", "Tab", "Tab", "Enter"}, "Are you sure you want to delete the service?");
  WalkTo({"<OK>", "[Cancel]", "Delete Configuration Info"});
  Open({"Escape"}, "Background Service Mode");
  EXPECT_EQ(ReadFileText(home + "/service/DravikService.service"), "Name=DravikService\nExec=/bin/false\n");
  Keys({"Escape"});
}

}  // namespace

// The terminal front-end under tmux: the sample dialog appears, Tab moves the
// focus in layout order, a button press is seen, the language switches while
// it runs, after a resize every control is still inside the terminal, and a
// message box is answered from the keyboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/tmux_session.h"

namespace {

struct Report {
  int cols = 0;
  int rows = 0;
  int focus = 0;
  int presses = 0;
  int language = 0;
  std::map<int, std::vector<int>> controls;  // id -> col, row, cols, rows
};

Report ParseReport(const std::string& text) {
  Report r;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "size") {
      in >> r.cols >> r.rows;
    } else if (word == "focus") {
      in >> r.focus;
    } else if (word == "presses") {
      in >> r.presses;
    } else if (word == "language") {
      in >> r.language;
    } else if (word == "control") {
      int id = 0;
      std::vector<int> cells(4);
      in >> id >> cells[0] >> cells[1] >> cells[2] >> cells[3];
      r.controls[id] = cells;
    }
  }
  return r;
}

class TerminalSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = tmp_.File("report.txt");
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot run here";
  }

  int Tmux(std::vector<std::string> args, std::string* out = nullptr) { return tmux_.Run(std::move(args), out); }
  std::string Screen() { return tmux_.Screen(); }
  Report Read() { return ParseReport(ReadFileText(report_)); }
  // Waits (at most about 20 s) until the report and the screen satisfy check.
  bool WaitFor(const std::function<bool(const Report&, const std::string&)>& check) {
    for (int i = 0; i < 400; ++i) {
      if (access(report_.c_str(), R_OK) == 0 && check(Read(), Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Keys(std::vector<std::string> keys) { ASSERT_TRUE(tmux_.Keys(std::move(keys))); }
  // Every control lies inside the terminal.
  static void ExpectInside(const Report& r) {
    ASSERT_FALSE(r.controls.empty());
    for (const auto& [id, c] : r.controls) {
      EXPECT_GE(c[0], 0) << id;
      EXPECT_GE(c[1], 0) << id;
      EXPECT_LE(c[0] + c[2], r.cols) << id << " in " << r.cols << "x" << r.rows;
      EXPECT_LE(c[1] + c[3], r.rows) << id << " in " << r.cols << "x" << r.rows;
    }
  }

  TempDir tmp_;
  TmuxSession tmux_{tmp_.File("tmux.sock"), "sample"};
  std::string report_;
};

TEST_F(TerminalSmokeTest, SampleDialogByKeyboard) {
  std::string command = std::string("env LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= ") +
                        CONSOLE_SAMPLE_DIALOG + " --report " + report_ + " --config " +
                        tmp_.File("user");
  ASSERT_TRUE(tmux_.Start(100, 30, command));

  // The dialog appears in the system's language (English under C.UTF-8),
  // every button translated.
  ASSERT_TRUE(WaitFor([](const Report& r, const std::string& screen) {
    return r.cols == 100 && screen.find("DravikMap Enterprise Server") != std::string::npos &&
           screen.find("Cancel") != std::string::npos;
  })) << Screen();
  EXPECT_NE(Screen().find("Apply"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("应用"), std::string::npos) << Screen();
  Report first = Read();
  EXPECT_EQ(first.focus, 51);  // the language list comes first in the layout
  ExpectInside(first);

  // Tab walks the layout: name, address, check box, Apply.
  for (int want : {61, 63, 64, 80}) {
    Keys({"Tab"});
    ASSERT_TRUE(WaitFor([want](const Report& r, const std::string&) { return r.focus == want; }))
        << "waiting for focus " << want << "\n" << Screen();
  }
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([](const Report& r, const std::string& screen) {
    return r.presses == 1 && screen.find("pressed 1") != std::string::npos;
  })) << Screen();

  // Back to the list (Tab wraps round), pick Simplified Chinese, apply.
  Keys({"Tab", "Tab", "Tab", "Down", "Down", "Tab", "Tab", "Tab", "Tab", "Enter"});
  ASSERT_TRUE(WaitFor([](const Report& r, const std::string& screen) {
    return r.presses == 2 && r.language == 1 && screen.find("取消") != std::string::npos;
  })) << Screen();

  // A smaller terminal: the layout runs again and everything stays inside.
  ASSERT_EQ(Tmux({"resize-window", "-t", "sample", "-x", "72", "-y", "22"}), 0);
  ASSERT_TRUE(WaitFor([](const Report& r, const std::string&) { return r.cols == 72 && r.rows == 22; }))
      << Screen();
  ExpectInside(Read());
  EXPECT_NE(Screen().find("取消"), std::string::npos);

  // OK asks first: Escape on the message box keeps the dialog, Enter
  // confirms and the program ends.
  Keys({"Tab"});
  ASSERT_TRUE(WaitFor([](const Report& r, const std::string&) { return r.focus == 1; })) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([](const Report&, const std::string& screen) {
    return screen.find("温馨提示") != std::string::npos;
  })) << Screen();
  Keys({"Escape"});
  ASSERT_TRUE(WaitFor([](const Report&, const std::string& screen) {
    return screen.find("温馨提示") == std::string::npos && screen.find("pressed 2") != std::string::npos;
  })) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([](const Report&, const std::string& screen) {
    return screen.find("温馨提示") != std::string::npos;
  })) << Screen();
  Keys({"Enter"});
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    std::string panes;
    ended = Tmux({"list-panes", "-t", "sample"}, &panes) != 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
}

}  // namespace

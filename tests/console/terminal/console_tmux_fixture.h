// The console (DravikService started by hand) in a terminal under tmux: the
// session, its screen, the keys, and checks of what a person sees.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/tmux_session.h"

class ConsoleTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux cannot run here";
  }
  std::string Screen() { return tmux_.Screen(); }
  // The screen with its attributes as escape sequences (reverse video, the
  // focus, is "\x1b[7m").
  std::string AttributedScreen() {
    std::string out;
    tmux_.Run({"capture-pane", "-p", "-e", "-t", tmux_.name()}, &out);
    return out;
  }
  // Waits (at most about 20 s) until the screen shows text.
  bool WaitForText(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForGone(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (Screen().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Keys(std::vector<std::string> keys) { ASSERT_TRUE(tmux_.Keys(std::move(keys))); }
  // The console on the state folder home, in the C locale's English.
  static std::string ConsoleCommand(const std::string& home) {
    return "env LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= DRAVIK_HOME=" + home + " HOME=" + home + " " +
           DRAVIK_SERVICE_EXE;
  }
  // Opens the console at cols x rows on a state folder holding settings.
  std::string Launch(const std::string& settings, int cols = 120, int rows = 40) {
    const std::string home = tmp_.File("home");
    mkdir(home.c_str(), 0700);
    WriteFileText(home + "/dmservice.txt", settings);
    EXPECT_TRUE(tmux_.Start(cols, rows, ConsoleCommand(home)));
    return home;
  }
  // Every row of the screen ends on the dialog's right edge: a side or a
  // corner of its frame (nothing runs past it or over it).
  static bool Framed(const std::string& screen) {
    size_t rows = 0;
    for (size_t at = 0; at < screen.size();) {
      size_t end = screen.find('\n', at);
      if (end == std::string::npos) end = screen.size();
      const std::string line = screen.substr(at, end - at);
      if (!line.empty() && !(line.ends_with("│") || line.ends_with("┐") || line.ends_with("┘"))) return false;
      rows += line.empty() ? 0 : 1;
      at = end + 1;
    }
    return rows > 0;
  }

  TempDir tmp_;
  TmuxSession tmux_{tmp_.File("tmux.sock"), "console"};
};

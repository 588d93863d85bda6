// The log viewer over a real service log file: pages backwards and forwards,
// search, clearing, and changing the path and size limit (refused values
// write nothing).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "console/dialogs/service_log_dlg.h"
#include "console/widgets/message_box.h"
#include "server/service/service_log.h"
#include "server/settings/settings.h"
#include "server/settings/settings_load.h"
#include "tests/support/clients/scripted_dialogs.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Writes numbered lines to a log in a temporary folder, opens the viewer on it without a modal run
// and presses its buttons by sending commands. The checks read back the text control, the settings
// store, the log object or the file itself. Pages count from the newest end: page 0 holds the last
// 100 lines and Next goes towards older ones. A command has run its message box or nested dialog
// by the time it returns, so answers and field values are queued before the command is sent.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Line(int i) {
  char text[32];
  snprintf(text, sizeof text, "line-%04d", i);
  return text;
}

class ServiceLogDlgTest : public ::testing::Test {
 protected:
  // The path and limit go into the settings store first, because LoadLogSettings carries them from
  // there into log_.
  void SetUp() override {
    ASSERT_EQ(SetSettingString("LogPath", log_path_.c_str()), 1);
    ASSERT_EQ(SetSettingInt("LogMaxSize", 1), 1);
    LoadLogSettings(log_);
  }
  void Fill(int lines) {
    for (int i = 0; i < lines; ++i) log_.WriteText(Line(i));
  }
  std::shared_ptr<DlgServiceLogMgr> Open() {
    auto d = std::make_shared<DlgServiceLogMgr>(&log_);
    d->Create();
    return d;
  }
  std::string Shown(DlgServiceLogMgr& d) { return d.FindChild(kIdcLogText)->Text(); }

  TempDir temp_;
  // Declared after temp_, since members are initialised in declaration order and this one needs
  // the folder's path.
  const std::string log_path_ = temp_.File("service.log");
  ServiceLog log_;
  ScriptedMessageBoxes boxes_;
  ScriptedDialogs dialogs_;
};

TEST_F(ServiceLogDlgTest, PagesBackwardsAndForwards) {
  Fill(250);
  auto d = Open();
  EXPECT_EQ(d->FindChild(kIdcLogPath)->Text(), log_path_);
  EXPECT_TRUE(Contains(d->FindChild(kIdcLogSize)->Text(), "  /  1MB")) << d->FindChild(kIdcLogSize)->Text();
  const std::string page0 = Shown(*d);
  // With 250 lines numbered 0 to 249, page 0 runs from 249 down to 150, page 1 from 149 to 50 and
  // page 2 from 49 to 0. Checking both edges and the neighbour beyond catches a page that is one
  // line off.
  EXPECT_TRUE(Contains(page0, Line(249)));
  EXPECT_TRUE(Contains(page0, Line(150)));
  EXPECT_FALSE(Contains(page0, Line(149)));
  d->SendCommand(kIdcLogPrev);
  EXPECT_EQ(boxes_.shown().back().text, "已经是第一页");
  d->SendCommand(kIdcLogNext);
  const std::string page1 = Shown(*d);
  EXPECT_EQ(d->Page(), 1);
  EXPECT_TRUE(Contains(page1, Line(149)));
  EXPECT_TRUE(Contains(page1, Line(50)));
  EXPECT_FALSE(Contains(page1, Line(150)));
  d->SendCommand(kIdcLogNext);
  EXPECT_TRUE(Contains(Shown(*d), Line(0)));
  EXPECT_FALSE(Contains(Shown(*d), Line(50)));
  // The count taken beforehand proves that this press alone raised the notice, and that the
  // earlier moves raised none of their own.
  const size_t before = boxes_.shown().size();
  d->SendCommand(kIdcLogNext);
  ASSERT_EQ(boxes_.shown().size(), before + 1);
  EXPECT_EQ(boxes_.shown().back().text, "已经是最后一页");
  EXPECT_EQ(d->Page(), 2);
  d->SendCommand(kIdcLogPrev);
  // Going back must give the identical text, so a page's bounds may not drift with the direction
  // from which it is reached.
  EXPECT_EQ(Shown(*d), page1);
  d->SendCommand(kIdcLogPrev);
  EXPECT_EQ(Shown(*d), page0);
  EXPECT_EQ(d->Page(), 0);
}

// A log larger than 4 GiB (sparse: the hole takes no disk space) pages on
// from the line before the previous page's oldest line.
TEST_F(ServiceLogDlgTest, PagesPastFourGibibytes) {
  {
    FILE* f = fopen(log_path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The long long literal is needed because 5 << 30 does not fit an int. The hole ends at byte
    // 5368709123; cut to 32 bits that offset would be 1073741827, deep inside the hole, so a
    // narrowed position would find none of the numbered lines.
    const off_t hole = static_cast<off_t>((5ll << 30) + 3);
    ASSERT_EQ(ftruncate(fileno(f), hole), 0);
    ASSERT_EQ(fseeko(f, hole, SEEK_SET), 0);
    fputs("\n", f);
    for (int i = 0; i < 250; ++i) fprintf(f, "%s\n", Line(i).c_str());
    // Closing flushes the buffered lines to disk before the viewer opens the file.
    fclose(f);
  }
  auto d = Open();
  EXPECT_TRUE(Contains(Shown(*d), Line(249)));
  EXPECT_TRUE(Contains(Shown(*d), Line(150)));
  d->SendCommand(kIdcLogNext);
  ASSERT_EQ(d->Page(), 1);
  const std::string page1 = Shown(*d);
  EXPECT_TRUE(Contains(page1, Line(149))) << page1.substr(0, 200);
  EXPECT_TRUE(Contains(page1, Line(50)));
  EXPECT_FALSE(Contains(page1, Line(150)));
  d->SendCommand(kIdcLogNext);
  ASSERT_EQ(d->Page(), 2);
  EXPECT_TRUE(Contains(Shown(*d), Line(49)));
  EXPECT_TRUE(Contains(Shown(*d), Line(0)));
  d->SendCommand(kIdcLogPrev);
  EXPECT_EQ(Shown(*d), page1);
}

TEST_F(ServiceLogDlgTest, ShortLogIsOnePage) {
  Fill(30);
  auto d = Open();
  EXPECT_TRUE(Contains(Shown(*d), Line(0)));
  EXPECT_TRUE(Contains(Shown(*d), Line(29)));
  // All 30 lines fit on page 0, so the very first Next already meets the end.
  d->SendCommand(kIdcLogNext);
  EXPECT_EQ(boxes_.shown().back().text, "已经是最后一页");
  // A missing log: size 0 and an empty page.
  std::filesystem::remove(log_path_);
  d->SendCommand(kIdcLogRefresh);
  EXPECT_EQ(Shown(*d), "");
  EXPECT_TRUE(Contains(d->FindChild(kIdcLogSize)->Text(), "0 B")) << d->FindChild(kIdcLogSize)->Text();
}

TEST_F(ServiceLogDlgTest, SearchAndClear) {
  Fill(120);
  auto d = Open();
  dialogs_.ThenFillAndOk({{kIdcLogKeyword, Line(42)}});
  d->SendCommand(kIdcLogSearch);
  EXPECT_TRUE(Contains(Shown(*d), Line(42)));
  EXPECT_FALSE(Contains(Shown(*d), Line(43)));
  dialogs_.ThenFillAndOk({{kIdcLogKeyword, "nowhere"}});
  d->SendCommand(kIdcLogSearch);
  EXPECT_EQ(Shown(*d), "");
  // An empty keyword is refused and the search dialog stays open.
  dialogs_.ThenFillAndOk({{kIdcLogKeyword, ""}});
  d->SendCommand(kIdcLogSearch);
  EXPECT_EQ(boxes_.shown().back().text, "关键字不能为空");
  // Still the empty result of the previous search: the refused keyword did not bring back the
  // unfiltered page.
  EXPECT_EQ(Shown(*d), "");

  boxes_.Answer(kIdNo);
  d->SendCommand(kIdcLogClear);
  EXPECT_TRUE(Contains(ReadFileText(log_path_), Line(119)));
  boxes_.Answer(kIdYes);
  d->SendCommand(kIdcLogClear);
  // Clearing leaves a record of itself, so the file is not empty afterwards; the viewer shows that
  // record even though the last search had matched nothing.
  const std::string left = ReadFileText(log_path_);
  EXPECT_TRUE(Contains(left, "Delete all logs"));
  EXPECT_FALSE(Contains(left, Line(0)));
  EXPECT_TRUE(Contains(Shown(*d), "Delete all logs"));
  EXPECT_EQ(dialogs_.unexpected(), 0);
}

TEST_F(ServiceLogDlgTest, ChangePathAndSize) {
  Fill(5);
  auto d = Open();
  // Refused values write nothing.
  const std::pair<std::string, std::string> refused[] = {
      {"relative.log", "5"}, {"", "5"}, {temp_.File("x\"y.log"), "5"}, {temp_.File("dir/"), "5"},
      {temp_.File("ok.log"), "abc"}, {temp_.File("ok.log"), "-1"}, {temp_.File("ok.log"), "2000000"},
      {"/" + std::string(300, 'p'), "5"}};
  // Each row spoils one field and leaves the other acceptable, and both settings are compared, so
  // a good path is not stored beside a bad size or the reverse.
  for (const auto& [path, max] : refused) {
    dialogs_.ThenFillAndOk({{kIdcLogPathEdit, path}, {kIdcLogMaxEdit, max}});
    d->SendCommand(kIdcLogChange);
    EXPECT_EQ(GetSettingText("LogPath"), log_path_) << path << " " << max;
    EXPECT_EQ(GetSettingInt("LogMaxSize", -1), 1) << path << " " << max;
  }
  // Checked because an accepted path change deletes the old file.
  EXPECT_TRUE(std::filesystem::exists(log_path_));
  // The size alone keeps the file.
  dialogs_.ThenFillAndOk({{kIdcLogMaxEdit, "5"}});
  d->SendCommand(kIdcLogChange);
  EXPECT_EQ(GetSettingInt("LogMaxSize", -1), 5);
  EXPECT_TRUE(Contains(ReadFileText(log_path_), Line(4)));
  // The record names only what changed: the path was left alone, so the size part follows the
  // prefix directly.
  EXPECT_TRUE(Contains(ReadFileText(log_path_), "Change service log path or size : size:[1] -> [5]"));
  // A new path deletes the old file first.
  const std::string moved = temp_.File("moved.log");
  dialogs_.ThenFillAndOk({{kIdcLogPathEdit, moved}});
  d->SendCommand(kIdcLogChange);
  EXPECT_FALSE(std::filesystem::exists(log_path_));
  EXPECT_EQ(GetSettingText("LogPath"), moved);
  EXPECT_EQ(log_.path(), moved);
  EXPECT_EQ(d->FindChild(kIdcLogPath)->Text(), moved);
  // The record of the move is in the new file, as the old one no longer exists.
  EXPECT_TRUE(Contains(ReadFileText(moved), "path:[" + log_path_ + "] -> [" + moved + "]"));
  EXPECT_EQ(dialogs_.unexpected(), 0);
  EXPECT_EQ(dialogs_.steps_left(), 0u);
}

}  // namespace

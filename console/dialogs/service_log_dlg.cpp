/*
 * Pages through a service log, searches and clears it, and changes its path and size limit.
 * DlgServiceLogMgr does the work on the log; DlgServiceLogPath and DlgServiceLogSrh check what was
 * typed and keep it, and the manager reads it back once DoModal has returned kIdOk. Paging rests
 * on m_iPage and ends_, which must change together: a step back or forward starts from the cursor
 * the page before it left. Whatever replaces the shown text or the file therefore drops the
 * cursors, and Refresh starts again from page 0.
 */
#include "console/dialogs/service_log_dlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include "console/layout/layouts.h"
#include "console/widgets/message_box.h"
#include "foundation/store/key_store.h"
#include "foundation/text/text_number.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "server/settings/settings.h"
#include "server/settings/settings_load.h"

namespace {

constexpr size_t kMaxLogPathBytes = 255;
constexpr size_t kMaxKeywordBytes = 1023;
// What "LogMaxSize" may hold, in megabytes.
constexpr int64_t kMaxLogMegabytes = 1048576;
// Bytes in one megabyte. kMaxLogMegabytes holds the same number but counts megabytes, so the two
// are not interchangeable.
constexpr uint64_t kMegabyte = 1048576;

// The caption stays empty here because OnInitDialog sets the translated title and control texts;
// CreateLayout arranges the controls.
DDialogTemplate LogTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption | kWsThickFrame;
  t.client_size = DSize{640, 420};
  t.controls = {TemplateControl("Static", 0, kIdcLogPathLabel),  TemplateControl("Static", 0, kIdcLogPath, 400),
                TemplateControl("Button", 0, kIdcLogChange),     TemplateControl("Static", 0, kIdcLogSizeLabel),
                TemplateControl("Static", 0, kIdcLogSize, 200),  TemplateControl("Button", 0, kIdcLogClear),
                TemplateControl("Edit", kBsMultiLine | kWsTabStop, kIdcLogText, 600),
                TemplateControl("Button", 0, kIdcLogRefresh),    TemplateControl("Button", 0, kIdcLogNext),
                TemplateControl("Button", 0, kIdcLogPrev),       TemplateControl("Button", 0, kIdcLogSearch),
                TemplateControl("Button", 0, kIdCancel)};
  return t;
}

// Two ids repeat numbers of the manager's controls (1030 and 1032). That works because they sit in
// different dialogs and each dialog looks up its own children; putting both sets into one dialog
// would make them clash.
DDialogTemplate LogPathTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{420, 120};
  t.controls = {TemplateControl("Static", 0, kIdcLogPathEditLabel), TemplateControl("Edit", kWsTabStop, kIdcLogPathEdit, 300),
                TemplateControl("Button", 0, kIdcLogPathSelect),    TemplateControl("Static", 0, kIdcLogMaxLabel),
                TemplateControl("Edit", kWsTabStop, kIdcLogMaxEdit, 80),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  return t;
}

DDialogTemplate LogSearchTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{320, 80};
  t.controls = {TemplateControl("Static", 0, kIdcLogKeywordLabel), TemplateControl("Edit", kWsTabStop, kIdcLogKeyword),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  return t;
}

// The limit in whole megabytes, rounded down: 1572864 bytes give 1. A limit below one megabyte
// would give 0 and is reported as 100 instead.
uint32_t MaxMegabytesOf(const ServiceLog& log) {
  uint64_t megabytes = log.limit_bytes() / kMegabyte;
  return megabytes == 0 ? 100 : static_cast<uint32_t>(megabytes);
}

// The lines of a search answer ("\n" + line + "\n" each) one a row.
std::string SearchRows(const std::string& found) {
  // The line breaks around each line leave empty pieces between them, which are skipped:
  // "\nA\n\nB\n" becomes "A\r\nB". A last line without a break is still taken, and an empty answer
  // gives an empty text.
  std::string rows;
  size_t at = 0;
  while (at < found.size()) {
    size_t end = found.find('\n', at);
    if (end == std::string::npos) end = found.size();
    if (end > at) {
      if (!rows.empty()) rows += "\r\n";
      rows.append(found, at, end - at);
    }
    at = end + 1;
  }
  return rows;
}

}  // namespace

// The log is borrowed and must outlive the dialog. It can still be null after the fallback to the
// engine's log, so the methods check log_ before they use it.
DlgServiceLogMgr::DlgServiceLogMgr(ServiceLog* log)
    : DravikDialog(LogTemplate()), log_(log != nullptr ? log : g_dsCommu.service_log()) {}

void DlgServiceLogMgr::OnInitDialog() {
  SetText(DString::Tr("运行日志").Text());
  SetTrTexts({{kIdcLogPathLabel, "日志路径"}, {kIdcLogSizeLabel, "日志大小"}, {kIdcLogChange, "更改"},
              {kIdcLogRefresh, "刷新"}, {kIdcLogNext, "后一页"}, {kIdcLogPrev, "前一页"},
              {kIdcLogSearch, "查找"}, {kIdcLogClear, "清空所有日志"}, {kIdCancel, "关闭"}});
  FindChild(kIdcLogPath)->SetText(log_ != nullptr ? log_->path() : "");
  Refresh();
}

void DlgServiceLogMgr::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto path_row = std::make_shared<DSimpleHBoxLayout>(this, 10);
  path_row->AddBatchItems({DLayoutBatchItem::Control(kIdcLogPathLabel), DLayoutBatchItem::Control(kIdcLogPath, 1),
                           DLayoutBatchItem::Control(kIdcLogChange)});
  auto size_row = std::make_shared<DSimpleHBoxLayout>(this, 10);
  size_row->AddBatchItems({DLayoutBatchItem::Control(kIdcLogSizeLabel), DLayoutBatchItem::Control(kIdcLogSize, 1),
                           DLayoutBatchItem::Control(kIdcLogClear)});
  for (int32_t id : {kIdcLogPathLabel, kIdcLogChange, kIdcLogSizeLabel, kIdcLogClear}) {
    path_row->SetAutoSizeById(id);
    size_row->SetAutoSizeById(id);
  }
  root->AddItem(path_row);
  root->AddItem(size_row);
  root->AddBatchItem(DLayoutBatchItem::Control(kIdcLogText, 1));
  auto buttons = std::make_shared<DSimpleHBoxLayout>(this, 10);
  buttons->AddBatchItems({DLayoutBatchSpaceItem(0, 0, 1), DLayoutBatchItem::Control(kIdcLogRefresh),
                          DLayoutBatchItem::Control(kIdcLogPrev), DLayoutBatchItem::Control(kIdcLogNext),
                          DLayoutBatchItem::Control(kIdcLogSearch), DLayoutBatchItem::Control(kIdCancel)});
  // The casts give the list one element type, which a range-for over a braced list needs: the log
  // ids belong to an enum, kIdCancel does not.
  for (int32_t id : {int32_t{kIdcLogRefresh}, int32_t{kIdcLogPrev}, int32_t{kIdcLogNext}, int32_t{kIdcLogSearch}, kIdCancel}) {
    buttons->SetAutoSizeById(id);
  }
  root->AddItem(buttons);
  SetRootLayout(std::move(root));
}

void DlgServiceLogMgr::Tell(const char* text) {
  DMessageBox(this, DString::Tr(text), DString::Tr("运行日志"), kMbOk | kMbIconInfo);
}

// Rereads the size and limit and returns to the newest page. Without a log, or when stat fails,
// the size shown is 0; without a log the limit shown is 100.
void DlgServiceLogMgr::Refresh() {
  int64_t size = 0;
  struct stat st {};
  if (log_ != nullptr && stat(log_->path().c_str(), &st) == 0) size = st.st_size;
  char size_text[kByteSizeTextSize];
  FormatByteSize(size, size_text);
  const uint32_t max = log_ != nullptr ? MaxMegabytesOf(*log_) : 100;
  FindChild(kIdcLogSize)->SetText(std::string(size_text) + "  /  " + std::to_string(max) + "MB");
  // Cursors taken before the refresh may no longer fit the file, so page 0 has to be read afresh.
  ends_.clear();
  ShowPage(0);
}

// Page 0 is read without a cursor; page n continues from ends_[n - 1]. Opening page 0 leaves ends_
// = {a}, and page 1 then reads from a and leaves {a, b}. A page whose predecessor has no cursor,
// or has cursor 0, is not read and counts as having no lines.
bool DlgServiceLogMgr::ShowPage(int32_t page) {
  if (page < 0) page = 0;
  std::string text;
  bool read = false;
  uint64_t position = 0;
  if (log_ != nullptr) {
    if (page == 0) {
      read = log_->ReadLogLines(0, kLogPageLines, position, text);
    } else if (static_cast<size_t>(page) <= ends_.size() && ends_[page - 1] != 0) {
      position = ends_[page - 1];
      read = log_->ReadLogLines(1, kLogPageLines, position, text);
    }
  }
  // For a page above 0, m_iPage and ends_ stay as they were, so the state still matches the text
  // on show.
  if (!read || text.empty()) {
    if (page == 0) {
      FindChild(kIdcLogText)->SetText("");
      m_iPage = 0;
      ends_.clear();
    }
    return false;
  }
  // Drops this page's old cursor and those of later pages before the new one is added, so ends_
  // holds page + 1 entries. Going back from page 2 to page 1 cuts {a, b, c} to {a} and then adds
  // the fresh cursor of page 1.
  ends_.resize(page);
  ends_.push_back(position);
  FindChild(kIdcLogText)->SetText(text);
  m_iPage = page;
  return true;
}

void DlgServiceLogMgr::OnClear() {
  if (DMessageBox(this, DString::Tr("您确定要清空所有日志吗？"), DString::Tr("运行日志"),
                  kMbYesNo | kMbIconQuestion) != kIdYes ||
      log_ == nullptr) {
    return;
  }
  ends_.clear();
  unlink(log_->path().c_str());
  // Written after the removal, since an entry made before it would go with the old file.
  log_->WriteText("Delete all logs");
  Refresh();
}

void DlgServiceLogMgr::OnSearch() {
  auto search = std::make_shared<DlgServiceLogSrh>();
  if (search->DoModal() != kIdOk) return;
  // The results replace the page text and belong to no page. With ends_ empty, Next finds no
  // cursor and reports the last page, until Refresh loads page 0 again.
  m_iPage = 0;
  ends_.clear();
  std::string found;
  // A failed search may have left something in found; clearing it makes the edit empty.
  if (log_ == nullptr || !log_->SearchLog(search->Keyword(), found)) found.clear();
  FindChild(kIdcLogText)->SetText(SearchRows(found));
}

void DlgServiceLogMgr::OnChange() {
  if (log_ == nullptr) return;
  // The old path and limit are taken before the reload below, as the comparison, the removal and
  // the log entry need them.
  const std::string old_path = log_->path();
  // A limit under one megabyte is offered as 100, so confirming the 100 unchanged counts as no
  // change and stores nothing.
  const uint32_t old_max = MaxMegabytesOf(*log_);
  auto dialog = std::make_shared<DlgServiceLogPath>(old_path, old_max);
  if (dialog->DoModal() == kIdOk) {
    const bool path_changed = dialog->Path() != old_path;
    const bool size_changed = dialog->MaxMegabytes() != old_max;
    if (path_changed || size_changed) {
      // The old file goes with its old name.
      if (path_changed) unlink(old_path.c_str());
      // The settings are stored first because LoadLogSettings is what applies them to the log. The
      // cast to int32_t loses nothing: OnOK of the path dialog accepts at most 1048576.
      SetSettingString("LogPath", dialog->Path().c_str());
      SetSettingInt("LogMaxSize", static_cast<int32_t>(dialog->MaxMegabytes()));
      LoadLogSettings(*log_);
      std::string details = size_changed ? "size:[" + std::to_string(old_max) + "] -> [" +
                                               std::to_string(dialog->MaxMegabytes()) + "]"
                                         : "path:[" + old_path + "] -> [" + dialog->Path() + "]";
      log_->Write("Change service log path or size : %s", details.c_str());
      Refresh();
    }
  }
  // Runs after a cancel too, and takes the path from the log, not from the dialog, so the label
  // shows the one in use.
  FindChild(kIdcLogPath)->SetText(log_->path());
}

void DlgServiceLogMgr::OnCommand(int32_t id, int32_t code) {
  if (code != kBnClicked) return;
  switch (id) {
    case kIdcLogRefresh: Refresh(); break;
    case kIdcLogNext:
      if (!ShowPage(m_iPage + 1)) Tell("已经是最后一页");
      break;
    case kIdcLogPrev:
      // Tested here because ShowPage turns a negative page into 0 and would reload the first page
      // without a message.
      if (m_iPage == 0) {
        Tell("已经是第一页");
      } else {
        ShowPage(m_iPage - 1);
      }
      break;
    case kIdcLogClear: OnClear(); break;
    case kIdcLogSearch: OnSearch(); break;
    case kIdcLogChange: OnChange(); break;
    default: break;
  }
}

// Starts from the values in use, so the getters return them until OnOK accepts others.
DlgServiceLogPath::DlgServiceLogPath(std::string path, uint32_t max_megabytes)
    : DravikDialog(LogPathTemplate()), m_strPath(std::move(path)), m_iMaxSize(max_megabytes) {}

void DlgServiceLogPath::OnInitDialog() {
  SetText(DString::Tr("日志路径").Text());
  SetTrTexts({{kIdcLogPathEditLabel, "路径"}, {kIdcLogMaxLabel, "最大空间"}, {kIdcLogPathSelect, "选择"},
              {kIdOk, "确定"}, {kIdCancel, "取消"}});
  FindChild(kIdcLogPathEdit)->SetText(m_strPath);
  FindChild(kIdcLogMaxEdit)->SetText(std::to_string(m_iMaxSize));
}

void DlgServiceLogPath::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(this);
  auto path_row = std::make_shared<DSimpleHBoxLayout>(this, 5);
  path_row->AddBatchItems({DLayoutBatchItem::Control(kIdcLogPathEdit, 1), DLayoutBatchItem::Control(kIdcLogPathSelect)});
  path_row->SetAutoSizeById(kIdcLogPathSelect);
  form->AddCtrlFieldRow(kIdcLogPathEditLabel, path_row);
  form->AddLabelFieldRow(FindChild(kIdcLogMaxLabel), FindChild(kIdcLogMaxEdit));
  root->AddItem(form, 1);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

void DlgServiceLogPath::OnCommand(int32_t id, int32_t code) {
  // A terminal has no file dialog: the path is typed in its edit.
  if (id == kIdcLogPathSelect && code == kBnClicked) SetFocus(FindChild(kIdcLogPathEdit));
}

// Each refused value shows a message and returns before DravikDialog::OnOK, with both members
// unchanged. The size must be a whole number from 0 to 1048576. The path must be absolute, at most
// 255 bytes long and must not end in a slash: "/var/log/a.log" can pass, while "logs/a.log",
// "/var/log/" and "/" are refused.
void DlgServiceLogPath::OnOK() {
  const std::string path = FindChild(kIdcLogPathEdit)->Text();
  const std::string max_text = FindChild(kIdcLogMaxEdit)->Text();
  int64_t max = 0;
  if (!ReadWholeNumber(max_text, &max) || max < 0) {
    DMessageBox(this, DString::Tr("请输入一个正整数。"), DString::Tr("日志路径"), kMbOk | kMbIconError);
    return;
  }
  if (max > kMaxLogMegabytes) {
    DMessageBox(this, DString::Tr("最大空间无效"), DString::Tr("日志路径"), kMbOk | kMbIconError);
    return;
  }
  // A log path the settings store keeps as it stands, from the root.
  if (path.empty() || path[0] != '/' || path.size() > kMaxLogPathBytes || !KeyStore::IsStorableText(path) ||
      path.back() == '/') {
    DMessageBox(this, DString::Tr("日志路径无效"), DString::Tr("日志路径"), kMbOk | kMbIconError);
    return;
  }
  m_strPath = path;
  m_iMaxSize = static_cast<uint32_t>(max);
  DravikDialog::OnOK();
}

DlgServiceLogSrh::DlgServiceLogSrh() : DravikDialog(LogSearchTemplate()) {}

void DlgServiceLogSrh::OnInitDialog() {
  SetText(DString::Tr("查找日志").Text());
  SetTrTexts({{kIdcLogKeywordLabel, "关键字"}, {kIdOk, "确定"}, {kIdCancel, "取消"}});
}

void DlgServiceLogSrh::CreateLayout() {
  SetRootLayout(MakeOneFieldLayout(this, kIdcLogKeywordLabel, kIdcLogKeyword));
}

void DlgServiceLogSrh::OnOK() {
  std::string keyword = FindChild(kIdcLogKeyword)->Text();
  if (keyword.empty()) {
    DMessageBox(this, DString::Tr("关键字不能为空"), DString::Tr("查找日志"), kMbOk | kMbIconError);
    return;
  }
  // A longer keyword is cut without a message; the limit counts bytes, not characters.
  if (keyword.size() > kMaxKeywordBytes) keyword.resize(kMaxKeywordBytes);
  m_strKeyword = keyword;
  DravikDialog::OnOK();
}

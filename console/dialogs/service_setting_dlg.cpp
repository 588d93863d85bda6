/*
 * Carries the settings for remote administration from the store to the controls and back. The
 * constructor reads them into start_ and items_, OnInitDialog shows them, and OnOK reads the
 * controls again, validates and stores them, then compares them with start_. The allow list takes
 * another path: add, modify and delete change items_ directly and rebuild the shown rows from it,
 * so a row number is also an index into items_. Two flags keep a change of the list apart from
 * changes that wait for the server's next start.
 */
#include "console/dialogs/service_setting_dlg.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "console/dialogs/add_mac_ip_dlg.h"
#include "console/layout/layouts.h"
#include "console/widgets/message_box.h"
#include "foundation/store/key_store.h"
#include "server/settings/settings.h"
#include "server/settings/settings_load.h"

namespace {

// The switches that withhold administrator functions from remote consoles,
// with their check boxes.
constexpr std::pair<int32_t, const char*> kDenySwitches[] = {
    {kIdcDenySetMysql, "DenyConsoleSetMysql"},     {kIdcDenySetMap, "DenyConsoleSetMap"},
    {kIdcDenySetModel, "DenyConsoleSetModel"},     {kIdcDenySetLogin, "DenyConsoleSetLogin"},
    {kIdcDenyUpgrade, "DenyConsoleUpgrade"},       {kIdcDenyDelFavoHistory, "DenyConsoleDelFavoHistory"}};

// The texts stay empty here because OnInitDialog fills them in, translated, by control id. The
// same ids tie the template to the layout and the handlers, so a new labelled control needs an
// entry in all of these places.
DDialogTemplate SettingTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{560, 540};
  t.controls = {TemplateControl("Static", 0, kIdcLoginPwdLabel),
                TemplateControl("Edit", kEsPassword | kWsTabStop, kIdcLoginPwd),
                // The read-only administrator's button stays hidden: what it
                // sets is stored nowhere.
                DControlTemplate{"Button", DString::Raw(""), 0, DRect{0, 0, 80, 16}, kIdcBakAdmin},
                TemplateControl("Static", 0, kIdcListenPortLabel),
                TemplateControl("Edit", kWsTabStop, kIdcListenPort, 80),
                TemplateControl("Button", kBsAutoCheckBox, kIdcRemoteAllow),
                TemplateControl("Button", kBsAutoCheckBox, kIdcAllowListOnly),
                // The list's label keeps its own size and breaks its text
                // into lines: measured, it would widen the label column
                // past the screen.
                DControlTemplate{"Static", DString::Raw(""), kWsVisible, DRect{0, 0, 160, 64}, kIdcAllowListLabel},
                DControlTemplate{"SysListView32", DString::Raw(""), kWsVisible | kWsTabStop, DRect{0, 0, 300, 96},
                                 kIdcAllowList},
                TemplateControl("Button", 0, kIdcAllowAdd),
                TemplateControl("Button", 0, kIdcAllowModify),
                TemplateControl("Button", 0, kIdcAllowDelete)};
  // A new row in kDenySwitches gets its check box here by itself. Its text in OnInitDialog and its
  // place in CreateLayout are listed by hand, and Values::deny has room for exactly 6.
  for (const auto& [id, key] : kDenySwitches) t.controls.push_back(TemplateControl("Button", kBsAutoCheckBox, id));
  t.controls.push_back(TemplateControl("Button", kBsDefPushButton, kIdOk));
  t.controls.push_back(TemplateControl("Button", 0, kIdCancel));
  return t;
}

std::string AddressText(uint32_t ip) {
  if (ip == 0) return "";
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

// Zero means that the entry names no machine code, so its cell stays empty instead of showing a
// code made from 0.
std::string CodeText(int64_t code) { return code == 0 ? "" : MachineCodeText(code); }

// The name as the list keeps it: at most 31 bytes, cut between characters.
void CopyName(const std::string& name, char (&out)[32]) {
  // out is a reference to the array, so sizeof gives 32 and leaves 31 bytes for text. The loop
  // below steps back while the first byte cut off is a UTF-8 continuation byte. Eleven characters
  // of 3 bytes make 33: n starts at 31, inside the last character, and ends at 30, which keeps ten
  // whole characters. A name that fits skips the loop.
  size_t n = std::min(name.size(), sizeof out - 1);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  CopyField(out, std::string_view(name).substr(0, n));
}

}  // namespace

// Everything is loaded before the window exists, so start_ holds what was stored when the dialog
// was made, not what the controls later show.
DlgServiceSetting::DlgServiceSetting() : DravikDialog(SettingTemplate()) {
  RemoteAccessSetting record{};
  LoadRemoteAllowSettings(record);
  // Only the first item_count entries of the fixed array are in use; the rest must not become
  // rows.
  items_.assign(record.items, record.items + record.item_count);
  start_.port = record.listen_port;
  start_.password = record.login_pwd_digest;
  // The flags are reduced to 0 or 1, the values OnOK derives from the check boxes. A stored 2 kept
  // as it is would count as a change although nobody touched the box.
  start_.remote_allow = record.remote_allowed != 0 ? 1 : 0;
  start_.allow_list_only = record.allow_list_only != 0 ? 1 : 0;
  for (size_t i = 0; i < std::size(kDenySwitches); ++i) {
    start_.deny[i] = GetSettingInt(kDenySwitches[i].second, 0) != 0 ? 1 : 0;
  }
}

// The check boxes must be set before ApplyRemoteAllowRule runs, since that reads the remote
// administration box to decide what is enabled.
void DlgServiceSetting::OnInitDialog() {
  UpdateTitle();
  SetTrTexts({{kIdcLoginPwdLabel, "管理员密码"},
              {kIdcListenPortLabel, "服务端口号"},
              {kIdcRemoteAllow, "允许远程管理"},
              {kIdcAllowListOnly, "仅允许下方列表中的机器登录"},
              {kIdcAllowListLabel, "允许控制台远程登录的IP地址与机器码:"},
              {kIdcAllowAdd, "添加"},
              {kIdcAllowModify, "修改"},
              {kIdcAllowDelete, "删除"},
              {kIdcDenySetMysql, "不允许控制台修改MYSQL设置"},
              {kIdcDenySetMap, "不允许控制台修改地图服务设置"},
              {kIdcDenySetModel, "不允许控制台修改模型服务设置"},
              {kIdcDenySetLogin, "不允许控制台修改登录信息"},
              {kIdcDenyUpgrade, "不允许控制台升级服务器"},
              {kIdcDenyDelFavoHistory, "不允许控制台删除云收藏夹历史记录"},
              {kIdcBakAdmin, "设置只读管理员"},
              {kIdOk, "确定"},
              {kIdCancel, "取消"}});
  // The field receives the stored digest, not a password. OnOK relies on this to recognise a field
  // that was left alone.
  FindChild(kIdcLoginPwd)->SetText(start_.password);
  FindChild(kIdcListenPort)->SetText(std::to_string(start_.port));
  FindChild(kIdcRemoteAllow)->SetChecked(start_.remote_allow != 0);
  FindChild(kIdcAllowListOnly)->SetChecked(start_.allow_list_only != 0);
  for (size_t i = 0; i < std::size(kDenySwitches); ++i) {
    FindChild(kDenySwitches[i].first)->SetChecked(start_.deny[i] != 0);
  }
  // The widths add up to 300 (55 + 110 + 135), the width the template gives the list.
  // FillAllowList must supply its cells in this same order.
  FindChild(kIdcAllowList)->Columns() = {{DString::Tr("名称").Text(), 55},
                                         {DString::Tr("IP地址").Text(), 110},
                                         {DString::Tr("机器码").Text(), 135}};
  ApplyRemoteAllowRule();
  FillAllowList();
}

void DlgServiceSetting::UpdateTitle() {
  // The caption is built anew from the plain title each time, so repeated toggling cannot pile up
  // suffixes.
  std::string caption = DString::Tr("管理控制台登录设置").Text();
  if (GetSettingInt("DebugMode", 0) != 0) caption += "-" + DString::Tr("调试模式").Text();
  SetText(caption);
}

void DlgServiceSetting::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(this);
  form->SetLabelWidth(80);
  auto pwd_row = std::make_shared<DSimpleHBoxLayout>(this, 5);
  pwd_row->AddBatchItems({DLayoutBatchItem::Control(kIdcLoginPwd, 1), DLayoutBatchItem::Control(kIdcBakAdmin),
                          DLayoutBatchSpaceItem(0, 0, 1)});
  form->AddCtrlFieldRow(kIdcLoginPwdLabel, pwd_row);
  auto port_row = std::make_shared<DSimpleHBoxLayout>(this, 5);
  port_row->AddBatchItems({DLayoutBatchItem::Control(kIdcListenPort, 1), DLayoutBatchSpaceItem(0, 0, 1)});
  form->AddCtrlFieldRow(kIdcListenPortLabel, port_row);
  form->AddSeparatorRow();
  form->AddCtrlInFieldColumn(kIdcRemoteAllow);
  form->AddCtrlInFieldColumn(kIdcAllowListOnly);
  // The row number is taken once and used twice, which puts the label and the list side by side in
  // one row.
  const int32_t list_row = form->NextRow();
  form->AddWindowAt(FindChild(kIdcAllowListLabel), list_row, 0, 1, 0);
  form->AddWindowAt(FindChild(kIdcAllowList), list_row, 1, 1, 1);
  auto list_buttons = std::make_shared<DSimpleHBoxLayout>(this, 10);
  list_buttons->AddBatchItems({DLayoutBatchItem::Control(kIdcAllowAdd), DLayoutBatchItem::Control(kIdcAllowModify),
                               DLayoutBatchItem::Control(kIdcAllowDelete), DLayoutBatchSpaceItem(0, 0, 1)});
  for (int32_t id : {kIdcAllowAdd, kIdcAllowModify, kIdcAllowDelete}) list_buttons->SetAutoSizeById(id);
  form->AddItemAt(list_buttons, form->NextRow(), 1, 1, 0);
  form->AddSeparatorRow();
  // The switches' texts are long: they start under the labels, so that the
  // dialog fits a terminal of 80 columns.
  for (int32_t id : {kIdcDenySetMysql, kIdcDenySetMap, kIdcDenySetModel, kIdcDenySetLogin, kIdcDenyUpgrade,
                     kIdcDenyDelFavoHistory}) {
    form->AddRow(DLayoutBatchItem::Control(id));
    form->SetAutoSizeById(id);
  }
  form->AddSeparatorRow();
  for (int32_t id : {kIdcRemoteAllow, kIdcAllowListOnly}) form->SetAutoSizeById(id);
  root->AddItem(form);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

// Disabling leaves the contents alone: the entries stay in items_ and the list-only box keeps its
// mark, and OnOK stores both even when remote administration is off.
void DlgServiceSetting::ApplyRemoteAllowRule() {
  const bool on = FindChild(kIdcRemoteAllow)->Checked();
  for (int32_t id : {kIdcAllowListOnly, kIdcAllowList, kIdcAllowAdd, kIdcAllowModify, kIdcAllowDelete}) {
    FindChild(id)->Enable(on);
  }
}

void DlgServiceSetting::FillAllowList() {
  DWindow* list = FindChild(kIdcAllowList);
  // The rows are rebuilt in full from items_, in its order, which is what lets the other methods
  // use a row number as an index.
  list->Items().clear();
  for (const RemoteAllowItem& item : items_) {
    // A tab in a name would start a cell of its own.
    std::string name = FieldText(item.name);
    // Only the shown copy is altered; the name in items_ keeps its tab.
    std::replace(name.begin(), name.end(), kListCellSeparator, ' ');
    list->Items().push_back(name + kListCellSeparator + AddressText(item.ip) + kListCellSeparator +
                            CodeText(item.machine_code));
  }
  // After a rebuild no row is selected, so a second delete needs a new choice and cannot hit the
  // row that moved up.
  list->SetSelection(-1);
}

// Callers need only test for a negative result: -2 means no selection and -1 a row that has no
// entry in items_.
int32_t DlgServiceSetting::GetSingleSelection() const {
  int32_t selected = FindChild(kIdcAllowList)->Selection();
  if (selected < 0) return -2;
  return selected < static_cast<int32_t>(items_.size()) ? selected : -1;
}

void DlgServiceSetting::Tell(const DString& text) {
  DMessageBox(this, text, DString::Tr("管理控制台登录设置"), kMbOk | kMbIconInfo);
}

void DlgServiceSetting::OnAdd() {
  // The limit is tested before the entry dialog opens, so nobody fills in an entry that would then
  // be turned away.
  if (items_.size() >= static_cast<size_t>(RemoteAccessSetting::kMaxItems)) {
    return Tell(DString::Tr("最多只能添加%1个").Arg(RemoteAccessSetting::kMaxItems));
  }
  // The first argument is 0 for a new entry and 1 in OnModify for an existing one. A cancelled
  // dialog leaves items_ and m_bListChanged as they were.
  auto dialog = std::make_shared<DlgAddMacIp>(0, "", "", "");
  if (dialog->DoModal() != kIdOk) return;
  RemoteAllowItem item{};
  CopyName(dialog->Name(), item.name);
  item.ip = dialog->Address();
  item.machine_code = dialog->MachineCode();
  items_.push_back(item);
  FillAllowList();
  m_bListChanged = true;
}

void DlgServiceSetting::OnModify() {
  int32_t row = GetSingleSelection();
  if (row < 0) return Tell(DString::Tr("请选择单个条目"));
  // A reference into the vector, written to only after OK. Nothing may add to or erase from items_
  // between here and the last assignment, or the reference would dangle.
  RemoteAllowItem& item = items_[row];
  auto dialog = std::make_shared<DlgAddMacIp>(1, FieldText(item.name),
                                              AddressText(item.ip), CodeText(item.machine_code));
  if (dialog->DoModal() != kIdOk) return;
  CopyName(dialog->Name(), item.name);
  item.ip = dialog->Address();
  item.machine_code = dialog->MachineCode();
  FillAllowList();
  m_bListChanged = true;
}

void DlgServiceSetting::OnDelete() {
  int32_t row = GetSingleSelection();
  if (row < 0) return Tell(DString::Tr("请选择单个条目"));
  items_.erase(items_.begin() + row);
  FillAllowList();
  // The flag records that an edit took place, not that the result differs: adding an entry and
  // deleting it again still counts as a change.
  m_bListChanged = true;
}

void DlgServiceSetting::OnCommand(int32_t id, int32_t code) {
  switch (id) {
    case kIdcRemoteAllow: ApplyRemoteAllowRule(); break;
    case kIdcAllowAdd: OnAdd(); break;
    case kIdcAllowDelete: OnDelete(); break;
    case kIdcAllowModify: OnModify(); break;
    case kIdcAllowList:
      // A double click edits the row; other notifications from the list, such as a moved
      // selection, are ignored.
      if (code == kLbnDblClk) OnModify();
      break;
    case kIdcBakAdmin: {
      auto dialog = std::make_shared<DlgServiceSetBakAdmin>(bak_admin_pwd_, bak_admin_realtime_);
      // The pair is replaced only after OK with a reported change, so a cancelled dialog keeps the
      // earlier values for the next opening.
      if (dialog->DoModal() == kIdOk && dialog->Changed()) {
        bak_admin_realtime_ = dialog->AllowRealtime();
        bak_admin_pwd_ = dialog->Result();
      }
      break;
    }
    default: break;
  }
}

void DlgServiceSetting::ToggleDebugMode() {
  // This is written at once, outside OnOK, so Cancel does not take it back. Any value other than 0
  // counts as on and is turned to 0.
  SetSettingInt("DebugMode", GetSettingInt("DebugMode", 0) == 0 ? 1 : 0);
  // A running server takes the new log mask within a second.
  SetSettingInt("RemoteAllowListChange", 1);
  UpdateTitle();
}

bool DlgServiceSetting::PreTranslateMessage(const DMsg& msg) {
  // The low 16 bits of wparam carry the key and a separate bit the Ctrl state, so the key is
  // masked out before it is compared. Returning true marks the message as handled; other messages
  // go on to the base class.
  if (msg.message == kWmKeyDown && (msg.wparam & 0xFFFF) == 'D' && (msg.wparam & kKeyCtrlBit) != 0) {
    ToggleDebugMode();
    return true;
  }
  return DravikDialog::PreTranslateMessage(msg);
}

// All checks come before the first write, and a refusal returns without the base class's OnOK, so
// the typed values remain for correction.
void DlgServiceSetting::OnOK() {
  int64_t port = 0;
  // The number is read as 64 bits and held to the 32-bit range first. 5000000000 is refused here
  // as no usable integer, while 70000 passes and fails the port range below.
  if (!ReadWholeNumber(FindChild(kIdcListenPort)->Text(), &port) || port < INT32_MIN || port > INT32_MAX) {
    return Tell(DString::Tr("请输入一个整数。"));
  }
  if (port < 100 || port > 65535) return Tell(DString::Raw(DString::Tr("服务端口号无效").Text() + "[100-65535]"));
  Values now;
  now.port = static_cast<int32_t>(port);
  now.password = FindChild(kIdcLoginPwd)->Text();
  if (!KeyStore::IsStorableText(now.password)) return Tell(DString::Tr("密码不能包含引号或换行"));
  now.remote_allow = FindChild(kIdcRemoteAllow)->Checked() ? 1 : 0;
  now.allow_list_only = FindChild(kIdcAllowListOnly)->Checked() ? 1 : 0;
  for (size_t i = 0; i < std::size(kDenySwitches); ++i) {
    now.deny[i] = FindChild(kDenySwitches[i].first)->Checked() ? 1 : 0;
  }
  // The results are joined with & and not &&, so every setting is attempted even after one has
  // failed. A single 0 makes stored 0.
  int stored = SetSettingInt("RemoteAllow", now.remote_allow) & SetSettingInt("AllowListOnly", now.allow_list_only) &
               SetSettingInt("ListenPort", now.port);
  for (size_t i = 0; i < std::size(kDenySwitches); ++i) stored &= SetSettingInt(kDenySwitches[i].second, now.deny[i]);
  // An unchanged field holds the stored digest, which stays as it is; an
  // empty one admits no administrator.
  stored &= SetLoginPwd(now.password.substr(0, 255).c_str());
  // The list is written whether or not it was edited, from items_ and not from the shown rows,
  // whose names may have had tabs replaced.
  stored &= SetSettingString("RemoteAllowList", FormatRemoteAllowText(items_.data(), static_cast<int>(items_.size())).c_str());
  // start_ is not updated on failure, so another OK still compares against the values loaded at
  // construction.
  if (stored == 0) return Tell(DString::Tr("保存设置失败"));
  // Every switch counts: each takes effect at the server's next start.
  bool changed = now.port != start_.port || now.password != start_.password ||
                 now.remote_allow != start_.remote_allow || now.allow_list_only != start_.allow_list_only;
  for (size_t i = 0; i < std::size(kDenySwitches); ++i) changed = changed || now.deny[i] != start_.deny[i];
  // Changed() reports this to the caller. An edit of the list alone leaves it false, because that
  // needs no restart.
  m_bChanged = changed;
  // The list alone a running server takes within a second.
  if (!changed && m_bListChanged) SetSettingInt("RemoteAllowListChange", 1);
  DravikDialog::OnOK();
}

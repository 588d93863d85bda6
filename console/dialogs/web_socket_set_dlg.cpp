/*
 * Edits the settings of the WebSocket and HTTP services, which share one port and one set of
 * certificate paths. Each combo box's selected index is also its stored value, so loading, the
 * enable rules and saving all work on the same small numbers: 0 for off, 1 for plain, 2 for TLS. A
 * changed selection first brings the two services to the same mode and then updates which controls
 * are enabled. OnOK validates everything, asks for confirmation if the server is running, and only
 * then writes.
 */
#include "console/dialogs/web_socket_set_dlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/dialogs/path_prompt_dlg.h"
#include "console/layout/layouts.h"
#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "foundation/store/key_store.h"
#include "foundation/sys/file_util.h"
#include "server/settings/settings.h"
#include "server/settings/settings_lists.h"
#include "server/settings/settings_load.h"

namespace {

// The limit in bytes, one less than the 256 that OnInitDialog reads from each path field, which
// leaves room for the terminator.
constexpr size_t kMaxPathBytes = 255;

// The order is root, CA, certificate, key, and it is shared by kPathKeys, by the arrays in
// OnInitDialog and CreateLayout, and by the fixed indexes in OnOK. Changing it in one place would
// store a path under another's key.
constexpr int32_t kPathEdits[] = {kIdcWebHttpRoot, kIdcWebCaPath, kIdcWebCertPath, kIdcWebKeyPath};
constexpr const char* kPathKeys[] = {"WebSocketHttpRoot", "WebSocketCaPath", "WebSocketCertPath", "WebSocketKeyPath"};

DDialogTemplate WebTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{520, 330};
  t.controls = {TemplateControl("Static", 0, kIdcWebServiceLabel), TemplateControl("ComboBox", kWsTabStop, kIdcWebServiceFlag),
                TemplateControl("Static", 0, kIdcWebHttpLabel),    TemplateControl("ComboBox", kWsTabStop, kIdcWebHttpFlag),
                TemplateControl("Static", 0, kIdcWebPortLabel),    TemplateControl("Edit", kWsTabStop, kIdcWebPort, 80),
                TemplateControl("Static", 0, kIdcWebRootLabel),    TemplateControl("Edit", kWsTabStop, kIdcWebHttpRoot, 300),
                TemplateControl("Button", 0, kIdcWebPickRoot, 30), TemplateControl("Static", 0, kIdcWebCaLabel),
                TemplateControl("Edit", kWsTabStop, kIdcWebCaPath, 300), TemplateControl("Button", 0, kIdcWebPickCa, 30),
                TemplateControl("Static", 0, kIdcWebCertLabel),    TemplateControl("Edit", kWsTabStop, kIdcWebCertPath, 300),
                TemplateControl("Button", 0, kIdcWebPickCert, 30), TemplateControl("Static", 0, kIdcWebKeyLabel),
                TemplateControl("Edit", kWsTabStop, kIdcWebKeyPath, 300), TemplateControl("Button", 0, kIdcWebPickKey, 30),
                TemplateControl("Static", 0, kIdcWebLimitLabel),   TemplateControl("ComboBox", kWsTabStop, kIdcWebLoginLimit),
                TemplateControl("Static", 0, kIdcWebLimitIpLabel), TemplateControl("Edit", kWsTabStop, kIdcWebLoginLimitIp),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  // The buttons are found by id and not by position, so the list above can be reordered freely.
  for (int32_t id : {kIdcWebPickRoot, kIdcWebPickCa, kIdcWebPickCert, kIdcWebPickKey}) {
    for (auto& c : t.controls) {
      if (c.id == id) c.text = DString::Raw("..");
    }
  }
  return t;
}

std::string DottedText(int32_t value) {
  const auto ip = static_cast<uint32_t>(value);
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255);
}

bool PathStorable(const std::string& path) {
  return path.size() <= kMaxPathBytes && KeyStore::IsStorableText(path);
}

}  // namespace

// A null service falls back to the global one, so OnOK can use app_service_ without a test. The
// pointer is borrowed, not owned.
DlgWebSocketSet::DlgWebSocketSet(CNTService* app_service)
    : DravikDialog(WebTemplate()), app_service_(app_service != nullptr ? app_service : &g_AppService) {}

void DlgWebSocketSet::OnInitDialog() {
  SetText(DString::Tr("Web接口设置").Text());
  SetTrTexts({{kIdcWebServiceLabel, "服务选项"}, {kIdcWebHttpLabel, "HTTP服务"}, {kIdcWebPortLabel, "服务端口号"},
              {kIdcWebRootLabel, "HTTP根路径"}, {kIdcWebCaLabel, "CA证书路径"}, {kIdcWebCertLabel, "服务器证书路径"},
              {kIdcWebKeyLabel, "服务器私钥路径"}, {kIdcWebLimitLabel, "用户认证IP限制"},
              {kIdcWebLimitIpLabel, "用户认证IP"}, {kIdOk, "保存"}, {kIdCancel, "取消"}});
  auto items = [](std::initializer_list<const char*> texts) {
    std::vector<std::string> out;
    for (const char* t : texts) out.push_back(DString::Tr(t).Text());
    return out;
  };
  // The position of each text is the value that gets stored, so the order must not change. Both
  // services have TLS at index 2, which lets OnCommand copy the selection of one to the other.
  FindChild(kIdcWebServiceFlag)->Items() = items({"不启用", "启用WebSocket协议", "启用WebSocket+SSL协议"});
  FindChild(kIdcWebHttpFlag)->Items() = items({"不启用", "启用HTTP协议", "启用HTTPS协议"});
  FindChild(kIdcWebLoginLimit)->Items() = items({"不限制", "仅允许设定的IP发起认证请求"});
  WebSocketSetting web{};
  LoadWebSocketSettings(web);
  // The items must be in place before this is called, since their number bounds the value. A
  // stored value outside the list, such as 7 or -1, selects entry 0, which is off.
  auto select = [this](int32_t id, int32_t value) {
    DWindow* combo = FindChild(id);
    combo->SetSelection(value >= 0 && value < static_cast<int32_t>(combo->Items().size()) ? value : 0);
  };
  select(kIdcWebServiceFlag, web.service_flag);
  select(kIdcWebHttpFlag, web.http_flag);
  // Any positive limit selects the second entry, so a stored 5 shows as limited instead of falling
  // back to 0.
  select(kIdcWebLoginLimit, web.login_limit > 0 ? 1 : 0);
  FindChild(kIdcWebPort)->SetText(std::to_string(web.port));
  FindChild(kIdcWebLoginLimitIp)->SetText(DottedText(web.login_limit_ip));
  const char* paths[] = {web.http_root, web.ca_path, web.cert_path, web.key_path};
  for (size_t i = 0; i < std::size(kPathEdits); ++i) FindChild(kPathEdits[i])->SetText(FieldText(paths[i], 256));
  // Reads the three selections made above, so it has to follow them.
  ApplyControlRule();
}

void DlgWebSocketSet::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(this);
  form->AddLabelFieldRow(FindChild(kIdcWebServiceLabel), FindChild(kIdcWebServiceFlag));
  form->AddLabelFieldRow(FindChild(kIdcWebHttpLabel), FindChild(kIdcWebHttpFlag));
  form->AddLabelFieldRow(FindChild(kIdcWebPortLabel), FindChild(kIdcWebPort));
  const std::pair<int32_t, int32_t> picked[] = {{kIdcWebRootLabel, kIdcWebPickRoot},
                                                {kIdcWebCaLabel, kIdcWebPickCa},
                                                {kIdcWebCertLabel, kIdcWebPickCert},
                                                {kIdcWebKeyLabel, kIdcWebPickKey}};
  // Each path shares its row with its ".." button. i selects the edit from kPathEdits and its
  // label and button from picked, so both arrays must list the paths in the same order.
  for (size_t i = 0; i < std::size(picked); ++i) {
    auto row = std::make_shared<DSimpleHBoxLayout>(this, 5);
    row->AddBatchItems({DLayoutBatchItem::Control(kPathEdits[i], 1), DLayoutBatchItem::Control(picked[i].second)});
    row->SetAutoSizeById(picked[i].second);
    form->AddCtrlFieldRow(picked[i].first, row);
  }
  form->AddLabelFieldRow(FindChild(kIdcWebLimitLabel), FindChild(kIdcWebLoginLimit));
  form->AddLabelFieldRow(FindChild(kIdcWebLimitIpLabel), FindChild(kIdcWebLoginLimitIp));
  root->AddItem(form, 1);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

// Enables what the selections call for. With the WebSocket service plain and HTTP off (s = 1, h =
// 0), the port and the login limit are open, while the root and the certificates are closed. A
// missing selection is -1 and counts as off, because the tests ask for more than 0. Closed fields
// keep their text, and OnOK still reads it.
void DlgWebSocketSet::ApplyControlRule() {
  const int32_t s = FindChild(kIdcWebServiceFlag)->Selection();
  const int32_t h = FindChild(kIdcWebHttpFlag)->Selection();
  const int32_t l = FindChild(kIdcWebLoginLimit)->Selection();
  const bool any = s > 0 || h > 0;
  // Read-only edits take no input here: they are disabled.
  FindChild(kIdcWebPort)->Enable(any);
  FindChild(kIdcWebHttpRoot)->Enable(any && h > 0);
  FindChild(kIdcWebPickRoot)->Enable(any && h > 0);
  FindChild(kIdcWebLoginLimit)->Enable(any && s > 0);
  FindChild(kIdcWebLoginLimitIp)->Enable(any && s > 0 && l > 0);
  // One service with TLS is enough to open the certificate fields, which both use.
  const bool tls = s > 1 || h > 1;
  for (int32_t id : {kIdcWebCaPath, kIdcWebCertPath, kIdcWebKeyPath, kIdcWebPickCa, kIdcWebPickCert, kIdcWebPickKey}) {
    FindChild(id)->Enable(tls);
  }
}

// The ".." buttons: a prompt for the path, which replaces its field's text
// on OK; every other field keeps what was typed.
void DlgWebSocketSet::PickPath(int32_t button) {
  static constexpr std::pair<int32_t, int32_t> kPickers[] = {
      {kIdcWebPickRoot, kIdcWebHttpRoot}, {kIdcWebPickCa, kIdcWebCaPath},
      {kIdcWebPickCert, kIdcWebCertPath}, {kIdcWebPickKey, kIdcWebKeyPath}};
  // An id that is not in the table matches no row, so OnCommand can pass on every click without
  // sorting out the other buttons first.
  for (const auto& [picker, edit] : kPickers) {
    if (picker != button) continue;
    DWindow* field = FindChild(edit);
    const bool folder = picker == kIdcWebPickRoot;
    auto prompt = std::make_shared<DlgPathPrompt>(DString::Tr(folder ? "请选择HTTP根路径" : "选择文件").Text(),
                                                  field->Text(),
                                                  folder ? DlgPathPrompt::Kind::kFolder : DlgPathPrompt::Kind::kFile);
    // A cancelled prompt leaves the field as it was; the focus returns to the field either way.
    if (prompt->DoModal() == kIdOk) field->SetText(prompt->Path());
    SetFocus(field);
  }
}

void DlgWebSocketSet::OnCommand(int32_t id, int32_t code) {
  if (code == kBnClicked) {
    PickPath(id);
    return;
  }
  // Of the remaining notifications only a changed selection matters, so typing in an edit ends
  // here.
  if (code != kLbnSelChange) return;
  DWindow* service = FindChild(kIdcWebServiceFlag);
  DWindow* http = FindChild(kIdcWebHttpFlag);
  // Both on: the one changed carries the other (TLS for both or for neither).
  if (service->Selection() > 0 && http->Selection() > 0 && service->Selection() != http->Selection()) {
    // With HTTP at 1, moving the WebSocket service from 1 to 2 also moves HTTP to 2. If either
    // service is off, the outer test fails and the two are left independent.
    if (id == kIdcWebServiceFlag) http->SetSelection(service->Selection());
    if (id == kIdcWebHttpFlag) service->SetSelection(http->Selection());
  }
  // Follows the alignment above, so that the rules see the final pair of selections.
  if (id == kIdcWebServiceFlag || id == kIdcWebHttpFlag || id == kIdcWebLoginLimit) ApplyControlRule();
}

void DlgWebSocketSet::Refuse(const char* text) {
  DMessageBox(this, DString::Tr(text), DString::Tr("温馨提示"), kMbOk | kMbIconError);
}

// Nothing is written until every check has passed and any question has been answered. Each refusal
// returns before the base class's OnOK, which leaves the typed values in place.
void DlgWebSocketSet::OnOK() {
  // A combo box without a selection gives -1, which is stored as 0, off.
  const int32_t s = std::max(FindChild(kIdcWebServiceFlag)->Selection(), 0);
  const int32_t h = std::max(FindChild(kIdcWebHttpFlag)->Selection(), 0);
  const int32_t l = std::max(FindChild(kIdcWebLoginLimit)->Selection(), 0);
  std::string paths[std::size(kPathEdits)];
  for (size_t i = 0; i < std::size(kPathEdits); ++i) paths[i] = FindChild(kPathEdits[i])->Text();
  int64_t port = 0;
  // The port must be a number even when both services are off, because it is stored in any case.
  if (!ReadWholeNumber(FindChild(kIdcWebPort)->Text(), &port)) return Refuse("请输入一个整数。");
  uint32_t limit_ip = 0;
  const std::string ip_text = FindChild(kIdcWebLoginLimitIp)->Text();
  // An empty address is accepted here and leaves limit_ip at 0. It is refused further down only if
  // the WebSocket service is on and its logins are limited.
  if (!ip_text.empty() && !ParseDottedIp(ip_text, &limit_ip)) return Refuse("您输入的IP地址无效");
  if (port < 0 || port > 65535) return Refuse("服务端口号无效，请输入1-65535之间的数值！");
  // The checks inside apply only while a service is on. With both off, port 0 and empty paths can
  // be saved.
  if (s > 0 || h > 0) {
    if (port < 1) return Refuse("服务端口号无效，请输入1-65535之间的数值！");
    if (h > 0) {
      if (paths[0].empty()) return Refuse("HTTP根路径不能为空！");
      if (!PathStorable(paths[0]) || PathExists(paths[0].c_str()) != 2) return Refuse("HTTP根路径不存在，请重新选择！");
    }
    // TLS on either service requires all three paths, the CA's included.
    if ((s > 1 || h > 1) && (paths[1].empty() || paths[2].empty() || paths[3].empty())) {
      return Refuse("您选择的服务需要配置SSL证书，请设置证书路径！");
    }
    // With logins limited to one address, that address must be one.
    if (s > 0 && l > 0 && limit_ip == 0) return Refuse("您输入的IP地址无效");
  }
  // What the settings store cannot keep is refused whatever is switched on.
  for (size_t i = 0; i < std::size(kPathEdits); ++i) {
    // The loop covers paths whose fields are disabled as well, since they are stored too. The
    // message follows the index: 0 is the HTTP root, 1 to 3 are the certificate files.
    if (!PathStorable(paths[i])) return Refuse(i == 0 ? "HTTP根路径不存在，请重新选择！" : "您选择的服务需要配置SSL证书，请设置证书路径！");
  }
  // The question comes after the checks, so it is not asked about values that would be refused.
  // Any answer but yes returns with the store unchanged.
  if (app_service_->m_iRunning.load() > 0 &&
      DMessageBox(this, DString::Tr("当前服务器正在运行中，修改数据库配置需要重新启动服务才能生效，确认要保存吗？"),
                  DString::Tr("温馨提示"), kMbYesNo | kMbIconQuestion) != kIdYes) {
    return;
  }
  // Values of a service that is switched off are stored too, so they are there again when it is
  // switched on later.
  SetSettingInt("WebSocketServiceFlag", s);
  SetSettingInt("WebSocketHttpFlag", h);
  SetSettingInt("WebSocketPort", static_cast<int32_t>(port));
  SetSettingInt("WebSocketLoginLimit", l);
  SetSettingInt("WebSocketLoginLimitIp", static_cast<int32_t>(limit_ip));
  for (size_t i = 0; i < std::size(kPathEdits); ++i) SetSettingString(kPathKeys[i], paths[i].c_str());
  DravikDialog::OnOK();
}

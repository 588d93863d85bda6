/*
 * Builds two small settings dialogs and checks what is typed in them before they accept it. Each
 * takes its starting values in the constructor, which hands a control template to DravikDialog;
 * OnInitDialog fills those controls and CreateLayout arranges them, both finding them by id. OnOK
 * reads the controls back into members and calls DravikDialog::OnOK last, so the opener's getters
 * have their final values by then. The machine dialog can refuse its input and skip that last
 * call, while the password dialog accepts everything and works out what changed.
 */
#include "console/dialogs/add_mac_ip_dlg.h"

#include "console/layout/layouts.h"
#include "console/widgets/message_box.h"
#include "foundation/codec/id_text.h"
#include "server/settings/settings_lists.h"

namespace {

DDialogTemplate AddMacIpTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{300, 120};
  // FindChild results are used below without a null check, so each id used in OnInitDialog,
  // CreateLayout and OnOK has to be listed here.
  t.controls = {TemplateControl("Static", 0, kIdcMacIpNameLabel),    TemplateControl("Edit", kWsTabStop, kIdcMacIpName),
                TemplateControl("Static", 0, kIdcMacIpAddressLabel), TemplateControl("Edit", kWsTabStop, kIdcMacIpAddress),
                TemplateControl("Static", 0, kIdcMacIpCodeLabel),    TemplateControl("Edit", kWsTabStop, kIdcMacIpCode),
                TemplateControl("Button", kBsDefPushButton, kIdOk),  TemplateControl("Button", 0, kIdCancel)};
  return t;
}

DDialogTemplate BakAdminTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{340, 150};
  t.controls = {TemplateControl("Static", 0, kIdcBakAdminPwdLabel),
                TemplateControl("Edit", kEsPassword | kWsTabStop, kIdcBakAdminPwd),
                TemplateControl("Button", kBsAutoCheckBox, kIdcBakAdminRealtime),
                TemplateControl("Static", 0, kIdcBakAdminNote, 320),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  return t;
}

// A name of the allow list: its fields are joined by "|" and its entries end
// with ";", and the settings store keeps no double quote or line break.
bool ListNameStorable(const std::string& name) {
  // An empty name passes, as does a single quote; just the double quote is barred.
  return name.find_first_of("|;\"\r\n") == std::string::npos;
}

}  // namespace

DlgAddMacIp::DlgAddMacIp(int32_t /*mode*/, std::string name, std::string address, std::string code)
    : DravikDialog(AddMacIpTemplate()),
      m_strName(std::move(name)),
      m_strIp(std::move(address)),
      m_strMacCode(std::move(code)) {}

void DlgAddMacIp::OnInitDialog() {
  SetText(DString::Tr("添加管理机器").Text());
  SetTrTexts({{kIdcMacIpNameLabel, "名称"}, {kIdcMacIpAddressLabel, "IP地址"}, {kIdcMacIpCodeLabel, "机器码"},
              {kIdOk, "确定"}, {kIdCancel, "取消"}});
  FindChild(kIdcMacIpName)->SetText(m_strName);
  FindChild(kIdcMacIpAddress)->SetText(m_strIp);
  FindChild(kIdcMacIpCode)->SetText(m_strMacCode);
}

void DlgAddMacIp::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(this);
  form->AddLabelFieldRow(FindChild(kIdcMacIpNameLabel), FindChild(kIdcMacIpName));
  form->AddLabelFieldRow(FindChild(kIdcMacIpAddressLabel), FindChild(kIdcMacIpAddress));
  form->AddLabelFieldRow(FindChild(kIdcMacIpCodeLabel), FindChild(kIdcMacIpCode));
  root->AddItem(form, 1);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

// Callers return straight after this, so DravikDialog::OnOK is not reached and the typed text
// stays in the controls for correction.
void DlgAddMacIp::Refuse(const char* text) {
  DMessageBox(this, DString::Tr(text), DString::Tr("添加管理机器"), kMbOk | kMbIconError);
}

void DlgAddMacIp::OnOK() {
  m_strName = FindChild(kIdcMacIpName)->Text();
  m_strIp = FindChild(kIdcMacIpAddress)->Text();
  m_strMacCode = FindChild(kIdcMacIpCode)->Text();
  // Clear what an earlier refused attempt parsed. Otherwise a valid address with a bad code,
  // followed by emptying both fields, would still carry the old address past the final check.
  m_dwIp = 0;
  m_iMacCode = 0;
  if (!ListNameStorable(m_strName)) return Refuse("名称不能包含“|”、“;”或引号");
  if (!m_strIp.empty()) {
    // Four octets of 0..255 each: a larger number would spill into its
    // neighbour and name another machine than the one meant.
    if (m_strIp.size() > 99 || !ParseDottedIp(m_strIp, &m_dwIp) || m_dwIp == 0) {
      m_dwIp = 0;
      return Refuse("您输入的IP地址无效");
    }
  }
  if (!m_strMacCode.empty()) {
    // A code over 99 characters is not parsed at all; m_iMacCode then stays 0 and the next line
    // refuses it like an unreadable one.
    if (m_strMacCode.size() <= 99) m_iMacCode = ParseMachineCode(m_strMacCode.c_str());
    if (m_iMacCode == 0) return Refuse("您输入的机器码无效");
  }
  // Zero here means the field was left empty, as bad text has already returned. With both open the
  // entry would name no particular machine.
  if (m_dwIp == 0 && m_iMacCode == 0) return Refuse("IP地址不能为空");
  DravikDialog::OnOK();
}

// Members are initialised in the order the class declares them: m_strPwd takes the argument first,
// then m_strStartPwd copies it. Declaring m_strStartPwd earlier would copy an empty string.
DlgServiceSetBakAdmin::DlgServiceSetBakAdmin(std::string password, int32_t allow_realtime)
    : DravikDialog(BakAdminTemplate()),
      m_strPwd(std::move(password)),
      m_iAllowRealtime(allow_realtime),
      m_strStartPwd(m_strPwd),
      m_iStartAllowRealtime(allow_realtime) {}

void DlgServiceSetBakAdmin::OnInitDialog() {
  SetText(DString::Tr("设置只读管理员").Text());
  SetTrTexts({{kIdcBakAdminPwdLabel, "只读管理员口令"}, {kIdcBakAdminRealtime, "允许实时指挥"},
              {kIdOk, "确定"}, {kIdCancel, "取消"},
              {kIdcBakAdminNote, "提示：口令为空时禁用只读管理员\r\n以该口令在控制台登录后只能查看服务器配置"}});
  FindChild(kIdcBakAdminPwd)->SetText(m_strPwd);
  // Any non-zero flag shows as checked; OnOK writes back 0 or 1.
  FindChild(kIdcBakAdminRealtime)->SetChecked(m_iAllowRealtime != 0);
}

void DlgServiceSetBakAdmin::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(this);
  form->AddLabelFieldRow(FindChild(kIdcBakAdminPwdLabel), FindChild(kIdcBakAdminPwd));
  form->AddCtrlInFieldColumn(kIdcBakAdminRealtime);
  form->SetAutoSizeById(kIdcBakAdminRealtime);
  root->AddItem(form);
  root->AddBatchItem(DLayoutBatchItem::Control(kIdcBakAdminNote, 1));
  root->SetAutoSizeById(kIdcBakAdminNote);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

void DlgServiceSetBakAdmin::OnOK() {
  m_strPwd = FindChild(kIdcBakAdminPwd)->Text();
  m_iAllowRealtime = FindChild(kIdcBakAdminRealtime)->Checked() ? 1 : 0;
  if (m_iAllowRealtime != m_iStartAllowRealtime) m_bChanged = true;
  std::string digest;
  if (!m_strPwd.empty()) {
    char text[kPwdDigestSize];
    // At most the first 255 bytes of the password count towards the digest.
    MakePwdDigest(m_strPwd.substr(0, 255).c_str(), text);
    digest = text;
  }
  m_strResult.clear();
  // The comparison is between digests, since the start text is a stored digest or empty; the typed
  // password itself never reaches m_strResult.
  if (digest != m_strStartPwd) {
    m_strResult = digest;
    m_bChanged = true;
  }
  DravikDialog::OnOK();
}

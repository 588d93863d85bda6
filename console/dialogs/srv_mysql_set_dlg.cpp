/*
 * Edits the database switch and the MySQL login, and tries the login before storing it.
 * OnInitDialog loads the settings into the controls, which are the only place the edited values
 * live until OnOK reads them back. OnOK then checks the texts, loads the client library, connects
 * once through TestConnection, asks for confirmation if the server is running, and writes last.
 * With the switch off, the checks and the connection are skipped and the stored login stays
 * untouched.
 */
#include "console/dialogs/srv_mysql_set_dlg.h"

#include "console/layout/layouts.h"
#include "console/service/nt_service.h"
#include "console/widgets/message_box.h"
#include "database/core/db_manager.h"
#include "database/core/mysql_api.h"
#include "foundation/store/settings_file.h"
#include "server/settings/settings.h"

namespace {

// What the settings store keeps of each text (bytes, UTF-8).
constexpr size_t kMaxHost = 63;
// These limits count bytes, not characters: a name of seven 3-byte characters takes 21 bytes and
// is too long for the database name below, though it fits here.
constexpr size_t kMaxUser = 31;
constexpr size_t kMaxDbName = 19;
// The connection test gives up after this long, so the console never hangs
// on an unreachable host.
constexpr unsigned kConnectTimeoutSeconds = 10;

// Label texts are set later, in OnInitDialog, by control id.
DDialogTemplate MysqlTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{320, 200};
  auto ctl = [](const char* cls, uint32_t style, int32_t id) {
    return DControlTemplate{cls, DString::Raw(""), kWsVisible | style, DRect{0, 0, 160, 16}, id};
  };
  t.controls = {ctl("Button", kBsAutoCheckBox, kIdcUserService), ctl("Button", 0, kIdcMysqlHelp),
                ctl("Static", 0, kIdcMysqlHostLabel),           ctl("Edit", 0, kIdcMysqlHost),
                ctl("Static", 0, kIdcMysqlDbNameLabel),         ctl("Edit", 0, kIdcMysqlDbName),
                ctl("Static", 0, kIdcMysqlUserLabel),           ctl("Edit", 0, kIdcMysqlUser),
                ctl("Static", 0, kIdcMysqlPwdLabel),            ctl("Edit", kEsPassword, kIdcMysqlPwd),
                ctl("Button", kBsDefPushButton, kIdOk),         ctl("Button", 0, kIdCancel)};
  // Index 1 is the help button, second in the list above. A control inserted before it would
  // receive the question mark instead.
  t.controls[1].text = DString::Raw("?");
  return t;
}

// A text the settings store keeps as it stands: no double quote, CR or LF.
bool Storable(const std::string& text) { return text.find_first_of("\"\r\n") == std::string::npos; }

// A text of nothing but blanks becomes empty, so OnOK's tests for empty fields catch it too.
// Blanks inside the text stay.
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// After this app_service_ is never null, so OnOK can use it without a test. The dialog does not
// own the service, which must outlive it.
DlgSrvMysqlSet::DlgSrvMysqlSet(CNTService* app_service)
    : DravikDialog(MysqlTemplate()), app_service_(app_service != nullptr ? app_service : &g_AppService) {}

void DlgSrvMysqlSet::OnInitDialog() {
  SetText(DString::Tr("数据库设置").Text());
  const std::pair<int32_t, const char*> texts[] = {
      {kIdcUserService, "启用数据库服务"}, {kIdcMysqlHostLabel, "MySQL服务器IP地址"},
      {kIdcMysqlDbNameLabel, "MySQL数据库"}, {kIdcMysqlUserLabel, "MySQL用户名"},
      {kIdcMysqlPwdLabel, "MySQL密码"},      {kIdOk, "保存"},
      {kIdCancel, "取消"}};
  for (const auto& [id, text] : texts) FindChild(id)->SetText(DString::Tr(text).Text());
  // The controls hold the values from here on; OK reads them back.
  FindChild(kIdcUserService)->SetChecked(GetSettingInt("UserServiceFlag", 0) != 0);
  // The second argument is the value shown when the store has none, so a first setup starts with a
  // local server.
  FindChild(kIdcMysqlHost)->SetText(GetSettingString("MysqlHost", "127.0.0.1"));
  FindChild(kIdcMysqlDbName)->SetText(GetSettingString("MysqlDbName", "dvsrv"));
  FindChild(kIdcMysqlUser)->SetText(GetSettingString("MysqlUser", "root"));
  FindChild(kIdcMysqlPwd)->SetText(GetSecretSetting("MysqlPwd"));
  // This comes last because it reads the check box that was set above.
  ApplyEnableRule();
}

void DlgSrvMysqlSet::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto top = std::make_shared<DSimpleHBoxLayout>(this, 5);
  top->AddBatchItems({DLayoutBatchItem::Control(kIdcUserService), DLayoutBatchSpaceItem(0, 0, 1),
                      DLayoutBatchItem::Control(kIdcMysqlHelp)});
  top->SetAutoSizeById(kIdcUserService);
  top->SetAutoSizeById(kIdcMysqlHelp);
  root->AddItem(top);
  auto form = std::make_shared<DFormLayout>(this);
  form->AddLabelFieldRow(FindChild(kIdcMysqlHostLabel), FindChild(kIdcMysqlHost));
  form->AddLabelFieldRow(FindChild(kIdcMysqlDbNameLabel), FindChild(kIdcMysqlDbName));
  form->AddLabelFieldRow(FindChild(kIdcMysqlUserLabel), FindChild(kIdcMysqlUser));
  form->AddLabelFieldRow(FindChild(kIdcMysqlPwdLabel), FindChild(kIdcMysqlPwd));
  root->AddItem(form, 1);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

// Runs at opening and after each click on the switch. Disabled fields keep their text, so
// switching off and on again loses nothing that was typed.
void DlgSrvMysqlSet::ApplyEnableRule() {
  const bool on = FindChild(kIdcUserService)->Checked();
  // The database name is left out of this loop because it depends on one more condition: it is
  // open for editing only when the settings live in a file. OnOK still reads, checks and writes
  // back the text of the disabled field.
  for (int32_t id : {kIdcMysqlHost, kIdcMysqlUser, kIdcMysqlPwd}) FindChild(id)->Enable(on);
  // In the registry the database name keeps its stored value.
  FindChild(kIdcMysqlDbName)->Enable(on && g_UseSettingsFile.load() != 0);
}

void DlgSrvMysqlSet::OnCommand(int32_t id, int32_t code) {
  if (id == kIdcUserService && code == kBnClicked) {
    ApplyEnableRule();
  } else if (id == kIdcMysqlHelp && code == kBnClicked) {
    if (DMessageBox(this,
                    DString::Tr("支持更改数据库名字，实现一台服务器上运行多个Dravik企业服务器程序，以便企业实现多个项目完全独立管理，互不干扰。您是否要查看官网的配置使用帮助了解更多细节？"),
                    DString::Tr("温馨提示"), kMbYesNo | kMbIconQuestion) == kIdYes) {
      // No browser to hand the page to from a terminal: its address is shown.
      DMessageBox(this, DString::Raw("https://www.dravikmap.com/help.php?id=51"), DString::Tr("温馨提示"), kMbOk);
    }
  }
}

void DlgSrvMysqlSet::Refuse(const DString& text) {
  DMessageBox(this, text, DString::Tr("Dravik地图企业服务器"), kMbOk | kMbIconError);
}

// Opens one connection and closes it again; nothing is queried or kept. The call blocks the dialog
// until the server answers or the attempt gives up.
std::string DlgSrvMysqlSet::TestConnection(const DbLoginSettings& login) {
  MYSQL* handle = g_mysqlApi.mysql_init(nullptr);
  if (handle == nullptr) return "mysql_init failed";
  // This function pointer may be null, unlike the others, which are called without a test. The
  // attempt then runs with the library's own timeout. The option must be set before connecting to
  // have any effect.
  if (g_mysqlApi.mysql_options != nullptr) {
    g_mysqlApi.mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  }
  std::string error;
  if (g_mysqlApi.mysql_real_connect(handle, login.host.c_str(), login.user.c_str(), login.password.c_str(),
                                    login.dbname.c_str(), login.port, nullptr, 0) == nullptr) {
    // The message belongs to the handle, so it is copied into error before mysql_close frees it.
    // An empty message is replaced, because an empty result would tell OnOK that the connection
    // worked.
    const char* text = g_mysqlApi.mysql_error(handle);
    error = text != nullptr && *text != '\0' ? text : "connection failed";
  }
  // Needed after a failed connection as well, since mysql_init allocated the handle.
  g_mysqlApi.mysql_close(handle);
  return error;
}

void DlgSrvMysqlSet::OnOK() {
  // The switch and the texts are read once here, so what is tested is exactly what is stored.
  const bool on = FindChild(kIdcUserService)->Checked();
  const std::string host = Trim(FindChild(kIdcMysqlHost)->Text());
  const std::string user = Trim(FindChild(kIdcMysqlUser)->Text());
  const std::string dbname = Trim(FindChild(kIdcMysqlDbName)->Text());
  // The password is taken whole, blanks and all.
  const std::string password = FindChild(kIdcMysqlPwd)->Text();
  if (on) {
    // Each refusal leaves the dialog open with what was typed and writes nothing.
    if (host.size() <= 4 || host.size() > kMaxHost || !Storable(host)) {
      return Refuse(DString::Tr("服务器IP地址无效"));
    }
    if (user.empty()) return Refuse(DString::Tr("用户名不能为空"));
    if (user.size() > kMaxUser || !Storable(user)) return Refuse(DString::Tr("用户名无效"));
    if (dbname.empty()) return Refuse(DString::Tr("MySQL数据库名称不能为空"));
    if (dbname.size() > kMaxDbName || !Storable(dbname)) return Refuse(DString::Tr("MySQL数据库名称无效"));
    // TestConnection calls through the pointers this fills in, so the library must be loaded
    // first.
    if (!DllLoadMemMysqlAPIs()) {
      return Refuse(DString::Tr("加载MySQL模块出错，请联系Dravik地图官方寻求解决方案。"));
    }
    // "host:port" names a server on another port, read as the server reads it.
    std::string error = TestConnection(DbLoginFromTexts(host, dbname, user, password));
    if (!error.empty()) return Refuse(DString::Raw(error));
  }
  // The question comes after the test, so it is asked only about settings that could be saved. Any
  // answer but yes returns before the first write.
  if (app_service_->m_iRunning.load() > 0 &&
      DMessageBox(this, DString::Tr("当前服务器正在运行中，修改数据库配置需要重新启动服务才能生效，确认要保存吗？"),
                  DString::Tr("温馨提示"), kMbYesNo | kMbIconQuestion) != kIdYes) {
    return;
  }
  // The switch is stored in both cases, the login only when it is on and has therefore been
  // tested. Switching off keeps the last login for later.
  SetSettingInt("UserServiceFlag", on ? 1 : 0);
  if (on) {
    SetSettingString("MysqlHost", host.c_str());
    SetSettingString("MysqlDbName", dbname.c_str());
    SetSettingString("MysqlUser", user.c_str());
    SetSecretSetting("MysqlPwd", password.c_str());
  }
  DravikDialog::OnOK();
}

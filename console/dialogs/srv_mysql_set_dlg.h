// DlgSrvMysqlSet: the database settings of the console. The user service
// switch and the MySQL connection (address, database, user, password); a
// connection is tried before anything is saved, so only settings that reach
// a database are kept. The settings take effect at the server's next start.
#pragma once

#include <cstdint>
#include <string>

#include "console/dialogs/dravik_dialog.h"

class CNTService;
struct DbLoginSettings;

enum SrvMysqlSetId : int32_t {
  kIdcMysqlPwd = 1004,
  kIdcMysqlUser = 1005,
  kIdcMysqlDbName = 1006,
  kIdcUserService = 1007,
  kIdcMysqlHost = 1009,
  kIdcMysqlHelp = 1049,
  kIdcMysqlHostLabel = 2513,
  kIdcMysqlPwdLabel = 2515,
  kIdcMysqlUserLabel = 2527,
  kIdcMysqlDbNameLabel = 2528,
};

class DlgSrvMysqlSet : public DravikDialog {
 public:
  // app_service: the console's own server, asked whether it runs (null:
  // g_AppService).
  explicit DlgSrvMysqlSet(CNTService* app_service = nullptr);

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnCommand(int32_t id, int32_t code) override;
  void OnOK() override;

 private:
  void ApplyEnableRule();
  void Refuse(const DString& text);
  // Empty when a connection with these values works, else why not.
  std::string TestConnection(const DbLoginSettings& login);

  CNTService* app_service_;
};

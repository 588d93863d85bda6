// DlgAddMacIp: one machine from which a remote management console may log
// in: a name, an IPv4 address and a machine code, either of which may be
// left open (0 = any) but not both. DlgServiceSetBakAdmin: the read-only
// administrator's password and its allow-real-time-command flag.
#pragma once

#include <cstdint>
#include <string>

#include "console/dialogs/dravik_dialog.h"

enum AddMacIpId : int32_t {
  kIdcMacIpAddress = 1017,
  kIdcMacIpCode = 1018,
  kIdcMacIpName = 1019,
  kIdcMacIpCodeLabel = 1037,
  kIdcMacIpAddressLabel = 1039,
  kIdcMacIpNameLabel = 1040,
};

enum BakAdminId : int32_t {
  kIdcBakAdminNote = 1003,
  kIdcBakAdminPwd = 1004,
  kIdcBakAdminPwdLabel = 1042,
  kIdcBakAdminRealtime = 1047,
};

class DlgAddMacIp : public DravikDialog {
 public:
  // mode (0 add, 1 modify) is the opener's: the dialog is the same for both;
  // the texts of the entry (empty to add one).
  DlgAddMacIp(int32_t mode, std::string name, std::string address, std::string code);

  // After OK: what the opener stores.
  const std::string& Name() const { return m_strName; }
  uint32_t Address() const { return m_dwIp; }
  int64_t MachineCode() const { return m_iMacCode; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnOK() override;

 private:
  void Refuse(const char* text);

  std::string m_strName;
  std::string m_strIp;
  std::string m_strMacCode;
  uint32_t m_dwIp = 0;
  int64_t m_iMacCode = 0;
};

class DlgServiceSetBakAdmin : public DravikDialog {
 public:
  // The password text (a stored digest, or empty) and the flag to start with.
  DlgServiceSetBakAdmin(std::string password, int32_t allow_realtime);

  bool Changed() const { return m_bChanged; }
  int32_t AllowRealtime() const { return m_iAllowRealtime; }
  // The new password's digest; empty when the password did not change.
  const std::string& Result() const { return m_strResult; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnOK() override;

 private:
  std::string m_strPwd;
  std::string m_strResult;
  int32_t m_iAllowRealtime;
  bool m_bChanged = false;
  std::string m_strStartPwd;
  int32_t m_iStartAllowRealtime;
};

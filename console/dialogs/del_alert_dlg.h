// DlgDelAlert: the question before the service is removed, with a tick box
// that also deletes the stored settings.
#pragma once

#include <cstdint>
#include <string>

#include "console/dialogs/dravik_dialog.h"

enum DelAlertId : int32_t {
  kIdcDelConfig = 1002,
  kIdcDelAlertText = 1003,
};

class DlgDelAlert : public DravikDialog {
 public:
  explicit DlgDelAlert(std::string question);

  // After OK: the tick box.
  bool DelConfig() const { return m_bDelConfig; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnOK() override;

 private:
  std::string m_strText;
  bool m_bDelConfig = false;
};

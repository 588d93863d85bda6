/*
 * Asks a delete question with a checkbox for removing the configuration as well. The constructor
 * keeps the question, OnInitDialog puts it into its control, and OnOK copies the checkbox into
 * m_bDelConfig before the base class finishes the dialog.
 */
#include "console/dialogs/del_alert_dlg.h"

#include "console/layout/layouts.h"

namespace {

DDialogTemplate DelAlertTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{340, 110};
  t.controls = {TemplateControl("Static", 0, kIdcDelAlertText, 320), TemplateControl("Button", kBsAutoCheckBox, kIdcDelConfig),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  return t;
}

}  // namespace

// The question is shown exactly as passed, without DString::Tr, so the opener has to translate it
// first.
DlgDelAlert::DlgDelAlert(std::string question) : DravikDialog(DelAlertTemplate()), m_strText(std::move(question)) {}

void DlgDelAlert::OnInitDialog() {
  SetText(DString::Tr("温馨提示").Text());
  SetTrTexts({{kIdcDelConfig, "同时删除配置信息"}, {kIdOk, "确定"}, {kIdCancel, "取消"}});
  FindChild(kIdcDelAlertText)->SetText(m_strText);
  // Starts unchecked, so pressing OK at once leaves the configuration out of the deletion.
  FindChild(kIdcDelConfig)->SetChecked(false);
}

void DlgDelAlert::CreateLayout() {
  auto root = std::make_unique<DVBoxLayout>(this);
  root->SetMargin(5);
  root->SetSpacing(5);
  root->AddBatchItem(DLayoutBatchItem::Control(kIdcDelAlertText, 1));
  root->SetAutoSizeById(kIdcDelAlertText);
  root->AddBatchItem(DLayoutBatchItem::Control(kIdcDelConfig));
  root->SetAutoSizeById(kIdcDelConfig);
  root->AddItem(MakeOkCancelRow(this));
  SetRootLayout(std::move(root));
}

void DlgDelAlert::OnOK() {
  m_bDelConfig = FindChild(kIdcDelConfig)->Checked();
  DravikDialog::OnOK();
}

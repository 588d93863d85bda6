/*
 * Asks for one path and closes with OK only when it names something of the wanted kind. The
 * caption and starting path are held from construction until the controls exist. A refused entry
 * leaves the dialog open and path_ as it was.
 */
#include "console/dialogs/path_prompt_dlg.h"

#include "console/widgets/message_box.h"
#include "foundation/sys/file_util.h"

namespace {

DDialogTemplate PromptTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption;
  t.client_size = DSize{420, 80};
  t.controls = {TemplateControl("Static", 0, kIdcPromptLabel), TemplateControl("Edit", kWsTabStop, kIdcPromptPath, 320),
                TemplateControl("Button", kBsDefPushButton, kIdOk), TemplateControl("Button", 0, kIdCancel)};
  return t;
}

}  // namespace

DlgPathPrompt::DlgPathPrompt(std::string caption, std::string path, Kind kind)
    : DravikDialog(PromptTemplate()), caption_(std::move(caption)), path_(std::move(path)), kind_(kind) {}

void DlgPathPrompt::OnInitDialog() {
  SetText(caption_);
  SetTrTexts({{kIdcPromptLabel, "路径"}, {kIdOk, "确定"}, {kIdCancel, "取消"}});
  FindChild(kIdcPromptPath)->SetText(path_);
  // Chosen here, so Create does not pick the first control itself.
  SetFocus(FindChild(kIdcPromptPath));
}

void DlgPathPrompt::CreateLayout() {
  SetRootLayout(MakeOneFieldLayout(this, kIdcPromptLabel, kIdcPromptPath));
}

void DlgPathPrompt::OnOK() {
  const std::string path = FindChild(kIdcPromptPath)->Text();
  const int wanted = kind_ == Kind::kFolder ? 2 : 1;
  // PathExists is compared with 2 for a folder and 1 for a file. An embedded NUL is refused first,
  // because c_str() would end there and a shorter path would be tested than the one stored.
  if (path.empty() || path.find('\0') != std::string::npos || PathExists(path.c_str()) != wanted) {
    DMessageBox(this, DString::Tr("该路径不存在，请重新输入"), DString::Tr("温馨提示"), kMbOk | kMbIconError);
    return;
  }
  path_ = path;
  DravikDialog::OnOK();
}

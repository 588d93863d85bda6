// A sample console dialog in the terminal, for people to try the terminal
// front-end and for its smoke test: a language list in a group box, a small
// form, a status line and a row of buttons. Apply counts presses and switches
// to the language chosen in the list; OK asks before it closes.
//
//   console_sample_dialog [--report FILE] [--config DIR]
//
// With --report, every redraw rewrites FILE with the terminal's size, the
// focused control, the presses and each control's cells, so a test can check
// what the screen shows.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "console/dialogs/dravik_dialog.h"
#include "console/lang/console_language.h"
#include "console/layout/layouts.h"
#include "console/terminal/terminal_host.h"
#include "console/widgets/message_box.h"
#include "foundation/store/settings_registry.h"
#include "foundation/text/message_table.h"

namespace {

// The smoke test finds controls in the report by these bare numbers (51, 61, 63, 64, 80), so a
// change here has to be made there too.
constexpr int32_t kGroup = 50, kLanguages = 51, kNameLabel = 60, kName = 61, kIpLabel = 62,
                  kIp = 63, kDebug = 64, kStatus = 70, kApply = 80;

// Gives the controls only kind, style, id and a starting size. The rectangles start at 0,0 and the
// texts are empty, because CreateLayout arranges the controls and UpdateTexts fills in the words.
DDialogTemplate SampleTemplate() {
  DDialogTemplate t;
  t.caption = DString::Raw("");
  t.style = kWsCaption | kWsThickFrame;
  t.client_size = DSize{200, 100};
  auto ctl = [](const char* cls, uint32_t style, int32_t cx, int32_t cy, int32_t id) {
    return DControlTemplate{cls, DString::Raw(""), kWsVisible | style, DRect{0, 0, cx, cy}, id};
  };
  t.controls = {ctl("Button", kBsGroupBox, 10, 10, kGroup),
                ctl("SysListView32", 0, 128, 96, kLanguages),
                ctl("Static", 0, 10, 10, kNameLabel),
                ctl("Edit", 0, 160, 16, kName),
                ctl("Static", 0, 10, 10, kIpLabel),
                ctl("Edit", 0, 160, 16, kIp),
                ctl("Button", kBsAutoCheckBox, 160, 16, kDebug),
                ctl("Static", 0, 10, 10, kStatus),
                ctl("Button", 0, 10, 10, kApply),
                ctl("Button", kBsDefPushButton, 10, 10, kIdOk),
                ctl("Button", 0, 10, 10, kIdCancel)};
  return t;
}

class SampleDialog : public DravikDialog {
 public:
  SampleDialog() : DravikDialog(SampleTemplate()) {}
  int32_t presses = 0;

 protected:
  // Builds the list so that a row's index is its language number: row 0 follows the system, rows 1
  // to 24 are the numbered languages. OnCommand relies on this. The rows must exist before
  // UpdateTexts, which writes to row 0.
  void OnInitDialog() override {
    DWindow* list = FindChild(kLanguages);
    list->Items().push_back("与系统语言一致");
    for (int32_t n = 1; n <= 24; ++n) list->Items().push_back(GetLanguageName(n));
    UpdateTexts();
  }

  // Looks the texts up again in the current language, so it serves both the first display and a
  // switch while the dialog runs. In the list only row 0 is translated; the language names stay as
  // they were added.
  void UpdateTexts() {
    SetText(DString::Tr("Dravik地图企业服务器").Text());
    FindChild(kGroup)->SetText(DString::Tr("显示语言").Text());
    FindChild(kLanguages)->Items()[0] = DString::Tr("与系统语言一致").Text();
    FindChild(kNameLabel)->SetText(DString::Tr("名称").Text());
    FindChild(kIpLabel)->SetText(DString::Tr("IP地址").Text());
    FindChild(kDebug)->SetText(DString::Tr("调试模式").Text());
    FindChild(kApply)->SetText(DString::Tr("应用").Text());
    FindChild(kIdOk)->SetText(DString::Tr("确定").Text());
    FindChild(kIdCancel)->SetText(DString::Tr("取消").Text());
    ShowStatus();
  }

  // Raw text, not looked up for translation, so the smoke test can search for "pressed 2" after
  // the switch to Chinese. One press with language 0 gives "pressed 1, language 0".
  void ShowStatus() {
    FindChild(kStatus)->SetText(DString::Raw("pressed %1, language %2").Arg(presses).Arg(g_Language.load()).Text());
  }

  void CreateLayout() override {
    auto root = std::make_unique<DVBoxLayout>(this);
    auto top = std::make_shared<DHBoxLayout>(this);
    top->SetMargin(0);
    auto list_box = std::make_unique<DVBoxLayout>(this);
    list_box->SetMargin(0);
    list_box->AddWindow(FindChild(kLanguages), 1);
    top->AddItem(std::make_shared<DGroupLayout>(this, FindChild(kGroup), std::move(list_box)), 1);
    auto form = std::make_shared<DFormLayout>(this);
    form->AddLabelFieldRow(FindChild(kNameLabel), FindChild(kName));
    form->AddLabelFieldRow(FindChild(kIpLabel), FindChild(kIp));
    form->AddCtrlInFieldColumn(kDebug);
    top->AddItem(form, 2);
    root->AddItem(top, 1);
    root->AddBatchItem(DLayoutBatchItem::Control(kStatus));
    root->SetAutoSizeById(kStatus);
    auto buttons = std::make_shared<DSimpleHBoxLayout>(this, 5);
    buttons->AddBatchItems({DLayoutBatchSpaceItem(0, 0, 1), DLayoutBatchItem::Control(kApply),
                            DLayoutBatchItem::Control(kIdOk), DLayoutBatchItem::Control(kIdCancel)});
    // These captions change length with the language, so the buttons take their size from the text
    // instead of the 10 x 10 in the template.
    for (int32_t id : {kApply, kIdOk, kIdCancel}) buttons->SetAutoSizeById(id);
    root->AddItem(buttons);
    SetRootLayout(std::move(root));
  }

  // Counts a press of Apply even when no row is chosen or the language does not switch.
  void OnCommand(int32_t id, int32_t) override {
    if (id != kApply) return;
    ++presses;
    // A negative selection means no row is chosen. Otherwise the row is added to the menu base:
    // row 1 sends kLanguageMenuBase + 1, and after the switch g_Language reads 1.
    int32_t chosen = FindChild(kLanguages)->Selection();
    if (chosen >= 0 && OnLanguageCommand(static_cast<uint32_t>(kLanguageMenuBase + chosen)) ==
                           LanguageCommandResult::kSwitched) {
      // The new texts go in first, so that the layout is fitted to their lengths and not to the
      // old ones.
      UpdateTexts();
      FitToLayout();
    }
    // Needed for the press that switches nothing; after a switch UpdateTexts has already shown the
    // new count.
    ShowStatus();
  }

  // The base class's OnOK runs only if the message box returns kIdOk. With another answer, such as
  // Escape, the dialog stays open with its state kept.
  void OnOK() override {
    if (DMessageBox(this, DString::Tr("您所修改的配置项需要重新启动服务才能生效"),
                    DString::Tr("温馨提示"), kMbOkCancel | kMbIconInfo) == kIdOk) {
      DravikDialog::OnOK();
    }
  }
};

// Writes a temporary file beside the target and renames it over the old report, so a test polling
// the path reads a complete report, old or new. The inner block closes the stream, and so flushes
// it, before the rename.
void WriteReport(const std::string& path, DDialog* dialog, int32_t cols, int32_t rows) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "size " << cols << " " << rows << "\n";
    // 0 stands for no focused control.
    out << "focus " << (dialog->Focus() != nullptr ? dialog->Focus()->Id() : 0) << "\n";
    out << "presses " << static_cast<SampleDialog*>(dialog)->presses << "\n";
    out << "language " << g_Language.load() << "\n";
    for (const auto& child : dialog->Children()) {
      // Hidden controls are left out, so a missing id in the report can mean hidden. Positions and
      // sizes are in terminal cells, the unit of the size line.
      if (!child->IsVisible()) continue;
      CellRect c = ControlCells(child.get());
      out << "control " << child->Id() << " " << c.col << " " << c.row << " " << c.cols << " "
          << c.rows << "\n";
    }
  }
  std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  // Options are read as name and value pairs, two arguments at a time; an unknown name ends the
  // program with 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--report") == 0) report = argv[i + 1];
    else if (std::strcmp(argv[i], "--config") == 0) SetUserConfigFolder(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--report FILE] [--config DIR]\n", argv[0]);
      return 2;
    }
  }
  SetAppRegistryKey("Dravik Software");
  SetAppProfileName("DravikService");
  // The folder from --config, the key and the profile name are all set by this point; keep them
  // ahead of this call.
  StartUiLanguage();
  TerminalHost host;
  if (!host.Ready()) {
    std::fprintf(stderr, "console_sample_dialog: the terminal cannot be used\n");
    return 1;
  }
  if (!report.empty()) {
    // The callback holds report by reference, which works because report is declared before host
    // and so outlives it.
    host.SetAfterDraw([&report](DDialog* d, int32_t cols, int32_t rows) { WriteReport(report, d, cols, rows); });
  }
  auto dialog = std::make_shared<SampleDialog>();
  int32_t result = dialog->DoModal();
  // Exit codes: 0 for a confirmed OK, 3 for another way of closing, 1 for an unusable terminal, 2
  // for wrong options.
  return result == kIdOk ? 0 : 3;
}

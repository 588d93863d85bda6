// DlgPathPrompt: the terminal's stand-in for the file and folder pickers. A
// small dialog with one path field; OK takes the path only when it names an
// existing file (or folder), as the pickers only offer what exists.
#pragma once

#include <cstdint>
#include <string>

#include "console/dialogs/dravik_dialog.h"

enum PathPromptId : int32_t {
  kIdcPromptLabel = 1060,
  kIdcPromptPath = 1061,
};

class DlgPathPrompt : public DravikDialog {
 public:
  enum class Kind { kFile, kFolder };
  DlgPathPrompt(std::string caption, std::string path, Kind kind);

  // The path taken by OK.
  const std::string& Path() const { return path_; }

 protected:
  void OnInitDialog() override;
  void CreateLayout() override;
  void OnOK() override;

 private:
  std::string caption_;
  std::string path_;
  Kind kind_;
};

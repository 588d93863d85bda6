// Nested modal dialogs in tests: each dialog that a test's dialog opens runs
// the next scripted step (fill its controls, press a button). A dialog with
// no step left is cancelled and counted as unexpected.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/dialogs/dialog.h"

class ScriptedDialogs : public DialogHost {
 public:
  using Step = std::function<void(DDialog&)>;

  ScriptedDialogs() { SetDialogHost(this); }
  ~ScriptedDialogs() override { SetDialogHost(nullptr); }

  void Then(Step step) { steps_.push_back(std::move(step)); }
  // A step that sets edit texts by id and presses OK.
  void ThenFillAndOk(std::vector<std::pair<int32_t, std::string>> texts) {
    Then([texts](DDialog& d) {
      for (const auto& [id, text] : texts) d.FindChild(id)->SetText(text);
      d.SendCommand(kIdOk);
    });
  }

  void RunModal(DDialog* dialog) override {
    opened_.push_back(dialog->Text());
    if (steps_.empty()) {
      ++unexpected_;
    } else {
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step(*dialog);
    }
    // A step that left the dialog open (a refused OK) ends with Cancel.
    if (!dialog->Ended()) dialog->EndDialog(kIdCancel);
  }

  const std::vector<std::string>& opened() const { return opened_; }
  int unexpected() const { return unexpected_; }
  size_t steps_left() const { return steps_.size(); }

 private:
  std::deque<Step> steps_;
  std::vector<std::string> opened_;  // captions, in order
  int unexpected_ = 0;
};

// Message boxes of the console. Who answers them is chosen by the front-end:
// the terminal asks the person at the keyboard, tests answer from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/text/dstring.h"

class DWindow;

// Button sets and icons of the platform's message boxes.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInfo = 0x40;

class MessageBoxHandler {
 public:
  virtual ~MessageBoxHandler() = default;
  // Shows the box and returns the button chosen (kIdOk, kIdCancel, kIdYes,
  // kIdNo).
  virtual int32_t Ask(DWindow* owner, const std::string& text, const std::string& caption,
                      uint32_t type) = 0;
};

// Makes handler answer every message box from now on (null: the default,
// which shows nothing and answers No, Cancel or OK: the answer that changes
// nothing). The caller keeps
// the handler alive while it is installed.
void SetMessageBoxHandler(MessageBoxHandler* handler);

// Shows a message box through the installed handler.
int32_t DMessageBox(DWindow* owner, const DString& text, const DString& caption, uint32_t type);

// The answers of a test: each box takes the next scripted answer and is
// recorded; a box with no answer left is answered kIdCancel and counted as
// unexpected.
class ScriptedMessageBoxes : public MessageBoxHandler {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    uint32_t type;
  };

  ScriptedMessageBoxes() { SetMessageBoxHandler(this); }
  ~ScriptedMessageBoxes() override { SetMessageBoxHandler(nullptr); }

  void Answer(int32_t button) { answers_.push_back(button); }
  int32_t Ask(DWindow* owner, const std::string& text, const std::string& caption,
              uint32_t type) override;

  const std::vector<Shown>& shown() const { return shown_; }
  int32_t unexpected() const { return unexpected_; }
  size_t answers_left() const { return answers_.size(); }

 private:
  std::deque<int32_t> answers_;
  std::vector<Shown> shown_;
  int32_t unexpected_ = 0;
};

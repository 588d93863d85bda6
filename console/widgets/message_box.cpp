#include "console/widgets/message_box.h"

#include "console/widgets/window.h"

namespace {

// The installed handler; set and used on the user-interface thread only.
MessageBoxHandler* g_handler = nullptr;

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler* handler) { g_handler = handler; }

int32_t DMessageBox(DWindow* owner, const DString& text, const DString& caption, uint32_t type) {
  if (g_handler != nullptr) return g_handler->Ask(owner, text.Text(), caption.Text(), type);
  // Nobody to ask: the answer that changes nothing.
  switch (type & 0xF) {
    case kMbYesNo: return kIdNo;
    case kMbOkCancel: return kIdCancel;
    default: return kIdOk;
  }
}

int32_t ScriptedMessageBoxes::Ask(DWindow*, const std::string& text, const std::string& caption,
                                  uint32_t type) {
  shown_.push_back(Shown{text, caption, type});
  if (answers_.empty()) {
    ++unexpected_;
    return kIdCancel;
  }
  int32_t answer = answers_.front();
  answers_.pop_front();
  return answer;
}

// DDialog: a dialog window of the console. Its controls come from a template,
// its messages go through one window procedure (so derived dialogs can step
// in before or after the default processing, as on the platform), and the
// keyboard works without a mouse: Tab and Shift+Tab move the focus, Enter and
// Space press the focused button, Up and Down move in a list, Escape cancels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/widgets/menu.h"
#include "console/widgets/window.h"
#include "foundation/text/dstring.h"

// Messages, with the platform's numbers.
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmSize = 0x0005;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmGetMinMaxInfo = 0x0024;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmChar = 0x0102;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kDmGetDefId = 0x0400;

constexpr int32_t kSizeRestored = 0;
constexpr int32_t kSizeMinimized = 1;

// Keys, with the platform's virtual-key numbers.
constexpr int32_t kVkBack = 0x08;
constexpr int32_t kVkTab = 0x09;
constexpr int32_t kVkReturn = 0x0D;
constexpr int32_t kVkEscape = 0x1B;
constexpr int32_t kVkSpace = 0x20;
constexpr int32_t kVkPrior = 0x21;  // Page Up
constexpr int32_t kVkNext = 0x22;   // Page Down
constexpr int32_t kVkEnd = 0x23;
constexpr int32_t kVkHome = 0x24;
constexpr int32_t kVkUp = 0x26;
constexpr int32_t kVkDown = 0x28;
constexpr int32_t kVkF2 = 0x71;
// In a WM_KEYDOWN's wparam: Shift and Ctrl were held.
constexpr int64_t kKeyShiftBit = 0x10000;
constexpr int64_t kKeyCtrlBit = 0x20000;

// The has-default marker in the high word of a DM_GETDEFID answer.
constexpr int64_t kDcHasDefId = 0x534B;

// Notification codes carried with a command.
constexpr int32_t kBnClicked = 0;
constexpr int32_t kLbnSelChange = 1;
constexpr int32_t kLbnDblClk = 2;
constexpr int32_t kEnChange = 0x300;

struct MinMaxInfo {
  DSize min_track;  // 0 in a component: no limit
  DSize max_track;
};

struct DMsg {
  DMsg() = default;
  explicit DMsg(uint32_t m, int64_t w = 0) : message(m), wparam(w) {}

  uint32_t message = 0;
  int64_t wparam = 0;  // WM_SIZE: the size type; WM_KEYDOWN: the key (shift in bit 16);
                       // WM_CHAR: the character; WM_COMMAND: the id (code in the high word)
  DSize size;                      // WM_SIZE: the new client size
  MinMaxInfo* minmax = nullptr;    // WM_GETMINMAXINFO
};

struct DControlTemplate {
  std::string class_name;
  DString text;  // a default; dialogs set their texts at initialisation
  uint32_t style = kWsVisible;
  DRect rect;
  int32_t id = 0;
};

// A control of a template with a default rectangle (the dialog's layout
// places it).
DControlTemplate TemplateControl(const char* class_name, uint32_t style, int32_t id, int32_t width = 160);

// A number field as the platform's data exchange reads it: an optional "-"
// and 1 to 18 decimal digits, nothing else. False for any other text.
bool ReadWholeNumber(const std::string& text, int64_t* value);

struct DDialogTemplate {
  DString caption;
  uint32_t style = kWsCaption;
  DSize client_size;
  std::vector<DControlTemplate> controls;
};

class DDialog : public DWindow {
 public:
  explicit DDialog(DDialogTemplate tmpl);
  ~DDialog() override;

  // Creates the controls, sizes the window from the template and sends
  // WM_INITDIALOG. False when already created.
  bool Create();
  // Runs the dialog on the installed front-end until it ends, then destroys
  // its window; the end code (-1 without a front-end).
  int32_t DoModal();
  void EndDialog(int32_t result);
  bool Ended() const { return ended_; }
  int32_t Result() const { return result_; }

  // Every message goes through here (the window procedure).
  virtual int64_t WindowProc(DMsg& msg);
  int64_t SendMessage(DMsg& msg) { return WindowProc(msg); }
  // A key or character from the front-end: pre-translation first, then the
  // window procedure. False when the key was swallowed.
  bool PostKey(int32_t key, bool shift = false, bool ctrl = false);
  void PostChar(char32_t c);
  void SendCommand(int32_t id, int32_t code = kBnClicked);
  void SendClose();
  // A command of the window's system menu (WM_SYSCOMMAND).
  void SendSysCommand(uint32_t id);
  // The popup the window's system menu carries (the main dialog's languages),
  // or null; the front-end opens it and sends the chosen id as SendSysCommand.
  virtual const DMenu* SystemMenuPopup() const { return nullptr; }

  // Any thread: queues a message for the user-interface thread, which
  // delivers it through the window procedure at its next DispatchPosted.
  void PostMessage(uint32_t message, int64_t wparam = 0);
  // The user-interface thread (the front-end's loop): delivers what was posted.
  void DispatchPosted();
  void DestroyWindow();
  // Resizes the window as the system does: the WM_GETMINMAXINFO answer
  // bounds the size, and WM_SIZE follows when the size changed.
  void SetWindowSize(int32_t cx, int32_t cy);

  // Keyboard focus: a control that takes input (not a static or a frame).
  DWindow* Focus() const;
  void SetFocus(DWindow* window);
  // The controls focus moves through, in order.
  virtual std::vector<DWindow*> TabOrder();
  static bool TakesFocus(const DWindow* window);
  void SetDefId(int32_t id) { default_id_ = id; }

  // Timers: the front-end calls FireDueTimers from its loop; each due timer
  // becomes a WM_TIMER with its id. A timer set again restarts its interval.
  void SetTimer(int32_t id, uint32_t interval_ms);
  void KillTimer(int32_t id);
  bool HasTimer(int32_t id) const { return timers_.count(id) != 0; }
  void FireDueTimers(uint64_t now_ms);

 protected:
  // The default processing of every message.
  int64_t DefWindowProc(DMsg& msg);
  // Returns true to swallow the message.
  virtual bool PreTranslateMessage(const DMsg& msg);

  virtual void OnInitDialog() {}
  // Commands other than OK and Cancel.
  virtual void OnCommand(int32_t /*id*/, int32_t /*code*/) {}
  virtual void OnOK() { EndDialog(kIdOk); }
  virtual void OnCancel() { EndDialog(kIdCancel); }
  virtual void OnSize(int32_t /*type*/, DSize /*client*/) {}
  virtual void OnDestroy() {}
  virtual void OnTimer(int32_t /*id*/) {}
  virtual void OnSysCommand(uint32_t /*id*/) {}

  const DDialogTemplate& Template() const { return template_; }
  // Sets each control's text to the translation of its source text.
  void SetTrTexts(std::initializer_list<std::pair<int32_t, const char*>> texts);

 private:
  void MoveFocus(bool backwards);
  void PressFocused(int32_t key);

  DDialogTemplate template_;
  bool created_ = false;
  bool ended_ = false;
  int32_t result_ = 0;
  int32_t default_id_ = kIdOk;
  std::weak_ptr<DWindow> focus_;
  struct Timer {
    uint32_t interval_ms;
    uint64_t due_ms;
  };
  std::map<int32_t, Timer> timers_;  // by id; used on the user-interface thread only
  std::mutex posted_lock_;           // guards posted_
  std::vector<DMsg> posted_;         // posted by any thread, delivered in order
};

// The front-end that runs modal dialogs (the terminal installs one).
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Shows dialog (already created) and runs until it has ended.
  virtual void RunModal(DDialog* dialog) = 0;
};
void SetDialogHost(DialogHost* host);
DialogHost* GetDialogHost();

/*
 * Turns everything that happens to a dialog into a DMsg and hands it to the virtual WindowProc,
 * whose default processing calls the On... handlers. Create builds the controls from the template
 * and sends the init message; DoModal adds the front-end's run and the destruction around it.
 * EndDialog only records the outcome, so the front-end has to watch for it. Focus, timers and
 * template are used without a lock, on the user-interface thread; the queue behind PostMessage has
 * one, because other threads fill it.
 */
#include "console/dialogs/dialog.h"

#include "console/widgets/edit_view.h"
#include "platform/threads/clock.h"

#include <algorithm>

namespace {

// The installed front-end; set at start on the user-interface thread.
DialogHost* g_host = nullptr;

// Drops the last UTF-8 character of text.
void PopUtf8(std::string* text) {
  // Continuation bytes (10xxxxxx) go until a byte that is not one has gone too: "a€" is 61 E2 82
  // AC, loses AC, 82 and E2, and leaves "a". An empty text stays empty.
  while (!text->empty()) {
    auto b = static_cast<unsigned char>(text->back());
    text->pop_back();
    if ((b & 0xC0) != 0x80) break;
  }
}

// The range of c picks one to four bytes. U+20AC takes the third branch and becomes E2 82 AC. A
// value of 0x110000 or more appends nothing.
void AppendUtf8(std::string* text, char32_t c) {
  if (c < 0x80) {
    *text += static_cast<char>(c);
  } else if (c < 0x800) {
    *text += static_cast<char>(0xC0 | (c >> 6));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *text += static_cast<char>(0xE0 | (c >> 12));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    *text += static_cast<char>(0xF0 | (c >> 18));
    *text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A combo box counts as a list: it takes the focus, and Up and Down change its selection.
bool IsList(const DWindow* w) {
  return w->IsClass("ListBox") || w->IsClass("SysListView32") || w->IsClass("ComboBox");
}

}  // namespace

// Only the pointer is kept, so the host has to outlive each DoModal that uses it. With null,
// DoModal returns -1.
void SetDialogHost(DialogHost* host) { g_host = host; }

// kWsVisible is added to the given style because TakesFocus passes over a control that is not
// visible.
DControlTemplate TemplateControl(const char* class_name, uint32_t style, int32_t id, int32_t width) {
  return DControlTemplate{class_name, DString::Raw(""), kWsVisible | style, DRect{0, 0, width, 16}, id};
}

// *value is written only on success, so a caller's earlier value survives a refused text. For
// "-42", start is 1, v goes 4, 42, and the result is -42.
bool ReadWholeNumber(const std::string& text, int64_t* value) {
  const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits after start and is refused like an empty text. At most 18 digits keep
  // v below 10^18, inside int64_t, so the loop cannot overflow.
  if (text.size() == start || text.size() - start > 18) return false;
  int64_t v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = start == 1 ? -v : v;
  return true;
}

void DDialog::SetTrTexts(std::initializer_list<std::pair<int32_t, const char*>> texts) {
  for (const auto& [id, text] : texts) {
    // An id without a control is passed over.
    if (DWindow* control = FindChild(id)) control->SetText(DString::Tr(text).Text());
  }
}
DialogHost* GetDialogHost() { return g_host; }

// The base class is initialised before template_, so tmpl is still whole when its caption and
// style are read and is moved from only afterwards. Without kWsChild the dialog is a window of its
// own.
DDialog::DDialog(DDialogTemplate tmpl)
    : DWindow("#32770", tmpl.caption.Text(), tmpl.style & ~kWsChild, 0), template_(std::move(tmpl)) {}

DDialog::~DDialog() = default;

bool DDialog::Create() {
  if (created_) return false;
  // Set before anything is built, so a second Create, even from an init handler, returns false and
  // adds no controls twice.
  created_ = true;
  for (const DControlTemplate& c : template_.controls) {
    auto child = DWindow::CreateChild(this, c.class_name, c.text.Text(), c.style, c.rect, c.id);
    // These two classes get a tab stop whatever style the template gave them.
    if (c.class_name == "ListBox" || c.class_name == "SysListView32") {
      child->SetStyle(child->Style() | kWsTabStop);
    }
  }
  // The template states the client size; the window has to be larger by its frame, which depends
  // on the style.
  DSize window = WindowSizeForClient(template_.client_size, Style());
  SetRect(DRect::FromSize(Rect().left, Rect().top, window.cx, window.cy));
  Show(true);
  // Sent once all the controls exist, so OnInitDialog can find them by id.
  DMsg init{kWmInitDialog};
  WindowProc(init);
  // Checked after the init message so that a focus chosen by OnInitDialog stands. A derived
  // TabOrder can also rely on its layout by now.
  if (Focus() == nullptr) {
    std::vector<DWindow*> order = TabOrder();
    if (!order.empty()) SetFocus(order.front());
  }
  return true;
}

int32_t DDialog::DoModal() {
  if (!created_) Create();
  if (g_host == nullptr) return -1;
  g_host->RunModal(this);
  // The modal run is over: the window goes, and with it what the dialog does
  // at its destruction (the main dialog keeps the run mode there).
  DestroyWindow();
  return result_;
}

// Nothing is closed here: the calling handler runs on, and the window stays until RunModal
// returns. A later call replaces the result.
void DDialog::EndDialog(int32_t result) {
  ended_ = true;
  result_ = result;
}

int64_t DDialog::WindowProc(DMsg& msg) { return DefWindowProc(msg); }

int64_t DDialog::DefWindowProc(DMsg& msg) {
  switch (msg.message) {
    case kWmInitDialog:
      OnInitDialog();
      return 1;
    case kWmCommand: {
      // Undoes the packing of SendCommand: id 1002 with code 0x300 travels as 0x030003EA and comes
      // apart as 0x3EA (1002) and 0x300.
      auto id = static_cast<int32_t>(msg.wparam & 0xFFFF);
      auto code = static_cast<int32_t>((msg.wparam >> 16) & 0xFFFF);
      // Only a click reaches OnOK or OnCancel; the same ids with another code go to OnCommand.
      if (id == kIdOk && code == kBnClicked) {
        OnOK();
      } else if (id == kIdCancel && code == kBnClicked) {
        OnCancel();
      } else {
        OnCommand(id, code);
      }
      return 0;
    }
    case kWmClose:
      OnCancel();
      return 0;
    case kWmDestroy:
      OnDestroy();
      return 0;
    case kWmTimer:
      OnTimer(static_cast<int32_t>(msg.wparam));
      return 0;
    case kWmSysCommand:
      OnSysCommand(static_cast<uint32_t>(msg.wparam));
      return 0;
    case kWmSize:
      OnSize(static_cast<int32_t>(msg.wparam), msg.size);
      return 0;
    case kDmGetDefId:
      // The marker in the high word tells "there is a default button" apart from a plain 0; the
      // low word is the id, which has to fit in 16 bits.
      return (kDcHasDefId << 16) | default_id_;
    case kWmKeyDown: {
      auto key = static_cast<int32_t>(msg.wparam & 0xFFFF);
      bool shift = (msg.wparam & kKeyShiftBit) != 0;
      // Tab and Escape are taken before the focused control is asked, so a multi-line text cannot
      // hold the focus captive.
      if (key == kVkTab) {
        MoveFocus(shift);
      } else if (key == kVkEscape) {
        SendCommand(kIdCancel);
      } else {
        PressFocused(key);
      }
      return 0;
    }
    case kWmChar: {
      DWindow* f = Focus();
      if (f == nullptr || !f->IsClass("Edit")) return 0;
      std::string text = f->Text();
      // Editing happens at the end of the text: a character is appended and backspace takes the
      // last one. Other control characters, such as Enter's 0x0D, change nothing and send no
      // notification.
      if (msg.wparam == kVkBack) {
        PopUtf8(&text);
      } else if (msg.wparam >= 0x20 && msg.wparam != 0x7F) {
        AppendUtf8(&text, static_cast<char32_t>(msg.wparam));
      } else {
        return 0;
      }
      const int32_t first_line = f->FirstLine();
      f->SetText(text);
      f->SetFirstLine(first_line);  // typing does not move the view
      // This calls OnCommand directly, so an overridden WindowProc does not see the change as a
      // kWmCommand.
      OnCommand(f->Id(), kEnChange);
      return 0;
    }
    default:
      return 0;
  }
}

bool DDialog::PreTranslateMessage(const DMsg&) { return false; }

bool DDialog::PostKey(int32_t key, bool shift, bool ctrl) {
  // The flags sit above the 16 key bits: Shift+Tab is 0x10009. Handlers therefore mask with 0xFFFF
  // before comparing keys.
  DMsg msg{kWmKeyDown, (shift ? kKeyShiftBit : 0) | (ctrl ? kKeyCtrlBit : 0) | (key & 0xFFFF)};
  if (PreTranslateMessage(msg)) return false;
  WindowProc(msg);
  return true;
}

void DDialog::PostChar(char32_t c) {
  DMsg msg{kWmChar, static_cast<int64_t>(c)};
  if (PreTranslateMessage(msg)) return;
  WindowProc(msg);
}

void DDialog::SendCommand(int32_t id, int32_t code) {
  // code is widened before the shift, and the mask keeps the id from spilling into the code's
  // half.
  DMsg msg{kWmCommand, (int64_t{code} << 16) | (id & 0xFFFF)};
  WindowProc(msg);
}

void DDialog::SendClose() {
  DMsg msg{kWmClose};
  WindowProc(msg);
}

void DDialog::SendSysCommand(uint32_t id) {
  DMsg msg{kWmSysCommand, static_cast<int64_t>(id)};
  WindowProc(msg);
}

void DDialog::PostMessage(uint32_t message, int64_t wparam) {
  std::lock_guard<std::mutex> guard(posted_lock_);
  posted_.emplace_back(message, wparam);
}

void DDialog::DispatchPosted() {
  std::vector<DMsg> due;
  {
    std::lock_guard<std::mutex> guard(posted_lock_);
    // Taking the whole queue at once means that a message posted by a handler waits for the next
    // call, so a handler that keeps posting cannot trap this loop.
    due.swap(posted_);
  }
  // Outside the lock: a handler may post again, or show a message box.
  for (DMsg& msg : due) {
    // A handler may have destroyed the window; the rest of the batch is then dropped.
    if (!IsWindow()) return;
    WindowProc(msg);
  }
}

void DDialog::DestroyWindow() {
  if (!IsWindow()) return;
  // Sent before Destroy, so OnDestroy still finds the window and its controls.
  DMsg msg{kWmDestroy};
  WindowProc(msg);
  Destroy();
}

void DDialog::SetWindowSize(int32_t cx, int32_t cy) {
  MinMaxInfo info{};
  DMsg ask{kWmGetMinMaxInfo};
  ask.minmax = &info;
  WindowProc(ask);
  // The minimum is applied before the maximum, so the maximum wins if they cross: a request of 250
  // with minimum 300 and maximum 200 ends at 200.
  if (info.min_track.cx > 0) cx = std::max(cx, info.min_track.cx);
  if (info.min_track.cy > 0) cy = std::max(cy, info.min_track.cy);
  if (info.max_track.cx > 0) cx = std::min(cx, info.max_track.cx);
  if (info.max_track.cy > 0) cy = std::min(cy, info.max_track.cy);
  cx = std::max(cx, 0);
  cy = std::max(cy, 0);
  if (Rect().Width() == cx && Rect().Height() == cy) return;
  SetRect(DRect::FromSize(Rect().left, Rect().top, cx, cy));
  DMsg size{kWmSize, kSizeRestored};
  // Handlers get the client size, whereas cx and cy are the outer window size.
  size.size = ClientRect().Size();
  WindowProc(size);
}

DWindow* DDialog::Focus() const {
  // The focus is held weakly, so a control that has gone reads as no focus instead of a dangling
  // pointer.
  std::shared_ptr<DWindow> f = focus_.lock();
  return f && f->IsWindow() ? f.get() : nullptr;
}

void DDialog::SetFocus(DWindow* window) {
  if (window == nullptr) {
    focus_.reset();
  } else {
    // The control has to be owned by a shared_ptr; otherwise weak_from_this is empty and Focus
    // gives null.
    focus_ = window->weak_from_this();
  }
}

bool DDialog::TakesFocus(const DWindow* w) {
  if (w == nullptr || !w->IsWindow() || !w->IsVisible() || !w->IsEnabled()) return false;
  // The low four bits of a button's style are its type. A group box is only a frame; kWsTabStop is
  // not consulted.
  if (w->IsClass("Button")) return (w->Style() & 0xF) != kBsGroupBox;
  return w->IsClass("Edit") || IsList(w);
}

std::vector<DWindow*> DDialog::TabOrder() {
  std::vector<DWindow*> order;
  for (const auto& child : Children()) {
    if (TakesFocus(child.get())) order.push_back(child.get());
  }
  return order;
}

void DDialog::MoveFocus(bool backwards) {
  std::vector<DWindow*> order = TabOrder();
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), Focus());
  size_t n = order.size();
  // A focus outside the order starts just beyond the end it moves from. With three controls,
  // forwards takes at = 2 and lands on (2+1)%3 = 0; backwards takes 0 and lands on (0+3-1)%3 = 2.
  // Adding n first keeps the unsigned subtraction from wrapping.
  size_t at = it == order.end() ? (backwards ? 0 : n - 1) : static_cast<size_t>(it - order.begin());
  SetFocus(order[backwards ? (at + n - 1) % n : (at + 1) % n]);
}

void DDialog::PressFocused(int32_t key) {
  DWindow* f = Focus();
  // A text of several lines scrolls under the keys that page through it, and
  // keeps Enter for itself.
  if (IsMultiLineEdit(f)) {
    static constexpr std::pair<int32_t, EditScroll> kScrollKeys[] = {
        {kVkUp, EditScroll::kLineUp},     {kVkDown, EditScroll::kLineDown}, {kVkPrior, EditScroll::kPageUp},
        {kVkNext, EditScroll::kPageDown}, {kVkHome, EditScroll::kTop},      {kVkEnd, EditScroll::kBottom}};
    for (const auto& [k, how] : kScrollKeys) {
      if (k == key) ScrollMultiLine(f, how);
    }
    return;
  }
  if (f != nullptr && IsList(f) && (key == kVkUp || key == kVkDown)) {
    int32_t count = static_cast<int32_t>(f->Items().size());
    if (count == 0) return;
    int32_t sel = f->Selection();
    // Clamped, not wrapped. With nothing selected (-1), both keys choose entry 0.
    sel = key == kVkUp ? std::max(sel - 1, 0) : std::min(sel + 1, count - 1);
    f->SetSelection(sel);
    SendCommand(f->Id(), kLbnSelChange);
    return;
  }
  if (key != kVkReturn && key != kVkSpace) return;
  if (f != nullptr && f->IsClass("Button")) {
    uint32_t type = f->Style() & 0xF;
    // The state changes before the command goes out, so the handler reads the new one.
    if (type == kBsAutoCheckBox) f->SetChecked(!f->Checked());
    if (type == kBsAutoRadioButton) f->SetChecked(true);
    SendCommand(f->Id());
    return;
  }
  // Enter away from a button presses the default one. The question goes through WindowProc so a
  // derived dialog can answer it; Space has no such fallback.
  if (key == kVkReturn) {
    DMsg ask{kDmGetDefId};
    int64_t answer = WindowProc(ask);
    if ((answer >> 16) == kDcHasDefId) SendCommand(static_cast<int32_t>(answer & 0xFFFF));
  }
}

void DDialog::SetTimer(int32_t id, uint32_t interval_ms) {
  timers_[id] = Timer{interval_ms, MonotonicMs() + interval_ms};
}

void DDialog::KillTimer(int32_t id) { timers_.erase(id); }

void DDialog::FireDueTimers(uint64_t now_ms) {
  std::vector<int32_t> due;
  for (auto& [id, timer] : timers_) {
    if (timer.due_ms > now_ms) continue;
    due.push_back(id);
    // Counted from now, so missed ticks are not made up: a 1000 ms timer due at 5000 and seen at
    // 8200 fires once and is next due at 9200. Delivery waits for the second loop because a
    // handler may change timers_, which this one is walking.
    timer.due_ms = now_ms + timer.interval_ms;
  }
  // A handler may kill or set timers; each due one is delivered once.
  for (int32_t id : due) {
    // An earlier handler in this round may have killed this timer or destroyed the window.
    if (timers_.count(id) == 0 || !IsWindow()) continue;
    DMsg msg(kWmTimer, id);
    WindowProc(msg);
  }
}

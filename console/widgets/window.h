// The console's windows: a small headless stand-in for the platform's window
// objects. A window has an id, a class name ("Button", "Static", "Edit",
// "ComboBox", "ListBox", "SysListView32", or a dialog's own), a style word
// with the platform's bits, a text and a rectangle in its parent's client
// coordinates. Parents own their children; layouts and items hold weak
// references and see a destroyed window as gone.
//
// Only the console's user-interface thread touches windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/widgets/geometry.h"

// Style bits, with the platform's values so dialog descriptions read alike.
constexpr uint32_t kWsChild = 0x40000000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsDisabled = 0x08000000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsThickFrame = 0x00040000;
constexpr uint32_t kWsTabStop = 0x00010000;
constexpr uint32_t kBsDefPushButton = 0x1;
constexpr uint32_t kBsAutoCheckBox = 0x3;
constexpr uint32_t kBsGroupBox = 0x7;
constexpr uint32_t kBsAutoRadioButton = 0x9;
constexpr uint32_t kBsMultiLine = 0x2000;
constexpr uint32_t kEsPassword = 0x0020;  // an edit that shows its text as stars
constexpr uint32_t kSsEtchedHorz = 0x10;
constexpr uint32_t kSsEtchedVert = 0x11;
constexpr uint32_t kSsTypeMask = 0x1F;

// Dialog result and command ids of the platform.
constexpr int32_t kIdOk = 1;
constexpr int32_t kIdCancel = 2;
constexpr int32_t kIdYes = 6;
constexpr int32_t kIdNo = 7;

// A column of a list view in report style: its title and its width in design
// units.
struct DListColumn {
  std::string title;
  int32_t width = 0;
};
// What separates the cells of a list view item that has columns.
constexpr char kListCellSeparator = '\t';

class DWindow : public std::enable_shared_from_this<DWindow> {
 public:
  DWindow(std::string class_name, std::string text, uint32_t style, int32_t id);
  virtual ~DWindow();
  DWindow(const DWindow&) = delete;
  DWindow& operator=(const DWindow&) = delete;

  // Makes a child of parent (which owns it from then on); rect in the
  // parent's client coordinates.
  static std::shared_ptr<DWindow> CreateChild(DWindow* parent, std::string class_name,
                                              std::string text, uint32_t style, DRect rect,
                                              int32_t id);
  // Adopts a window made elsewhere (a class with its own behaviour).
  void AddChild(const std::shared_ptr<DWindow>& child, DRect rect);

  int32_t Id() const { return id_; }
  const std::string& ClassName() const { return class_name_; }
  // True for class, compared without regard to ASCII case.
  bool IsClass(std::string_view name) const;
  uint32_t Style() const { return style_; }
  void SetStyle(uint32_t style) { style_ = style; }
  const std::string& Text() const { return text_; }
  // A new text shows from its first line.
  void SetText(std::string_view text) {
    text_ = std::string(text);
    first_line_ = 0;
  }
  // The first line a multi-line edit shows (its scroll position).
  int32_t FirstLine() const { return first_line_; }
  void SetFirstLine(int32_t line) { first_line_ = line < 0 ? 0 : line; }

  bool IsWindow() const { return !destroyed_; }
  bool IsVisible() const { return (style_ & kWsVisible) != 0; }
  void Show(bool visible);
  bool IsEnabled() const { return (style_ & kWsDisabled) == 0; }
  void Enable(bool enabled);

  // The window rectangle: in the parent's client coordinates for a child,
  // on the screen for a top-level window.
  const DRect& Rect() const { return rect_; }
  void SetRect(const DRect& rect) { rect_ = rect; }
  // The client area (0, 0, width, height) inside the frame of the style.
  DRect ClientRect() const;

  DWindow* Parent() const { return parent_; }
  const std::vector<std::shared_ptr<DWindow>>& Children() const { return children_; }
  // The first direct child with that id, or null.
  DWindow* FindChild(int32_t id) const;

  // Destroys the window and its children: gone for every weak holder, and
  // detached from its parent.
  void Destroy();

  // Repaints asked for since creation (the terminal redraws everything; tests
  // read it).
  int32_t InvalidateCount() const { return invalidated_; }
  void Invalidate() { ++invalidated_; }

  // The items of a list, list view or combo box, and the selected one (-1
  // none). A check box keeps its state in checked.
  std::vector<std::string>& Items() { return items_; }
  const std::vector<std::string>& Items() const { return items_; }
  int32_t Selection() const { return selection_; }
  void SetSelection(int32_t index);
  bool Checked() const { return checked_; }
  void SetChecked(bool checked) { checked_ = checked; }
  // The columns of a list view in report style, shown in a header above its
  // items; each item then holds its cells separated by kListCellSeparator.
  std::vector<DListColumn>& Columns() { return columns_; }
  const std::vector<DListColumn>& Columns() const { return columns_; }

 private:
  std::string class_name_;
  std::string text_;
  uint32_t style_;
  int32_t id_;
  DRect rect_;
  DWindow* parent_ = nullptr;
  std::vector<std::shared_ptr<DWindow>> children_;
  bool destroyed_ = false;
  int32_t invalidated_ = 0;
  std::vector<std::string> items_;
  std::vector<DListColumn> columns_;
  int32_t selection_ = -1;
  bool checked_ = false;
  int32_t first_line_ = 0;
};

// The window size whose client area is client for a window of that style
// (no menu).
DSize WindowSizeForClient(DSize client, uint32_t style);

// Layouts: containers of layout items that work out their own preferred size
// from their items and share a rectangle among them. A dialog builds one tree
// of them; every layout owns its items and nested layouts, and destroys the
// labels and separator lines it created when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "console/layout/layout_distribute.h"
#include "console/layout/layout_item.h"
#include "console/widgets/dv_widget.h"
#include "foundation/text/dstring.h"

// A description of one thing to add to a layout.
struct DLayoutBatchItem {
  enum Kind : int32_t { kControlId = 0, kLabelText = 1, kWindow = 2, kNestedItem = 3, kSpacer = 4 };

  static DLayoutBatchItem Control(int32_t id, int32_t stretch = 0);
  static DLayoutBatchItem Label(const DString& text, int32_t stretch = 0);
  static DLayoutBatchItem Window(DWindow* window, int32_t stretch = 0);
  static DLayoutBatchItem Item(std::shared_ptr<DLayoutItem> item, int32_t stretch = 0);
  static DLayoutBatchItem Space(int32_t width, int32_t height, int32_t stretch = 0);

  Kind kind = kControlId;
  int32_t id = 0;
  DWindow* window = nullptr;
  std::shared_ptr<DLayoutItem> item;
  DSize spacer;  // design units
  DString label;
  int32_t stretch = 0;
};

// A spacer description: 0 x 0 with stretch 1 takes up a row's spare room.
inline DLayoutBatchItem DLayoutBatchSpaceItem(int32_t width, int32_t height, int32_t stretch) {
  return DLayoutBatchItem::Space(width, height, stretch);
}

class DLayout : public DLayoutItem {
 public:
  explicit DLayout(DWindow* parent) : parent_(parent) {}
  ~DLayout() override;

  // True when every item is empty (and for no items).
  bool IsEmpty() override;
  int32_t WindowCount() override;
  void UpdateSizeHint() override;

  virtual void SetSpacing(int32_t spacing) { spacing_ = spacing; }
  void SetMargin(int32_t margin) { margin_ = margin; }
  int32_t Spacing() const { return spacing_; }
  int32_t Margin() const { return margin_; }
  // Lays the tree out into the parent window's client rectangle.
  virtual void DoLayout(DeferredMoves* moves);
  // The hint with the margins, within the layout's own limits; (0, 0) when
  // empty.
  virtual DSize TotalSizeHint();
  // The first widget item of window in this tree, depth first in item order.
  virtual DWidgetItem* FindWidgetItem(const DWindow* window);
  // The windows of the tree in layout order (group frames before their
  // content): the order keyboard focus moves in.
  virtual void CollectWindows(std::vector<DWindow*>* out);

  DWidgetItem* AddWindow(DWindow* window, int32_t stretch = 0);
  void AddItem(std::shared_ptr<DLayoutItem> item, int32_t stretch = 0);
  void AddBatchItem(const DLayoutBatchItem& batch);
  void AddBatchItems(const std::vector<DLayoutBatchItem>& list);
  // A new label child of the parent with the parent's look, owned by this
  // layout; null without a parent.
  CLabelEx* CreateLabel(const DString& text);
  // A new etched horizontal line, owned by this layout; null without a parent.
  DWindow* CreateSeparator();
  // Auto-size on for the direct widget items of the control id (buttons also
  // get a 10 x 10 padding); nested layouts are not searched.
  void SetAutoSizeById(int32_t id);

  DWindow* ParentWindow() const { return parent_; }
  const std::vector<std::shared_ptr<DLayoutItem>>& Items() const { return items_; }

 protected:
  // The window a batch item of kind 0 to 2 names, creating a label for kind 1;
  // null when it names nothing.
  DWindow* ResolveBatchWindow(const DLayoutBatchItem& batch);

  std::vector<std::shared_ptr<DLayoutItem>> items_;
  int32_t spacing_ = 5;  // design units
  int32_t margin_ = 5;   // design units
  DWindow* parent_;
  std::vector<std::shared_ptr<DWindow>> created_;  // labels and lines this layout made
};

// The preferred size of an item inside a layout: a nested layout's total
// hint, any other item's hint.
DSize PreferredSize(DLayoutItem* item);

class DBoxLayout : public DLayout {
 public:
  DBoxLayout(DWindow* parent, bool vertical) : DLayout(parent), vertical_(vertical) {}
  DSize SizeHint() override;
  void SetGeometry(const DRect& rect, DeferredMoves* moves) override;
  bool Vertical() const { return vertical_; }

 private:
  bool vertical_;
};

class DVBoxLayout : public DBoxLayout {
 public:
  explicit DVBoxLayout(DWindow* parent) : DBoxLayout(parent, true) {}
};

class DHBoxLayout : public DBoxLayout {
 public:
  explicit DHBoxLayout(DWindow* parent) : DBoxLayout(parent, false) {}
};

// A horizontal row without margin and with the spacing its creator gives.
class DSimpleHBoxLayout : public DBoxLayout {
 public:
  DSimpleHBoxLayout(DWindow* parent, int32_t spacing) : DBoxLayout(parent, false) {
    spacing_ = spacing;
    margin_ = 0;
  }
};

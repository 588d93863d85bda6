// Golden rectangles of a form, a grid and nested boxes, each at two sizes,
// with the console's fixed text metrics at 96 dpi.
#include <gtest/gtest.h>

#include "tests/console/layout/layout_fixture.h"

namespace {

struct Golden {
  DRect area;
  std::map<int32_t, DRect> want;
};

void ExpectRects(LayoutFixture& f, DLayout* layout, const std::vector<Golden>& sizes) {
  for (const Golden& g : sizes) {
    std::map<int32_t, DRect> got = f.Place(layout, g.area);
    for (const auto& [id, rect] : g.want) {
      const DRect& r = got[id];
      EXPECT_EQ(r, rect) << "control " << id << " in a " << g.area.Width() << "x"
                         << g.area.Height() << " area: got " << r.left << "," << r.top << ","
                         << r.right << "," << r.bottom;
    }
  }
}

TEST(LayoutGoldenTest, Form) {
  LayoutFixture f;
  DWindow* name = f.Make("Static", "Name", 101, 10, 10);
  DWindow* port = f.Make("Static", "Port", 102, 10, 10);
  DWindow* name_edit = f.Make("Edit", "", 201, 100, 20);
  DWindow* port_edit = f.Make("Edit", "", 202, 60, 20);
  f.Make("Button", "Remote", 301, 120, 16, kBsAutoCheckBox);
  DFormLayout form(f.parent());
  form.AddLabelFieldRow(name, name_edit);
  form.AddLabelFieldRow(port, port_edit);
  form.AddRow(DLayoutBatchItem::Control(301));
  form.UpdateSizeHint();  // the labels were made auto-size: measure them
  // Labels measure 4 cells (32) + scroll bar 16 + 6 = 54: the label column
  // stays at its 80; the field column takes the spare width.
  EXPECT_EQ(form.WidestLabel(), 54);
  // Grid widths 57 (the check box's half) + 5 + 100, widened by 80 - 54;
  // rows 20 + 20 + 16 with two spacings; margins 2 x 5.
  EXPECT_EQ(form.TotalSizeHint(), (DSize{198, 76}));
  ExpectRects(f, &form,
              {{DRect{0, 0, 300, 120},
                {{101, {5, 7, 85, 23}},
                 {201, {90, 5, 295, 25}},
                 {102, {5, 32, 85, 48}},
                 {202, {90, 30, 295, 50}},
                 {301, {5, 55, 295, 71}}}},
               {DRect{0, 0, 200, 100},
                {{101, {5, 7, 85, 23}},
                 {201, {90, 5, 195, 25}},
                 {202, {90, 30, 195, 50}},
                 {301, {5, 55, 195, 71}}}}});
}

TEST(LayoutGoldenTest, GridWithHiddenRow) {
  LayoutFixture f;
  DGridLayout grid(f.parent());
  grid.AddWindowAt(f.Make("Button", "A", 1, 60, 24), 0, 0, 1, 1);
  grid.AddWindowAt(f.Make("Button", "B", 2, 60, 24), 0, 1, 1, 2);
  DWindow* hidden = f.Make("Edit", "", 3, 80, 20);
  hidden->Show(false);
  grid.AddWindowAt(hidden, 1, 0, 2, 0);
  grid.AddWindowAt(f.Make("SysListView32", "", 5, 100, 50), 2, 0, 2, 0);
  // The hidden row takes no height; the sharing still reserves its spacing.
  EXPECT_EQ(grid.SizeHint(), (DSize{125, 79}));
  EXPECT_EQ(grid.EmptyRows(), std::set<int32_t>{1});
  ExpectRects(f, &grid,
              {{DRect{0, 0, 250, 150},
                {{1, {5, 5, 103, 29}}, {2, {108, 5, 245, 29}}, {5, {5, 34, 245, 84}}}},
               {DRect{0, 0, 150, 100},
                {{1, {5, 5, 70, 29}}, {2, {75, 5, 145, 29}}, {5, {5, 34, 145, 84}}}}});
}

TEST(LayoutGoldenTest, NestedBoxes) {
  LayoutFixture f;
  auto top = std::make_shared<DHBoxLayout>(f.parent());
  top->AddWindow(f.Make("Static", "A", 10, 40, 20), 1);
  top->AddWindow(f.Make("Edit", "", 11, 60, 20), 0);
  auto buttons = std::make_shared<DHBoxLayout>(f.parent());
  buttons->AddBatchItems({DLayoutBatchSpaceItem(0, 0, 1), DLayoutBatchItem::Control(kIdOk),
                          DLayoutBatchItem::Control(kIdCancel)});
  f.Make("Button", "OK", kIdOk, 50, 24, kBsDefPushButton);
  f.Make("Button", "Cancel", kIdCancel, 50, 24);
  // The buttons were added before they existed: nothing was added for them.
  EXPECT_EQ(buttons->Items().size(), 1u);
  buttons->AddBatchItems({DLayoutBatchItem::Control(kIdOk), DLayoutBatchItem::Control(kIdCancel)});
  DVBoxLayout root(f.parent());
  root.AddItem(top);
  root.AddWindow(f.Make("SysListView32", "", 12, 100, 40), 1);
  root.AddItem(buttons);
  EXPECT_EQ(root.TotalSizeHint(), (DSize{130, 124}));
  ExpectRects(f, &root,
              {{DRect{0, 0, 200, 150},
                {{10, {10, 10, 125, 30}},
                 {11, {130, 10, 190, 30}},
                 {12, {5, 40, 195, 106}},
                 {kIdOk, {85, 116, 135, 140}},
                 {kIdCancel, {140, 116, 190, 140}}}},
               {DRect{0, 0, 300, 200},
                {{10, {10, 10, 225, 30}},
                 {11, {230, 10, 290, 30}},
                 {12, {5, 40, 295, 156}},
                 {kIdOk, {185, 166, 235, 190}},
                 {kIdCancel, {240, 166, 290, 190}}}}});
}

}  // namespace

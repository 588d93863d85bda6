// Sharing space, scaling and how single items size and place themselves.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "console/layout/layout_distribute.h"
#include "console/widgets/text_measure.h"
#include "tests/console/layout/layout_fixture.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(LayoutSizingTest, Distribute) {
  // Length left after hints and spacing is shared by stretch. In the first row 40 - 30 leaves 10,
  // three each and the odd one to the last: 13, 13, 14. In the capped row 90 spare brings all
  // three to 40; the first is cut to 20 and its surplus 20 goes to the second, making 60. In the
  // row after that both slots end at their caps, 15 and 20, and 25 of the 60 stay unused.
  struct Case {
    const char* what;
    std::vector<LayoutSizeSlot> slots;  // minimum, maximum, hint, stretch
    int32_t length;
    int32_t spacing;
    std::vector<int32_t> want;
  } cases[] = {
      {"remainder to the last stretchable slot",
       {{10, 0xffffff, 10, 1}, {10, 0xffffff, 10, 1}, {10, 0xffffff, 10, 1}}, 40, 0, {13, 13, 14}},
      {"minimums fill the length: minimums, maximum not applied",
       {{30, 10, 30, 1}, {20, 0xffffff, 25, 0}}, 50, 5, {30, 20}},
      {"no spare room keeps the hints even past the length",
       {{5, 0xffffff, 40, 1}, {5, 0xffffff, 40, 1}}, 60, 0, {40, 40}},
      {"no stretch: hints only", {{0, 0xffffff, 10, 0}, {0, 0xffffff, 20, 0}}, 100, 0, {10, 20}},
      {"a capped slot hands its cut on once",
       {{0, 20, 10, 1}, {0, 0xffffff, 10, 1}, {0, 40, 10, 1}}, 120, 0, {20, 60, 40}},
      {"the cut is not handed on a second time",
       {{0, 15, 10, 1}, {0, 20, 10, 1}}, 60, 0, {15, 20}},
      {"negative length", {{0, 0xffffff, 10, 1}}, -50, 5, {0}},
      {"huge hints saturate", {{0, kMax, kMax, 1}, {0, kMax, kMax, 1}}, kMax, kMax, {0, 0}},
      {"huge length with stretch", {{1, kMax, 1, 1}, {1, kMax, 1, 3}}, kMax, 0,
       {536870912, 1610612735}},
      {"a negative stretch takes no share and gives none away",
       {{0, 0xffffff, 10, 2}, {0, 0xffffff, 10, -1}}, 100, 0, {90, 10}},
  };
  for (Case& c : cases) {
    LayoutDistribute(c.slots, c.length, c.spacing);
    std::vector<int32_t> got;
    for (const LayoutSizeSlot& s : c.slots) got.push_back(s.result);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(LayoutSizingTest, ScaleByDpi) {
  // The factor is a whole percentage worked out first, and fractions are cut towards zero: 120 dpi
  // is 125, so 5 gives 6.25 and then 6, and -5 gives -6. A dpi below 96 leaves the value alone.
  struct Case {
    int32_t dpi;
    int32_t value;
    int32_t want;
  } cases[] = {
      {96, 5, 5},          {72, 5, 5},         {120, 5, 6},           {120, 100, 125},
      {120, 0xffffff, 20971518}, {144, 5, 7},  {144, 10, 15},         {120, -5, -6},
      {120, kMax, kMax},   {-10, 7, 7},        {kMax, 2, 42949672},  // the percentage saturates too
  };
  for (const Case& c : cases) {
    SetScreenDpi(c.dpi);
    EXPECT_EQ(ScaleByDpi(c.value), c.want) << c.dpi << " dpi, " << c.value;
  }
  // The dpi is shared with later tests, and there is no LayoutFixture here to put it back.
  SetScreenDpi(96);
}

TEST(LayoutSizingTest, HowItemsGrow) {
  LayoutFixture f;
  // The expand flags say in which direction an item fills a larger cell. Within a class the style
  // decides: a push button keeps its height where a check box does not, and an etched line grows
  // along its length.
  struct Case {
    const char* cls;
    uint32_t style;
    bool expand_h;
    bool expand_v;
    int32_t kind;
  } cases[] = {
      {"Button", 0, true, false, kKindButton},               // push button
      {"button", kBsDefPushButton, true, false, kKindButton}, // class names ignore case
      {"Button", kBsAutoCheckBox, true, true, kKindButton},
      {"Button", kBsAutoRadioButton, true, true, kKindButton},
      {"Static", kSsEtchedHorz, true, false, kKindStatic},
      {"Static", kSsEtchedVert, false, true, kKindStatic},
      {"Static", 0x4, true, false, kKindStatic},
      {"Static", 0, true, true, kKindStatic},
      {"ComboBox", 0, true, false, kKindComboBox},
      {"SysListView32", 0, true, true, kKindListView},
      {"Edit", 0, true, true, kKindOther},
  };
  for (const Case& c : cases) {
    DWidgetItem item(f.Make(c.cls, "x", 1, 10, 10, c.style), 0);
    EXPECT_EQ(item.ExpandHorizontally(), c.expand_h) << c.cls << " " << c.style;
    EXPECT_EQ(item.ExpandVertically(), c.expand_v) << c.cls << " " << c.style;
    EXPECT_EQ(item.Kind(), c.kind) << c.cls;
  }
}

TEST(LayoutSizingTest, PlacingOneItem) {
  LayoutFixture f;
  DeferredMoves moves(4);
  // A non-expanding item is centred in a wider cell, every item vertically.
  DWidgetItem button(f.Make("Button", "OK", 1, 40, 20), 0);
  button.SetGeometry(DRect{0, 0, 101, 50}, &moves);
  DWidgetItem line(f.Make("Static", "", 5, 40, 20, kSsEtchedVert), 0);
  line.SetGeometry(DRect{0, 0, 101, 50}, &moves);
  DWidgetItem edit(f.Make("Edit", "", 2, 40, 20), 0);
  edit.SetMaximumSize(60, 30);
  edit.SetGeometry(DRect{0, 0, 100, 51}, &moves);
  moves.End();
  // The button fills the width and is centred in height: (50 - 20) / 2 = 15. The vertical line
  // fills the height and is centred across: (101 - 40) / 2 = 30. The edit grows to its 60 x 30
  // maximum, stays at the left and starts at (51 - 30) / 2 = 10.
  EXPECT_EQ(f.parent()->FindChild(1)->Rect(), (DRect{0, 15, 101, 35}));
  EXPECT_EQ(f.parent()->FindChild(5)->Rect(), (DRect{30, 0, 70, 50}));
  EXPECT_EQ(f.parent()->FindChild(2)->Rect(), (DRect{0, 10, 60, 40}));

  // A hidden control takes no room; shown again it takes room at the next pass.
  DWindow* hidden = f.Make("Edit", "", 3, 30, 30);
  DVBoxLayout box(f.parent());
  box.AddWindow(f.Make("Edit", "", 4, 30, 20));
  box.AddWindow(hidden);
  hidden->Show(false);
  // 30 x 20 and a margin of 5 on every side. Once shown, the second control adds its 30 and a
  // spacing of 5: 65 high.
  EXPECT_EQ(box.TotalSizeHint(), (DSize{40, 30}));
  hidden->Show(true);
  EXPECT_EQ(box.TotalSizeHint(), (DSize{40, 65}));
  // The control goes without a call to the box, which then has to count it like a hidden one.
  hidden->Destroy();
  EXPECT_EQ(box.TotalSizeHint(), (DSize{40, 30}));
}

TEST(LayoutSizingTest, AutoSizeStaticWrapsAtItsMinimumWidth) {
  LayoutFixture f;
  DWindow* text = f.Make("Static", "aaaa bbbb cccc", 1, 10, 10);
  DVBoxLayout box(f.parent());
  DWidgetItem* item = box.AddWindow(text);
  box.SetAutoSizeById(1);
  box.UpdateSizeHint();
  // The text is 14 cells of 8 pixels, 134 wide with the additions. At a minimum of 80, nine cells
  // (72) still fit on a line but 14 do not, so it takes two lines of 16.
  EXPECT_EQ(item->SizeHint(), (DSize{14 * 8 + 16 + 6, 16}));
  item->SetMinimumSize(80, 0);  // two words a line
  box.UpdateSizeHint();
  EXPECT_EQ(item->SizeHint(), (DSize{9 * 8 + 16 + 6, 32}));
  // A label of the layout: its text's extent plus 6 x 6, at least 16 high.
  CLabelEx* label = box.CreateLabel(DString::Raw("中文ab"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->SizeHint(), (DSize{6 * 8 + 6, 22}));
  // A new text (a language switch) is measured again.
  label->SetText("Language");
  EXPECT_EQ(label->SizeHint(), (DSize{8 * 8 + 6, 22}));
  label->SetMaximumSize(40, 100);
  EXPECT_EQ(label->SizeHint(), (DSize{40, 22}));
}

TEST(LayoutSizingTest, LayoutHints) {
  LayoutFixture f;
  DVBoxLayout empty(f.parent());
  EXPECT_EQ(empty.TotalSizeHint(), (DSize{0, 0}));
  EXPECT_TRUE(empty.IsEmpty());

  DVBoxLayout box(f.parent());
  box.AddWindow(f.Make("Edit", "", 1, 50, 20));
  box.AddWindow(f.Make("Edit", "", 2, 50, 30));
  EXPECT_EQ(box.SizeHint(), (DSize{50, 55}));
  EXPECT_EQ(box.TotalSizeHint(), (DSize{60, 65}));

  DWindow* frame = f.Make("Button", "Group", 9, 10, 10, kBsGroupBox);
  auto inner = std::make_unique<DVBoxLayout>(f.parent());
  inner->AddWindow(f.Make("Edit", "", 3, 70, 40));
  DGroupLayout group(f.parent(), frame, std::move(inner));
  EXPECT_EQ(group.Stretch(), 1);
  EXPECT_EQ(group.SizeHint(), (DSize{90, 70}));
  // The frame takes the whole rectangle; the content sits inside its margins
  // and below its title.
  std::map<int32_t, DRect> placed = f.Place(&group, DRect{0, 0, 200, 100});
  EXPECT_EQ(placed[9], (DRect{0, 0, 200, 100}));
  EXPECT_EQ(placed[3], (DRect{15, 25, 185, 65}));  // no stretch: its own height
  // A group without content counts as empty although it has a frame.
  DGroupLayout no_inner(f.parent(), frame, nullptr);
  EXPECT_TRUE(no_inner.IsEmpty());
  EXPECT_EQ(no_inner.WindowCount(), 0);

  // Huge sizes end at the int32 limit instead of wrapping round.
  DVBoxLayout huge(f.parent());
  huge.AddWindow(f.Make("Edit", "", 5, kMax, kMax));
  huge.AddWindow(f.Make("Edit", "", 6, kMax, kMax));
  // Two heights at the int32 limit cannot be added in int32; the sum stops at the scaled unbounded
  // size.
  EXPECT_EQ(huge.TotalSizeHint(), (DSize{ScaleByDpi(kUnboundedSize), ScaleByDpi(kUnboundedSize)}));
  DeferredMoves moves(2);
  // No rectangle is checked: the area is 5 pixels wide while the margins alone need 10, so the
  // call has to cope with coordinates that would pass the int32 limit.
  huge.SetGeometry(DRect{kMax - 5, kMax - 5, kMax, kMax}, &moves);
  moves.End();
}

TEST(LayoutSizingTest, FormColumns) {
  LayoutFixture f;
  DFormLayout form(f.parent());
  DWindow* wide = f.Make("Static", "a long label text", 1, 10, 10);
  form.AddLabelFieldRow(wide, f.Make("Edit", "", 2, 20, 20));
  form.AddRow(DLayoutBatchItem::Control(3));  // no such control: nothing added
  EXPECT_EQ(form.Items().size(), 2u);
  form.UpdateSizeHint();
  // A label wider than 80 widens the label column; the field column is at
  // least 50 pixels.
  std::map<int32_t, DRect> got = f.Place(&form, DRect{0, 0, 500, 100});
  // 17 characters give 136 + 22 = 158, above the column's 80, so the field starts at 168.
  int32_t label_width = 17 * 8 + 16 + 6;
  EXPECT_EQ(got[1].Width(), label_width);
  EXPECT_EQ(got[2].left, 5 + label_width + 5);
  // The 10 pixel area is narrower than the label, yet the field keeps its 50 and runs past the
  // edge.
  got = f.Place(&form, DRect{0, 0, 10, 100});
  EXPECT_EQ(got[2].Width(), 50);
}

}  // namespace

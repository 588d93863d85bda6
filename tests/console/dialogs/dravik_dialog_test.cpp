/*
 * Checks how a dialog sizes its window to a layout, moves the focus, ends with a result and
 * destroys itself. Open builds a SampleDialog and calls Create, which has the layout built and
 * fitted before it returns; the tests then send keys, messages or sizes and read back rectangles,
 * focus and Result. A question raised on the way is answered by the ScriptedMessageBoxes object
 * alive at that moment, so its scope decides the outcome.
 */
#include "console/dialogs/dravik_dialog.h"

#include <gtest/gtest.h>

#include "console/layout/layouts.h"
#include "console/widgets/message_box.h"
#include "console/widgets/screen_metrics.h"

namespace {

constexpr int32_t kNameEdit = 100;
constexpr int32_t kNameLabel = 101;

// The controls all start at the origin and overlap. Only a layout spreads them out, so a dialog
// without one keeps exactly these rectangles.
DDialogTemplate SampleTemplate(uint32_t style) {
  DDialogTemplate t;
  t.caption = DString::Raw("Sample");
  t.style = style;
  t.client_size = DSize{40, 30};  // smaller than the layout
  t.controls = {
      {"Static", DString::Raw("Name"), kWsVisible, DRect{0, 0, 10, 10}, kNameLabel},
      {"Edit", DString::Raw(""), kWsVisible, DRect{0, 0, 100, 20}, kNameEdit},
      {"Button", DString::Raw("OK"), kWsVisible | kBsDefPushButton, DRect{0, 0, 50, 24}, kIdOk},
      {"Button", DString::Raw("Cancel"), kWsVisible, DRect{0, 0, 50, 24}, kIdCancel},
  };
  return t;
}

// A form with the name row above a row of buttons (Cancel first, so the
// focus order differs from the creation order).
class SampleDialog : public DravikDialog {
 public:
  explicit SampleDialog(uint32_t style, bool with_layout = true)
      : DravikDialog(SampleTemplate(style)), with_layout_(with_layout) {}

  int32_t layout_done = 0;
  bool ask_before_ok = false;

 protected:
  // Runs from Create, when the child windows that FindChild looks up already exist. Returning
  // early leaves the dialog without a root layout; otherwise the dialog takes over ownership of
  // root.
  void CreateLayout() override {
    if (!with_layout_) return;
    auto root = std::make_unique<DVBoxLayout>(this);
    auto form = std::make_shared<DFormLayout>(this);
    form->AddLabelFieldRow(FindChild(kNameLabel), FindChild(kNameEdit));
    root->AddItem(form, 1);
    auto buttons = std::make_shared<DSimpleHBoxLayout>(this, 5);
    // The leading space item takes the spare width, which keeps both buttons at the right edge as
    // the window grows.
    buttons->AddBatchItems({DLayoutBatchSpaceItem(0, 0, 1), DLayoutBatchItem::Control(kIdCancel),
                            DLayoutBatchItem::Control(kIdOk)});
    root->AddItem(buttons);
    SetRootLayout(std::move(root));
  }
  void OnLayoutDone() override { ++layout_done; }
  // Not calling the base version is what keeps the dialog open, so every answer except Yes cancels
  // the OK.
  void OnOK() override {
    if (ask_before_ok &&
        DMessageBox(this, DString::Tr("您确定要删除服务吗？"), DString::Tr("温馨提示"),
                    kMbYesNo | kMbIconQuestion) != kIdYes) {
      return;
    }
    DravikDialog::OnOK();
  }

 private:
  bool with_layout_;
};

template <typename... Args>
std::shared_ptr<SampleDialog> Open(Args... args) {
  auto d = std::make_shared<SampleDialog>(args...);
  d->Create();
  return d;
}

class DravikDialogTest : public ::testing::Test {
 protected:
  // The tests compare pixel distances such as 5 and 10, so each one starts from the same DPI.
  void SetUp() override { SetScreenDpi(96); }
};

TEST_F(DravikDialogTest, WithoutRootItIsAPlainDialog) {
  auto d = Open(kWsCaption | kWsThickFrame, false);
  EXPECT_TRUE(d->LaidOut());
  EXPECT_EQ(d->MinTrackSize(), (DSize{0, 0}));
  DRect edit = d->FindChild(kNameEdit)->Rect();
  d->SetWindowSize(500, 400);
  EXPECT_EQ(d->FindChild(kNameEdit)->Rect(), edit);
  d->SetWindowSize(10, 10);  // no minimum either
  EXPECT_EQ(d->Rect().Width(), 10);
}

TEST_F(DravikDialogTest, ResizableDialogKeepsItsMinimum) {
  auto d = Open(kWsCaption | kWsThickFrame);
  EXPECT_EQ(d->layout_done, 1);
  DSize hint = d->RootLayout()->TotalSizeHint();
  // The hint measures the client area; the window minimum adds the frame that the style brings.
  DSize min = WindowSizeForClient(hint, d->Style());
  EXPECT_EQ(d->MinTrackSize(), min);
  // Opened smaller than the layout, it was enlarged at the first fit.
  EXPECT_EQ(d->Rect().Size(), min);
  d->SetWindowSize(min.cx - 30, min.cy - 30);
  EXPECT_EQ(d->Rect().Size(), min);
  // Larger: the controls follow the client area.
  d->SetWindowSize(min.cx + 100, min.cy + 50);
  DRect client = d->ClientRect();
  for (const auto& child : d->Children()) {
    EXPECT_TRUE(client.Contains(child->Rect())) << child->Id();
  }
  EXPECT_EQ(d->FindChild(kIdOk)->Rect().right, client.right - 5);
  EXPECT_EQ(d->FindChild(kNameEdit)->Rect().right, client.right - 10);
}

TEST_F(DravikDialogTest, MinimisingDoesNotLayOut) {
  auto d = Open(kWsCaption | kWsThickFrame);
  DWindow* ok = d->FindChild(kIdOk);
  DRect placed = ok->Rect();
  // The 1 by 1 rectangle is a marker: any layout pass would overwrite it, so finding it intact
  // proves that minimising skipped the layout.
  ok->SetRect(DRect{0, 0, 1, 1});
  DMsg minimised(kWmSize, kSizeMinimized);
  d->SendMessage(minimised);
  EXPECT_EQ(ok->Rect(), (DRect{0, 0, 1, 1}));
  DMsg restored(kWmSize, kSizeRestored);
  d->SendMessage(restored);
  EXPECT_EQ(ok->Rect(), placed);
}

TEST_F(DravikDialogTest, FixedDialogResizesOnlyWhenTheHintChanges) {
  auto d = Open(kWsCaption);
  DSize fitted = d->Rect().Size();
  EXPECT_EQ(fitted, WindowSizeForClient(d->RootLayout()->TotalSizeHint(), d->Style()));
  d->SetRect(DRect{0, 0, 999, 999});
  d->FitToLayout();  // same hint: the window keeps its size
  EXPECT_EQ(d->Rect().Size(), (DSize{999, 999}));
  // The new text changes the hint, so the window is sized from the layout again: wider than the
  // first fit, yet well below the 999 set by hand.
  d->FindChild(kNameLabel)->SetText("A much longer name label");
  d->FitToLayout();
  EXPECT_GT(d->Rect().Width(), fitted.cx);
  EXPECT_LT(d->Rect().Width(), 999);
}

TEST_F(DravikDialogTest, KeyboardAndCommands) {
  auto d = Open(kWsCaption | kWsThickFrame);
  // Focus starts on the first control of the layout and moves in layout order.
  EXPECT_EQ(d->Focus(), d->FindChild(kNameEdit));
  // Backspace removes a whole character, not a byte: the second one takes three bytes in UTF-8,
  // and "a" alone remains.
  d->PostChar(U'a');
  d->PostChar(U'中');
  d->PostChar(kVkBack);
  EXPECT_EQ(d->FindChild(kNameEdit)->Text(), "a");
  d->PostKey(kVkTab);
  EXPECT_EQ(d->Focus(), d->FindChild(kIdCancel));
  d->PostKey(kVkTab);
  EXPECT_EQ(d->Focus(), d->FindChild(kIdOk));
  d->PostKey(kVkTab);
  EXPECT_EQ(d->Focus(), d->FindChild(kNameEdit));
  d->PostKey(kVkTab, true);
  EXPECT_EQ(d->Focus(), d->FindChild(kIdOk));
  d->PostKey(kVkSpace);
  EXPECT_TRUE(d->Ended());
  EXPECT_EQ(d->Result(), kIdOk);

  auto e = Open(kWsCaption);
  e->PostKey(kVkEscape);
  EXPECT_EQ(e->Result(), kIdCancel);
  auto g = Open(kWsCaption);
  g->PostKey(kVkReturn);  // on the edit: the default button
  EXPECT_EQ(g->Result(), kIdOk);
}

// Blocking Enter still lets it press an existing default button. With that button destroyed, the
// key is reported as unhandled and the dialog stays open.
TEST_F(DravikDialogTest, BlockEnterNeedsAnExistingDefaultButton) {
  auto d = Open(kWsCaption);
  d->SetBlockEnter(true);
  d->FindChild(kIdOk)->Destroy();
  EXPECT_FALSE(d->PostKey(kVkReturn));
  EXPECT_FALSE(d->Ended());
  auto e = Open(kWsCaption);
  e->SetBlockEnter(true);
  EXPECT_TRUE(e->PostKey(kVkReturn));
  EXPECT_EQ(e->Result(), kIdOk);
}

TEST_F(DravikDialogTest, MessageBoxesAnsweredByScript) {
  ScriptedMessageBoxes boxes;
  // Answers are used up in the order given: the first OK command gets No, the second Yes.
  boxes.Answer(kIdNo);
  boxes.Answer(kIdYes);
  auto d = Open(kWsCaption);
  d->ask_before_ok = true;
  d->SendCommand(kIdOk);
  EXPECT_FALSE(d->Ended());  // "No" keeps the dialog open
  d->SendCommand(kIdOk);
  EXPECT_EQ(d->Result(), kIdOk);
  ASSERT_EQ(boxes.shown().size(), 2u);
  EXPECT_EQ(boxes.shown()[0].text, "您确定要删除服务吗？");
  EXPECT_EQ(boxes.shown()[0].caption, "温馨提示");
  EXPECT_EQ(boxes.unexpected(), 0);
}

TEST_F(DravikDialogTest, UnansweredQuestionsChangeNothing) {
  {
    ScriptedMessageBoxes boxes;  // no answers scripted
    auto d = Open(kWsCaption);
    d->ask_before_ok = true;
    d->SendCommand(kIdOk);
    EXPECT_FALSE(d->Ended());
    EXPECT_EQ(boxes.unexpected(), 1);
  }
  // Without any front-end, a question is answered No.
  auto d = Open(kWsCaption);
  d->ask_before_ok = true;
  d->SendCommand(kIdOk);
  EXPECT_FALSE(d->Ended());
  // With no one to ask, the box returns the declining button, and OK only where it is the sole
  // choice.
  EXPECT_EQ(DMessageBox(nullptr, DString::Raw("x"), DString::Raw("y"), kMbOkCancel), kIdCancel);
  EXPECT_EQ(DMessageBox(nullptr, DString::Raw("x"), DString::Raw("y"), kMbOk), kIdOk);
}

class Listener : public DialogCloseListener {
 public:
  int closes = 0;
  int destroys = 0;
  void OnClose(const DMsg&) override { ++closes; }
  void OnDestroy() override { ++destroys; }
};

TEST_F(DravikDialogTest, ModelessDialogDestroysItself) {
  // Declared before the dialog, which holds a plain pointer to it, so it outlives every callback.
  Listener listener;
  std::weak_ptr<SampleDialog> watch;
  {
    auto d = Open(kWsCaption);
    d->SetModeless(true);
    d->SetCloseListener(&listener);
    d->SetDeleteOnDestroy(true);
    watch = d;
  }
  // The local pointer is gone, so this lock succeeds only because the dialog keeps itself alive
  // until its window is destroyed. The new reference allows the checks after closing, and dropping
  // it must free the object.
  auto d = watch.lock();
  ASSERT_TRUE(d);
  d->SendClose();  // close, then cancel: a modeless dialog destroys its window
  EXPECT_EQ(listener.closes, 1);
  EXPECT_EQ(listener.destroys, 1);
  EXPECT_FALSE(d->IsWindow());
  EXPECT_FALSE(d->Ended());
  d.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace

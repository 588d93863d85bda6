/*
 * Ties a layout tree to the dialog's messages. After the default processing of the init message,
 * the tree is built over the existing controls and the window is fitted to it; size messages lay
 * it out again, and the minimum-size question is answered from the last fit. Until the tree
 * exists, FitToLayout and ApplyLayout do nothing. A modeless dialog differs in its ending: OK and
 * Cancel destroy the window instead of recording a result.
 */
#include "console/dialogs/dravik_dialog.h"

#include <algorithm>

#include "console/layout/layouts.h"
#include "console/widgets/deferred_moves.h"

std::shared_ptr<DLayout> MakeOkCancelRow(DWindow* dialog) {
  auto buttons = std::make_shared<DSimpleHBoxLayout>(dialog, 10);
  // Equal spaces on both sides keep the buttons in the middle.
  buttons->AddBatchItems({DLayoutBatchSpaceItem(0, 0, 1), DLayoutBatchItem::Control(kIdOk),
                          DLayoutBatchItem::Control(kIdCancel), DLayoutBatchSpaceItem(0, 0, 1)});
  buttons->SetAutoSizeById(kIdOk);
  buttons->SetAutoSizeById(kIdCancel);
  return buttons;
}

std::unique_ptr<DLayout> MakeOneFieldLayout(DWindow* dialog, int32_t label_id, int32_t field_id) {
  auto root = std::make_unique<DVBoxLayout>(dialog);
  root->SetMargin(5);
  root->SetSpacing(5);
  auto form = std::make_shared<DFormLayout>(dialog);
  // Both controls are looked up at once, so this has to be called after they were created, as from
  // CreateLayout.
  form->AddLabelFieldRow(dialog->FindChild(label_id), dialog->FindChild(field_id));
  root->AddItem(form, 1);
  root->AddItem(MakeOkCancelRow(dialog));
  return root;
}

DravikDialog::~DravikDialog() = default;

void DravikDialog::SetDeleteOnDestroy(bool on) {
  if (on) {
    // The dialog holds a reference to itself, so a shared_ptr must already own it, or
    // shared_from_this throws. WindowProc lets go at kWmDestroy, and only when the dialog is
    // modeless.
    self_ = std::static_pointer_cast<DravikDialog>(shared_from_this());
  } else {
    self_.reset();
  }
}

int64_t DravikDialog::WindowProc(DMsg& msg) {
  if (msg.message == kWmDestroy) {
    // OnDestroy of the dialog runs first, then the listener's.
    int64_t result = DefWindowProc(msg);
    if (modeless_) {
      if (listener_ != nullptr) listener_->OnDestroy();
      // The last reference may be ours: let go only after everything above.
      std::shared_ptr<DravikDialog> keep = std::move(self_);
    }
    return result;
  }
  // The listener hears of the close before OnCancel acts on it. Escape reaches OnCancel as a
  // command and does not pass here.
  if (msg.message == kWmClose && listener_ != nullptr) listener_->OnClose(msg);
  // OnInitDialog runs in here, so the texts are set before the layout measures them.
  int64_t result = DefWindowProc(msg);
  switch (msg.message) {
    case kWmInitDialog:
      OnBeforeLayout();
      CreateLayout();
      // Has to be known before FitToLayout, which chooses its way of fitting by it.
      resizable_ = (Style() & (kWsThickFrame | kWsChild)) != 0;
      laid_out_ = true;
      FitToLayout();
      OnLayoutDone();
      break;
    case kWmSize:
      if (msg.wparam != kSizeMinimized && laid_out_ && root_) {
        ApplyLayout();
        Invalidate();
      }
      break;
    case kWmGetMinMaxInfo:
      if (resizable_ && laid_out_ && msg.minmax != nullptr) {
        // Each direction is decided alone: a fixed minimum of 500 x 0 over a layout minimum of 392
        // x 240 gives 500 x 240.
        int32_t cx = fixed_minimum_.cx > 0 ? fixed_minimum_.cx : min_track_.cx;
        int32_t cy = fixed_minimum_.cy > 0 ? fixed_minimum_.cy : min_track_.cy;
        if (cx > 0) msg.minmax->min_track.cx = cx;
        if (cy > 0) msg.minmax->min_track.cy = cy;
        if (max_track_.cx > 0) msg.minmax->max_track.cx = max_track_.cx;
        if (max_track_.cy > 0) msg.minmax->max_track.cy = max_track_.cy;
      }
      break;
    default:
      break;
  }
  return result;
}

void DravikDialog::FitToLayout() {
  if (!laid_out_ || !root_) return;
  root_->UpdateSizeHint();
  DSize hint = root_->TotalSizeHint();
  min_track_ = WindowSizeForClient(hint, Style());
  if ((Style() & (kWsThickFrame | kWsChild)) != 0) {
    if (resizable_ && (Rect().Width() <= min_track_.cx || Rect().Height() <= min_track_.cy)) {
      // Resizing to the current size: the minimum track answer enlarges it.
      SetWindowSize(Rect().Width(), Rect().Height());
    }
  } else {
    DSize again = root_->TotalSizeHint();
    // A fixed-size window is resized only when the layout's wish differs from the last fit, and it
    // may shrink as well as grow.
    if (!(again == last_fitted_)) {
      DSize window = WindowSizeForClient(again, Style());
      SetRect(DRect::FromSize(Rect().left, Rect().top, window.cx, window.cy));
      ApplyLayout();
      last_fitted_ = again;
      return;
    }
  }
  // Still needed after SetWindowSize, which sends no size message when the size stays the same;
  // changed texts can move controls inside an unchanged window.
  ApplyLayout();
}

void DravikDialog::ApplyLayout() {
  if (!root_) return;
  DeferredMoves moves(root_->WindowCount());
  root_->DoLayout(&moves);
  moves.End();
}

std::vector<DWindow*> DravikDialog::TabOrder() {
  if (!root_) return DDialog::TabOrder();
  std::vector<DWindow*> laid;
  root_->CollectWindows(&laid);
  std::vector<DWindow*> order;
  for (DWindow* w : laid) {
    // A control that the tree lists twice is kept once, or MoveFocus, which finds the first match,
    // would circle back to it.
    if (TakesFocus(w) && std::find(order.begin(), order.end(), w) == order.end()) order.push_back(w);
  }
  // Controls outside the layout follow in their creation order.
  for (DWindow* w : DDialog::TabOrder()) {
    if (std::find(order.begin(), order.end(), w) == order.end()) order.push_back(w);
  }
  return order;
}

bool DravikDialog::PreTranslateMessage(const DMsg& msg) {
  if (block_enter_ && msg.message == kWmKeyDown && (msg.wparam & 0xFFFF) == kVkReturn) {
    // Enter goes on only to a default button that exists.
    DMsg ask{kDmGetDefId};
    // Asked through WindowProc, so an answer from a derived dialog counts. Returning true swallows
    // the key before PressFocused sees it.
    int64_t answer = WindowProc(ask);
    if ((answer >> 16) != kDcHasDefId) return true;
    if ((answer & 0xFFFF) == kIdOk && FindChild(kIdOk) == nullptr) return true;
  }
  return DDialog::PreTranslateMessage(msg);
}

void DravikDialog::OnOK() {
  // No EndDialog here: a modeless dialog has no modal run waiting for a result, so Ended stays
  // false.
  if (modeless_) {
    DestroyWindow();
  } else {
    DDialog::OnOK();
  }
}

void DravikDialog::OnCancel() {
  if (modeless_) {
    DestroyWindow();
  } else {
    DDialog::OnCancel();
  }
}

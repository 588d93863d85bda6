// DravikDialog: the base of the console dialogs laid out by the layout
// engine. It builds the layout tree once the controls exist, gives the window
// the size the layout asks for, keeps the layout filling the client area when
// the window is resized, and stops the window from getting smaller than the
// layout.
#pragma once

#include <cstdint>
#include <memory>

#include "console/dialogs/dialog.h"
#include "console/layout/layout.h"

// Told when a modeless dialog is closed and destroyed.
class DialogCloseListener {
 public:
  virtual ~DialogCloseListener() = default;
  virtual void OnClose(const DMsg& msg) = 0;
  virtual void OnDestroy() = 0;
};

// The OK and Cancel buttons of a dialog in a centred row.
std::shared_ptr<DLayout> MakeOkCancelRow(DWindow* dialog);
// A dialog of one labelled field above its OK and Cancel buttons.
std::unique_ptr<DLayout> MakeOneFieldLayout(DWindow* dialog, int32_t label_id, int32_t field_id);

class DravikDialog : public DDialog {
 public:
  explicit DravikDialog(DDialogTemplate tmpl) : DDialog(std::move(tmpl)) {}
  ~DravikDialog() override;

  // Brings the window to the layout's size and lays it out; derived dialogs
  // call it again after changing texts.
  void FitToLayout();
  // Places every control once, without changing the window size.
  void ApplyLayout();

  int64_t WindowProc(DMsg& msg) override;
  std::vector<DWindow*> TabOrder() override;

  // Options for modeless use; the console's own dialogs keep the defaults.
  void SetModeless(bool on) { modeless_ = on; }
  void SetBlockEnter(bool on) { block_enter_ = on; }
  void SetCloseListener(DialogCloseListener* listener) { listener_ = listener; }
  void SetMaxTrackSize(int32_t cx, int32_t cy) { max_track_ = DSize{cx, cy}; }
  void SetFixedMinimum(int32_t cx, int32_t cy) { fixed_minimum_ = DSize{cx, cy}; }
  // A modeless dialog that keeps itself alive until its window is destroyed.
  void SetDeleteOnDestroy(bool on);

  DLayout* RootLayout() const { return root_.get(); }
  DSize MinTrackSize() const { return min_track_; }
  bool LaidOut() const { return laid_out_; }
  bool Resizable() const { return resizable_; }

 protected:
  virtual void CreateLayout() {}
  virtual void OnLayoutDone() {}
  virtual void OnBeforeLayout() {}
  void SetRootLayout(std::unique_ptr<DLayout> root) { root_ = std::move(root); }

  bool PreTranslateMessage(const DMsg& msg) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  std::unique_ptr<DLayout> root_;
  DSize last_fitted_;  // the root's total hint at the last fit of a fixed-size dialog
  bool laid_out_ = false;
  bool resizable_ = false;
  DSize min_track_;
  DSize max_track_;
  DSize fixed_minimum_;
  bool modeless_ = false;
  DialogCloseListener* listener_ = nullptr;
  bool block_enter_ = false;
  std::shared_ptr<DravikDialog> self_;  // set while a delete-on-destroy dialog lives
};

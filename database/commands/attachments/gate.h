// The attachment commands and the changes that move the whole attachment
// store (the layout conversion, a change of layout by 313) take turns: a
// move waits until the commands already at work have finished, and while a
// conversion is requested or running the commands are refused, so none of
// them ever reads or writes a store that is half moved.
#pragma once

// A command's use of the store for its lifetime. ok() is false while a
// conversion is requested or running: the command is then refused. While a
// move holds the store without a conversion (313), the use waits for it.
class AttaStoreUse {
 public:
  AttaStoreUse();
  ~AttaStoreUse();
  AttaStoreUse(const AttaStoreUse&) = delete;
  AttaStoreUse& operator=(const AttaStoreUse&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Holds the whole store for its lifetime: waits for the commands at work,
// and keeps new ones out (they wait, or are refused while a conversion is
// requested or running).
class AttaStoreHold {
 public:
  AttaStoreHold();
  ~AttaStoreHold();
  AttaStoreHold(const AttaStoreHold&) = delete;
  AttaStoreHold& operator=(const AttaStoreHold&) = delete;
};

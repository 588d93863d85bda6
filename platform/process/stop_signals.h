// SIGTERM and SIGINT as a stop request, and SIGHUP as a request to reread the
// settings, read on an ordinary thread (signalfd), so no work is ever done
// inside a signal handler and SIGHUP never ends the process.
#pragma once

class StopSignals {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, which every thread it
  // starts afterwards inherits: make this before starting any thread.
  StopSignals();
  // Closes the descriptors and restores the previous signal mask.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool ok() const { return signal_fd_ >= 0 && wake_fd_ >= 0; }
  // Waits for one of the signals (gives its number) or a Wake() (gives 0); -1 on
  // an error of the wait.
  int Wait();
  // Ends a Wait() on another thread; a wake before the wait is kept.
  void Wake();

 private:
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  bool restore_mask_ = false;
  unsigned char old_mask_[128] = {};  // the caller's sigset_t
};

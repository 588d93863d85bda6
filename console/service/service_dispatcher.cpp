/*
 * Runs the service body on a thread of its own while the calling thread waits for signals and
 * passes them on as control codes, until the body has ended.
 */
#include "console/service/service_dispatcher.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include "console/service/nt_service.h"
#include "foundation/sys/debug_log.h"
#include "platform/process/stop_signals.h"
#include "platform/threads/thread.h"

bool StartServiceCtrlDispatcher(StopSignals& signals) {
  if (!signals.ok()) return false;
  std::atomic<bool> ended{false};
  std::thread service_main = StartThread("ServiceMain", [&] {
    CNTService::ServiceMain();
    ended = true;
    // ended is set before the wake, so the loop finds it true when Wait returns; without the wake
    // it could stay blocked until another signal came.
    signals.Wake();
  });
  // Control codes arrive on this thread, as they do from the real dispatcher.
  while (!ended) {
    int signal_number = signals.Wait();
    if (signal_number == SIGHUP) {
      PrintLog(1, "Service settings reread requested, signal %d", signal_number);
      CNTService::ServiceCtrlHandler(kControlParamChange);
    } else if (signal_number > 0) {
      PrintLog(1, "Service stop requested, signal %d", signal_number);
      CNTService::ServiceCtrlHandler(kControlStop);
    } else if (signal_number < 0) {
      // A failing Wait may return at once, so the pause keeps the loop from spinning.
      SleepMs(100);
    }
  }
  service_main.join();
  return true;
}

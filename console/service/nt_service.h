// CNTService: the service wrapper. The service's identity, its installation,
// start, stop, query and removal through the service control manager's
// stand-in (platform/service/service_control.h), the service entry point with its
// control handler and status reports, the run loop of the service process,
// and WorkerThread, which brings the whole server up, keeps it alive, applies
// the console's live changes and takes it down again.
//
// Flags (written by one thread, polled by another):
//   m_iStopFlag  0 run, 1 stop requested, -1 the start failed
//   m_iRunning   1 from just before the server start until it has stopped
// m_hStartEvent is the start hand-shake: the starting thread takes it, starts
// the worker and waits on it again; the worker signals it exactly once per
// start, on success or failure; the starting thread then signals it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "console/service/service_hooks.h"
#include "platform/threads/event.h"
#include "platform/service/service_control.h"

class DsCommu;

inline constexpr int32_t kServiceVersion = 405;
inline constexpr char kServiceName[] = "DravikService";
inline constexpr char kServiceDisplayName[] = "DravikService";
inline constexpr char kServiceDescription[] = "DravikMap Enterprise Server";
inline constexpr char kDefaultInstallDir[] = "/opt/Dravik/DravikService";

// Service states and controls, with the values of the service control manager.
enum ServiceStatusState : int32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
enum ServiceControlCode : int32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlParamChange = 6,
};
inline constexpr int32_t kAcceptStop = 1;

struct ServiceStatusReport {
  int32_t current_state = kServiceStopped;
  int32_t controls_accepted = 0;
  int32_t exit_code = 0;
  int32_t checkpoint = 0;
  int32_t wait_hint_ms = 0;
};

class CNTService {
 public:
  CNTService();
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  virtual void OnContinue() {}
  virtual void OnPause() {}
  // Asks the worker to reread the settings a running server takes.
  virtual void OnParamChange() { m_iRereadFlag = 1; }
  // Stop flag 1, then a 100 ms pause for the worker to see it.
  virtual void OnStop();
  // Called after Run returns.
  virtual void OnRunEnd() {}
  // The run loop: starts the worker, waits for the start hand-shake, records
  // "RunError", then (service mode) waits for the stop control.
  virtual void Run();
  // Reports the running state; Run follows only when this gives true.
  virtual bool SetRunning();

  // 1 when installed (and "Version" = 405 written), else 0.
  int InstallService();
  // -1 no manager, 1 not installed, -2 query failed; else 3 stopped,
  // 2 running, 4 pending, after reading "Version" and "RunError".
  int QueryServiceState();
  // 1 when the service reached the wanted state (within 5 s), else 0.
  int StartStopService(bool stop);
  // Stops the service, then removes it: non-zero on success.
  int RemoveService();

  // The service entry point and control handler; both act on the current
  // instance (the one constructed last).
  static void ServiceMain();
  static void ServiceCtrlHandler(int32_t control);
  // Event report in service mode (stderr, which the journal keeps), else stdout.
  static void ReportError(const char* text);
  // A line an operator must see at start: stderr, the debug log and the
  // service log (when the engine has one).
  void ReportStartLine(const std::string& text);
  static CNTService* Current();

  // Brings the server up, polls the stop flag every 10 ms, takes it down. 0.
  static int WorkerThread(CNTService* service);
  // Starts WorkerThread on its own thread (joining a finished one first).
  void StartWorker();
  // Waits for the worker thread to end.
  void JoinWorker();

  // The last status report (tests).
  ServiceStatusReport LastStatus() const;
  std::string ExecutablePath() const { return m_szInstallDir + "/" + kServiceName; }

  // What the wrapper reaches outside itself; tests and the console replace parts.
  void SetEngine(DsCommu* engine) { engine_ = engine; }
  DsCommu& engine() const { return *engine_; }
  ServiceHooks& hooks() { return hooks_; }
  ServiceControlOptions& control_options() { return control_options_; }

  int32_t m_bService = 0;
  DEvent m_hStartEvent{true};
  std::string m_szInstallDir = kDefaultInstallDir;
  std::atomic<int32_t> m_iStopFlag{0};
  int32_t m_iVersion = 0;
  int32_t m_iRunError = 0;
  std::atomic<int32_t> m_iRunMode{0};
  std::atomic<int32_t> m_iRunning{0};
  // 1 while a reread of the settings is asked for; the worker clears it.
  std::atomic<int32_t> m_iRereadFlag{0};
  // Why the last start failed and the listening port it names (written by
  // the worker before it signals the start event, read after the wait on it).
  std::string m_strStartError;
  uint16_t m_nStartPort = 0;

 private:
  bool ReportStatus(int32_t state, int32_t controls, int32_t wait_hint_ms, bool pending);
  void PostQuit() { quit_event_.Set(); }

  DsCommu* engine_;
  ServiceHooks hooks_;
  ServiceControlOptions control_options_;
  DEvent quit_event_{false};  // the quit message of the stop control; kept until the run loop takes it
  std::thread worker_;        // WorkerThread; started by StartWorker, joined by JoinWorker and the destructor
  mutable DEvent status_lock_{true};  // guards last_status_
  ServiceStatusReport last_status_;
};

// The console's own instance, on which it runs the server in application mode.
extern CNTService g_AppService;

// A DravikService process for one memory probe, on a state folder of its own
// with the server's defaults except what the probe needs (an administrator
// password, the map relay, which may fetch from loopback, the web port, and
// the user service when a database is named), its memory as the kernel
// counts it, and a prober that checks on a thread of its own that new clients
// are served while the probe's clients press the server.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/temp_dir.h"

inline constexpr char kProbeAdminPassword[] = "probe-admin";

// A status field of a process in bytes ("VmRSS", "VmHWM"; pid 0: this
// process); -1 when the process or the field is gone.
int64_t ProcessMemoryBytes(pid_t pid, const char* field);

class ProbeServer {
 public:
  // Writes the settings (extra_settings after the probe's own lines, each
  // ending in "\r\n"), starts the server and waits until both ports serve.
  bool Start(const std::string& extra_settings = "");
  // SIGTERM and the exit; true when it stopped cleanly.
  bool Stop();

  uint16_t port() const { return home_.port; }
  uint16_t web_port() const { return web_port_; }
  int64_t Rss() const { return ProcessMemoryBytes(home_.process.pid(), "VmRSS"); }
  int64_t PeakRss() const { return ProcessMemoryBytes(home_.process.pid(), "VmHWM"); }
  // The service log, the debug log (which says whom a budget ended and why)
  // and what the process wrote to its output.
  std::string Log() const { return home_.Log(); }
  std::string DebugLog() const { return ReadFileText(home_.home + "/DravikServiceDebug.txt"); }
  std::string Output() const { return ReadFileText(home_.home + "/out.txt"); }

 private:
  TempDir temp_;
  ServerHome home_;
  uint16_t web_port_ = 0;
};

// A coordinate conversion request (10400) of about bytes bytes, its points
// each written as point (latitude and longitude); any session may send it
// (no token is tested).
std::string ConversionRequest(size_t bytes, const std::string& point = "39.904211,116.407396");

// Connects client to the packet port (recv_buffer as PacketClient::Connect
// takes it) and logs it in as the probe's administrator.
bool ProbeAdministratorLogin(PacketClient& client, uint16_t port, int recv_buffer = 0);

// The web administrator's login request with the probe's password.
std::string WebAdminLogin();

// One kind of check the prober makes: how many it tried and how many were
// answered, and for those answered how long they took, in ms: from sending
// the request to its answer (what the goals are about) and the whole check
// with its connect and login.
struct CheckTimes {
  int tries = 0;
  int answered = 0;
  std::vector<double> answer_ms, whole_ms;

  void Add(bool ok, double answer, double whole);
  double MaxAnswer() const;
  double MedianAnswer() const;
  double MaxWhole() const;
  double MedianWhole() const;
  // Tries not answered, or answered later than limit_ms after the request.
  int Late(double limit_ms) const;
  // "20/20 answered, request to answer max 12 ms, median 3 ms; whole check max 40 ms, median 9 ms"
  std::string Text() const;
};

// A check is late when its answer came more than this after its request.
inline constexpr double kServedWithinMs = 2000;

// What the prober saw, by kind of check.
struct ServedCounts {
  CheckTimes logins;        // a fresh client logged in as an anonymous map client (701 to 702)
  CheckTimes tcp_packets;   // a fresh TCP administrator's 20 KiB keep-alive was answered
  CheckTimes web_messages;  // a fresh web administrator's 100 KiB conversion was answered
  CheckTimes kept_admin;    // the kept TCP administrator's 2 MiB keep-alive was answered
  bool kept_admin_ended = false;  // the server ended the kept administrator's session

  bool AllServed() const;
  // Every check answered within kServedWithinMs of its request.
  bool AllWithin() const;
  // One line a kind, each saying plainly the checks over kServedWithinMs.
  std::string Text() const;
  // Adds max and median per kind ("<kind>_max_ms", "<kind>_median_ms") and the late ones.
  void AddTo(std::vector<std::pair<std::string, double>>* counters) const;
};

// Until stopped: every second a fresh map client logs in anonymously; a
// fresh TCP administrator logs in and sends a keep-alive with a 20 KiB body;
// a fresh web administrator logs in and sends a 100 KiB conversion. And an
// administrator logged in over TCP when the prober starts (before the
// probe's clients begin), kept for the whole probe, sends a keep-alive with
// a 2 MiB body once a second on a thread of its own. Each check is timed and
// must be answered within a generous time-out to count as answered.
class ServedMeanwhile {
 public:
  explicit ServedMeanwhile(const ProbeServer& server);
  ~ServedMeanwhile() { Stop(); }
  ServedMeanwhile(const ServedMeanwhile&) = delete;
  ServedMeanwhile& operator=(const ServedMeanwhile&) = delete;

  // Ends the tries (those under way finish) and returns what they saw.
  ServedCounts Stop();

 private:
  void Run();
  void RunKeptAdmin();

  uint16_t port_;
  uint16_t web_port_;
  std::atomic<bool> stop_{false};
  ServedCounts counts_;  // written by thread_ alone until it is joined (kept_admin by Stop)
  PacketClient kept_;            // the kept administrator: logged in by the constructor, then kept_thread_'s
  bool kept_logged_in_ = false;  // set by the constructor before the threads start
  CheckTimes kept_admin_;          // written by kept_thread_ alone until it is joined
  bool kept_admin_ended_ = false;  // written by kept_thread_ alone until it is joined
  std::thread thread_;       // owned here, joined by Stop
  std::thread kept_thread_;  // owned here, joined by Stop
};

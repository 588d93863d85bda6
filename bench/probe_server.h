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
  // The service log and what the process wrote to its output.
  std::string Log() const { return home_.Log(); }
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

// The web administrator's login request with the probe's password.
std::string WebAdminLogin();

// What the prober saw: of its tries, how many of each check passed.
struct ServedCounts {
  int tries = 0;
  int logins = 0;        // a fresh client logged in as an anonymous map client
  int tcp_packets = 0;   // a fresh TCP administrator's 20 KiB keep-alive was answered
  int web_messages = 0;  // a fresh web administrator's 100 KiB conversion was answered
  bool AllServed() const { return logins == tries && tcp_packets == tries && web_messages == tries; }
  std::string Text() const;
};

// Every second, until stopped: a fresh map client logs in anonymously; a
// fresh TCP administrator logs in and sends a keep-alive with a 20 KiB body;
// a fresh web administrator logs in and sends a 100 KiB conversion. Each
// must be answered within a generous time-out.
class ServedMeanwhile {
 public:
  explicit ServedMeanwhile(const ProbeServer& server);
  ~ServedMeanwhile() { Stop(); }
  ServedMeanwhile(const ServedMeanwhile&) = delete;
  ServedMeanwhile& operator=(const ServedMeanwhile&) = delete;

  // Ends the tries (the one under way finishes) and returns the counts.
  ServedCounts Stop();

 private:
  void Run();

  uint16_t port_;
  uint16_t web_port_;
  std::atomic<bool> stop_{false};
  ServedCounts counts_;  // written by thread_ alone until it is joined
  std::thread thread_;   // owned here, joined by Stop
};

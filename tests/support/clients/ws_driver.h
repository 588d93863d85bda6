// Runs tests/support/clients/ws_driver.py (Debian's /usr/bin/python3 with
// python3-websockets) and talks to it line by line: every command gets one
// answer line. The process is ended and reaped by the destructor.
#pragma once

#include <sys/types.h>

#include <string>

class WsDriver {
 public:
  WsDriver();
  ~WsDriver();
  WsDriver(const WsDriver&) = delete;
  WsDriver& operator=(const WsDriver&) = delete;

  bool ok() const { return pid_ > 0; }
  // Sends one command line and returns its answer line ("" when the driver
  // is gone or says nothing for 60 s).
  std::string Do(const std::string& line);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;  // read past the last answer line
};

// The lower-case hexadecimal MD5 of text: what a web login sends as "md5pwd".
std::string Md5Hex(const std::string& text);

// The folder of the project's sources (DRAVIK_SOURCE_DIR, set by ctest).
std::string SourceDir();

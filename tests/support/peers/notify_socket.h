// A datagram socket that stands in for systemd's notify socket in tests.
#pragma once

#include <string>

class NotifySocket {
 public:
  // Binds name: a path, or '@' and an abstract name.
  explicit NotifySocket(const std::string& name, int timeout_s = 20);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ok() const { return ok_; }
  // The next datagram; empty on time-out.
  std::string Receive();

 private:
  int fd_ = -1;
  bool ok_ = false;
};

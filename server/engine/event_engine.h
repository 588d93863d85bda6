// The engine as the framing code sees it: operations on event lists and
// socket readiness (the receive loop waits on the readiness set itself). DsCommu implements it; tests and the fuzz target give
// small stand-ins.
#pragma once

#include <cstdint>

#include "server/engine/event_list.h"

// EpollCtl operations.
inline constexpr int kEpollAdd = 1;    // set the given bits
inline constexpr int kEpollNone = 2;   // do nothing
inline constexpr int kEpollClear = 3;  // clear the given bits (any other op too)
// Interest bits.
inline constexpr uint32_t kEpollRead = 1;
inline constexpr uint32_t kEpollWrite = 2;

class DEventEngine {
 public:
  virtual ~DEventEngine() = default;
  // Appends {socket, conn_id} to list type; false for an unknown type, a full
  // list or no memory.
  virtual bool AddEvent(int type, int32_t socket, int32_t conn_id) = 0;
  // Takes the oldest entry of list type; socket 0 when empty or unknown.
  virtual EventEntry GetEvent(int type) = 0;
  virtual int32_t EpollCreate(int32_t size) = 0;
  // Changes the readiness interest of socket (see kEpoll*). Always 0.
  virtual int32_t EpollCtl(int op, int32_t socket, uint32_t events) = 0;
};

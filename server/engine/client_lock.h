// ClientLock: a held client-slot lock with the session found in the slot.
// SlotPause: the slot of the session being dealt, let go for a while.
//
// Whoever finds a session by its socket locks the slot through these, so
// every path out of a function releases it once: the guard unlocks when it
// ends, or earlier by Unlock() where the caller goes on without the session.
// Only the engine's own walks over the table (putting a new session in its
// slot, visiting every session) hold a slot with a plain DEventLock guard.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/threads/event.h"

class DsCommu;
class DsConnect;

class [[nodiscard]] ClientLock {
 public:
  // Holds nothing: the slot had no matching session.
  ClientLock() = default;
  // Takes over slot, which the caller has taken (DEvent::Wait) and found
  // session in.
  ClientLock(DEvent& slot, DsConnect* session) : slot_(&slot), session_(session) {}
  ClientLock(ClientLock&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), session_(std::exchange(other.session_, nullptr)) {}
  ClientLock& operator=(ClientLock&& other) noexcept {
    if (this != &other) {
      Unlock();
      slot_ = std::exchange(other.slot_, nullptr);
      session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
  }
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;
  ~ClientLock() { Unlock(); }

  // The session while the slot is held, else null. A session the holder
  // closed is gone, but the slot stays held until the guard ends.
  DsConnect* get() const { return session_; }
  DsConnect* operator->() const { return session_; }
  DsConnect& operator*() const { return *session_; }
  explicit operator bool() const { return session_ != nullptr; }

  // Releases the slot before the guard ends; the guard then holds nothing.
  void Unlock() {
    session_ = nullptr;
    if (slot_ != nullptr) std::exchange(slot_, nullptr)->Set();
  }

 private:
  DEvent* slot_ = nullptr;    // the slot's lock while held
  DsConnect* session_ = nullptr;
};

// For a handler that runs under the deal loop's hold of its session's slot
// and must reach other sessions, or wait on a service that may lock one:
// releases the slot on construction and takes it back by Resume() or, at the
// latest, when it ends, so that the deal loop finds its slot locked again
// whatever happened meanwhile. Another thread may end the session while the
// slot is free: the handler touches it again only when Resume() says it is
// still there.
class [[nodiscard]] SlotPause {
 public:
  // REQUIRES: slot locked (by the deal loop dealing session).
  explicit SlotPause(DsConnect& session);
  SlotPause(const SlotPause&) = delete;
  SlotPause& operator=(const SlotPause&) = delete;
  ~SlotPause();

  // Takes the slot back (once); true when it still holds the same session.
  [[nodiscard]] bool Resume();

 private:
  DsCommu* commu_;
  int32_t socket_;
  int32_t conn_id_;
  bool paused_ = true;
};

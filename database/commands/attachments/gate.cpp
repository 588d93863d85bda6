#include "database/commands/attachments/gate.h"

#include <condition_variable>
#include <mutex>

#include "database/core/db_state.h"

namespace {

struct AttaGate {
  std::mutex mutex;  // guards users and held
  std::condition_variable changed;
  int users = 0;      // commands at work on the store
  bool held = false;  // a move holds the store
};

AttaGate& Gate() {
  // Lives until exit: a worker may still finish a command while statics go.
  static auto* gate = new AttaGate;
  return *gate;
}

bool Converting() { return g_dbShared.m_AttaTransfer.state.load() != 0; }

}  // namespace

AttaStoreUse::AttaStoreUse() {
  if (Converting()) return;  // refused at once, without waiting for the conversion
  AttaGate& g = Gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.changed.wait(lock, [&] { return !g.held || Converting(); });
  if (Converting()) return;
  ++g.users;
  ok_ = true;
}

AttaStoreUse::~AttaStoreUse() {
  if (!ok_) return;
  AttaGate& g = Gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  if (--g.users == 0) g.changed.notify_all();
}

AttaStoreHold::AttaStoreHold() {
  AttaGate& g = Gate();
  std::unique_lock<std::mutex> lock(g.mutex);
  g.changed.wait(lock, [&] { return !g.held; });
  g.held = true;  // new commands wait from here, so the ones at work run out
  g.changed.wait(lock, [&] { return g.users == 0; });
}

AttaStoreHold::~AttaStoreHold() {
  AttaGate& g = Gate();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.held = false;
  g.changed.notify_all();
}

/*
 * Helpers for tests of how much a session holds when its client does not read. ConnectReaderLess
 * yields the slot that the other functions take, and they look at the session under its slot lock.
 */
#include "tests/support/processes/session_memory.h"

#include <sys/ioctl.h>

#include <vector>

#include "foundation/codec/bytes.h"
#include "platform/threads/clock.h"
#include "tests/support/processes/session_fixture.h"

int32_t ConnectReaderLess(PacketClient& c, uint16_t port) {
  if (!c.Connect(port, 4096)) return -1;
  ReceivedPacket g;
  if (!c.ReadGreeting(&g)) return -1;
  return LoadI32(g.body.data() + 12);
}

int64_t UnsentAnswers(DsCommu& engine, int32_t slot) {
  const ClientLock s = engine.LockClient(slot);
  return s ? s->m_nSendQueued : -1;
}

// Sends 100 frames at a time until the queued amount reaches until, and returns the frames sent: 0
// if it was there already, 300 after three rounds. A held-back session ends it early with the
// count so far; a lost session, a failed send or two minutes gone give -1.
int PileUnreadAnswers(DsCommu& engine, PacketClient& c, int32_t slot, int64_t until) {
  std::vector<uint8_t> burst;
  const std::vector<uint8_t> one = c.Frame(3, 0, {});
  for (int i = 0; i < 100; ++i) burst.insert(burst.end(), one.begin(), one.end());
  int sent = 0;
  const uint64_t deadline = MonotonicMs() + 120000;
  for (int64_t held = UnsentAnswers(engine, slot); held < until; held = UnsentAnswers(engine, slot)) {
    if (held < 0 || MonotonicMs() > deadline || !c.SendRaw(burst)) return -1;
    sent += 100;
    // What was sent is read and dealt before the next look, unless the
    // session is held back meanwhile.
    bool held_back = false;
    WaitFor([&] {
      const ClientLock s = engine.LockClient(slot);
      // Ends the wait when the session is gone; the next look then sees -1.
      if (!s) return true;
      held_back = s->SendHeld();
      int unread = 0;
      // Both places must be empty: the kernel's socket buffer and the session's own receive queue.
      return held_back || (ioctl(s->m_hSocket, FIONREAD, &unread) == 0 && unread == 0 && s->m_recvQueue.empty());
    });
    if (held_back) return sent;
  }
  return sent;
}

bool SessionHeld(DsCommu& engine, int32_t slot) {
  const ClientLock s = engine.LockClient(slot);
  return s && s->SendHeld();
}

bool WaitRecvFilled(DsCommu& engine, int32_t slot, int32_t filled) {
  return WaitFor([&] {
    const ClientLock s = engine.LockClient(slot);
    return s && !s->m_recvQueue.empty() && s->m_recvQueue.back()->nFilled == filled;
  }, 30000);
}

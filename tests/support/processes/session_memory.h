// Making sessions hold memory through their sockets, for the tests of the
// caps and budgets: answers left unread, packets begun and left unfinished.
#pragma once

#include <cstdint>

#include "server/engine/ds_commu.h"
#include "tests/support/clients/packet_client.h"

// Connects a client that reads nothing (its receive buffer is small, so the
// server's answers pile up in its session's send queue) and reads its
// greeting; its slot.
int32_t ConnectReaderLess(PacketClient& c, uint16_t port);
// The unsent answers the session in slot holds; -1 when there is none.
int64_t UnsentAnswers(DsCommu& engine, int32_t slot);
// Sends keep-alives a hundred at a time until the session in slot holds at
// least until bytes of unsent answers, or is held back for them (it then
// reads no more). The keep-alives sent; -1 when the session was closed first.
int PileUnreadAnswers(DsCommu& engine, PacketClient& c, int32_t slot, int64_t until);
// Whether the session in slot is held back for its unread answers.
bool SessionHeld(DsCommu& engine, int32_t slot);
// Waits until the session in slot has received filled bytes of its
// unfinished packet.
bool WaitRecvFilled(DsCommu& engine, int32_t slot, int32_t filled);

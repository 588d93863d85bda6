// The cancel request 267 on a session's send queue.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/codec/bytes.h"
#include "server/engine/ds_commu.h"

namespace {

SkbPtr CancelPacket(int32_t cmd, int32_t tag) {
  SkbPtr p = NewDvSkb(12);
  StoreMsgHeader(p->pkt.data(), tagMsgHeader{12, 1, 0, 267, 0});
  StoreI32(p->Body(), cmd);
  StoreI32(p->Body() + 4, tag);
  p->state = 1;
  return p;
}

TEST(SessionCancel, RemovesUnsentAndCutsPartedPackets) {
  DsCommu engine;
  auto* s = new DsConnect(&engine);
  s->m_hSocket = 40;
  const std::vector<uint8_t> small(10, 1), large(3000, 2);
  ASSERT_EQ(s->SendCmd(1, 0, 500, 0, 10, small.data(), 7), 0);  // unsent: removed
  ASSERT_EQ(s->SendCmd(1, 0, 500, 0, 10, small.data(), 8), 0);  // other tag: kept
  ASSERT_EQ(s->SendCmd(1, 1, 500, 0, 3000, large.data(), 7), 0); // partly sent in pieces: cut
  ASSERT_EQ(s->SendCmd(1, 0, 500, 0, 10, small.data(), 7), 0);  // partly sent whole: kept
  ASSERT_EQ(s->SendCmd(1, 0, 501, 0, 10, small.data(), 7), 0);  // other command: kept
  ASSERT_EQ(s->m_sendQueue.size(), 5u);
  s->m_sendQueue[2]->nSent = 100;
  s->m_sendQueue[3]->nSent = 5;
  const int64_t removed = s->m_sendQueue[0]->Footprint();
  const int64_t queued = s->m_nSendQueued;

  SkbPtr cancel = CancelPacket(500, 7);
  EXPECT_EQ(s->DealCmd(*cancel), 0);
  ASSERT_EQ(s->m_sendQueue.size(), 5u);  // four left and the 268 answer
  EXPECT_EQ(s->m_sendQueue[0]->tag, 8);
  EXPECT_EQ(s->m_sendQueue[1]->cancel, 1);
  EXPECT_EQ(s->m_sendQueue[2]->cancel, 0);
  EXPECT_EQ(s->m_sendQueue[3]->Cmd(), 501);
  EXPECT_EQ(s->m_sendQueue[4]->Cmd(), 268);
  EXPECT_EQ(s->m_nSendQueued, queued - removed + s->m_sendQueue[4]->Footprint());
  delete s;
}

}  // namespace

/*
 * Copies the socket and connection id before unlocking, since the session may be gone by the time
 * Resume looks for it.
 */
#include "server/engine/client_lock.h"

#include "server/engine/ds_commu.h"

SlotPause::SlotPause(DsConnect& session)
    : commu_(session.m_pCommu), socket_(session.m_hSocket), conn_id_(session.m_iConnId) {
  commu_->UnlockSlot(socket_);
}

SlotPause::~SlotPause() {
  if (paused_) (void)Resume();
}

bool SlotPause::Resume() {
  if (!paused_) return false;
  paused_ = false;
  return commu_->RelockSlot(socket_, conn_id_) != nullptr;
}

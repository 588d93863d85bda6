#include "server/engine/client_lock.h"

#include "server/engine/ds_commu.h"

SlotPause::SlotPause(DsConnect& session)
    : commu_(session.m_pCommu), socket_(session.m_hSocket), conn_id_(session.m_iConnId) {
  commu_->UnlockClient(socket_);
}

SlotPause::~SlotPause() {
  if (paused_) (void)Resume();
}

bool SlotPause::Resume() {
  if (!paused_) return false;
  paused_ = false;
  return commu_->LockSlotAndFind(socket_, conn_id_) != nullptr;
}

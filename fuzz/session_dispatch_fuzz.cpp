// A session's command dispatch: logins and the routed commands with any
// header value and body, from sessions in any state. Nothing may read out of
// bounds or crash; a refused command only ends the session.
//
// Input: records of {u8 state, u16 cmd, u32 value, u16 length, bytes}.
// state bits 0-2 pick ConnectionType (0, 1, 2, 4), bit 3 a user id, bit 4 a
// map permission, bits 5-6 "UserDsShareLayer".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "database/core/db_dispatch.h"
#include "foundation/codec/bytes.h"
#include "fuzz/fuzz_temp_folder.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"
#include "server/session/transfer_file.h"

namespace {

DsCommu& Engine() {
  static DsCommu* engine = [] {
    SetStateFolder(FuzzTempFolder("session_dispatch_fuzz"));
    auto* e = new DsCommu();  // lives until exit
    InstallDbCommands();      // the routed commands the workers deal
    e->InitClientTable();
    e->m_Settings.Write([](SettingsValues& v) {
      v.config.anonymous_allowed = 1;
      v.config.SetUserServiceFlag(1);
    });
    return e;
  }();
  return *engine;
}

DsConnect* NewSession(uint8_t state) {
  DsCommu& engine = Engine();
  engine.m_Settings.Write([&](SettingsValues& v) { v.config.user_ds_share_layer = (state >> 5) & 3; });
  auto* s = new DsConnect(&engine);
  s->m_hSocket = 40;
  static const int32_t kTypes[] = {kConnNone, kConnAdmin, kConnAnonymous, kConnUser};
  s->ConnectionType = kTypes[state & 3];
  s->m_Identity.user_id = (state & 8) ? 501 : 0;
  s->m_nMapPermission = (state & 16) ? 1 : 0;
  return s;
}

void EndSession(DsConnect* s) {
  s->ConnectionType = kConnNone;  // nothing was counted for the states set above
  ClearTransferFolder();  // the files of user 501 outlive a session
  delete s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  DsConnect* s = nullptr;
  while (in.remaining() >= 9) {
    const uint8_t state = in.U8();
    const uint16_t cmd = in.U16();
    const uint32_t value = in.U32();
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(in.U16(), in.remaining()));
    auto body = in.Bytes(length);
    if (s == nullptr) s = NewSession(state);
    SkbPtr packet = NewDvSkb(length);
    if (!packet) break;
    StoreMsgHeader(packet->pkt.data(), tagMsgHeader{length, 1, 0, cmd, value});
    if (length > 0) memcpy(packet->Body(), body.data(), length);
    packet->state = 1;
    const int r = s->DealCmd(*packet);
    // The answers are not sent anywhere; the request copy is dropped as a
    // worker would.
    s->DropAllSend();
    s->ClearDbRequest();
    if (r < 0) {
      EndSession(s);
      s = nullptr;
    }
  }
  if (s != nullptr) EndSession(s);
  // Empty the send list the answers filled.
  while (Engine().GetEvent(kEventSend).socket != 0) {
  }
  return 0;
}

// The websocket request adapter: any text in any fragments, from a session
// that has logged in or not. Nothing may crash or read out of bounds; every
// message ends in an answer, a queued packet or a close code.
//
// Input: u8 state (bit 0 an administrator session, bit 1 a token), u8
// fragment count (1..4), then the message, cut into that many pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>

#include "fuzz/fuzz_temp_folder.h"
#include "platform/files/state_folder.h"
#include "server/engine/ds_commu.h"

namespace {

DsCommu& Engine() {
  static DsCommu* engine = [] {
    SetStateFolder(FuzzTempFolder("ws_request_fuzz"));
    auto* e = new DsCommu();  // lives until exit
    e->InitClientTable();
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  DsCommu& engine = Engine();
  auto* s = new DsConnect(&engine);
  s->m_hSocket = 40;
  static int marker;
  s->m_pWsi = reinterpret_cast<lws*>(&marker);  // a websocket session; never dereferenced here
  if (data[0] & 1) {
    s->ConnectionType = kConnAdmin;
    s->m_Identity.user_id = kSystemAdminId;
  }
  if (data[0] & 2) s->m_nToken = 0x0123456789abcdefLL & INT64_MAX;
  const size_t pieces = 1 + data[1] % 4;
  const uint8_t* text = data + 2;
  const size_t length = size - 2;
  const size_t step = length / pieces + 1;
  int code = 0;
  for (size_t at = 0; at <= length && code == 0; at += step) {
    const size_t n = std::min(step, length - at);
    code = s->RecvWebsocketMsg(text + at, n, at + n >= length);
    if (at + n >= length) break;
  }
  while (engine.GetEvent(kEventCmd).socket != 0) {
  }
  if (code != 1011) {  // 1011: the session was closed and is gone
    s->ConnectionType = kConnNone;  // nothing was counted for the states set above
    delete s;
  }
  return 0;
}

// A session's commands after the login: the frame that enforces a command's
// row, and the steps of the commands the session deals itself (transfers,
// cancel, maps, model addresses). Who may send a command and how long it
// must be is the row's (command_table.cpp); a step does what it asks.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/session/transfer_file.h"

namespace {

constexpr int kCmdCancelAnswer = 268;
constexpr int kCmdTileAnswer = 282;
constexpr int kCmdMapVersionsAnswer = 710;
constexpr int kCmdMapTileExAnswer = 712;
constexpr int kCmdMapListAnswer = 716;
constexpr int kCmdModelUrlAnswer = 872;
constexpr int kUploadFailed = -100;
constexpr size_t kMapRequestSize = 36;
constexpr size_t kTileRequestSize = 16;
constexpr int32_t kMaxMapSourceIds = 1000;

// Map types whose tiles may carry a "DMCP" mark at their head.
bool MarkedTileType(int32_t type) { return (type >= 16 && type <= 20) || (type >= 25 && type <= 28); }

}  // namespace

int DsConnect::DealCommand(const CommandRow& row, SkbNode& packet) {
  CommandSessionState state;
  state.connection_type = ConnectionType;
  state.user_id = m_Identity.user_id;
  state.map_permission = m_nMapPermission;
  state.share_layer = m_pCommu->m_Settings.Read([](const SettingsValues& v) { return v.config.user_ds_share_layer; });
  std::string line;
  switch (CheckCommand(row, state, packet.MsgLen(), &line)) {
    case CommandVerdict::kRefuse:
      if (!line.empty()) PrintLog(1, "%s", line.c_str());
      return -1;
    case CommandVerdict::kSilent:
      if (!line.empty()) PrintLog(1, "%s", line.c_str());
      return 0;
    case CommandVerdict::kDeal:
      break;
  }
  if (row.step == nullptr) {
    // A failed hand-off (database not running) is not answered.
    PostToDbManager(packet);
    return 0;
  }
  const int r = (this->*row.step)(packet);
  return r < 0 ? r : 0;
}

int DsConnect::PostAfterDeletingQunTransfer(SkbNode& packet) {
  DeleteTransferFile(TransferKind::kQunObj, m_Identity.user_id);
  PostToDbManager(packet);
  return 0;
}

int DsConnect::PostAfterDeletingCloudTransfer(SkbNode& packet) {
  DeleteTransferFile(TransferKind::kCloud, m_Identity.user_id);
  PostToDbManager(packet);
  return 0;
}

int DsConnect::DealQunUploadChunk(SkbNode& packet) { return DealUploadChunk(TransferKind::kQunObj, packet); }
int DsConnect::DealCloudUploadChunk(SkbNode& packet) { return DealUploadChunk(TransferKind::kCloud, packet); }
int DsConnect::DealQunUploadFinish(SkbNode& packet) { return DealUploadFinish(TransferKind::kQunObj, packet); }
int DsConnect::DealCloudUploadFinish(SkbNode& packet) { return DealUploadFinish(TransferKind::kCloud, packet); }
int DsConnect::DealQunDownload(SkbNode& packet) { return DealDownload(TransferKind::kQunObj, packet); }
int DsConnect::DealCloudDownload(SkbNode& packet) { return DealDownload(TransferKind::kCloud, packet); }

int DsConnect::DealHttpMap(SkbNode& packet) {
  m_pCommu->upper().DealHttpMapReq(*this, packet);
  return 0;
}

int DsConnect::DealUploadChunk(TransferKind kind, SkbNode& packet) {
  const int cmd = packet.Cmd() + 1;
  const auto offset = static_cast<int32_t>(packet.Value());
  const int64_t size = AppendTransferChunk(kind, m_Identity.user_id, offset, packet.BodySpan());
  // Only the current end of the file takes a chunk; anything else (or a file
  // past its cap) is answered as a failed upload.
  SendCmd(1, cmd, size < 0 ? kUploadFailed : static_cast<int32_t>(size), 0, nullptr);
  return 0;
}

int DsConnect::DealUploadFinish(TransferKind kind, SkbNode& packet) {
  if (packet.MsgLen() != 16) return 0;
  const int32_t total = LoadI32(packet.Body());
  const int32_t check = LoadI32(packet.Body() + 4);
  std::vector<uint8_t> file;
  SkbPtr upload;
  // A file that does not match stays for another try.
  if (TakeTransferUpload(kind, m_Identity.user_id, total, check, &file)) {
    upload = NewDvSkb(total);
    // Out of memory: the upload goes back, so that a later finish may post it.
    if (!upload) AppendTransferChunk(kind, m_Identity.user_id, 0, file);
  }
  if (!upload) {
    SendCmd(1, packet.Cmd() + 1, kUploadFailed, 0, nullptr);
    return 0;
  }
  // The whole upload goes to the workers as one request of the finish command.
  memcpy(upload->pkt.data(), packet.pkt.data(), kMsgHeaderSize);
  upload->SetMsgLen(total);
  memcpy(upload->Body(), file.data(), file.size());
  upload->state = 1;
  PostToDbManager(*upload);
  return 0;
}

int DsConnect::DealDownload(TransferKind kind, SkbNode& packet) {
  const auto offset = static_cast<int32_t>(packet.Value());
  if (offset <= 0) return 0;
  const int cmd = packet.Cmd() + 1;
  std::vector<uint8_t> part;
  switch (ReadDownloadPart(kind, m_Identity.user_id, offset, &part)) {
    case DownloadPart::kPart:
      SendCmd(1, cmd, offset, static_cast<int>(part.size()), part.data());
      break;
    case DownloadPart::kEnd:
      SendCmd(1, cmd, offset, 0, nullptr);
      break;
    case DownloadPart::kFailed:
      SendCmd(1, cmd, kUploadFailed, 0, nullptr);
      break;
  }
  return 0;
}

int DsConnect::DealCancel(SkbNode& packet) {
  const int32_t cmd = LoadI32(packet.Body());
  const int32_t tag = LoadI32(packet.Body() + 4);
  // Answers made earlier in this turn would have been written by now
  // without the turn's hold: a cancel finds them gone as it would then.
  FlushHeldSend(*m_pCommu);
  for (auto it = m_sendQueue.begin(); it != m_sendQueue.end();) {
    SkbNode& node = **it;
    if (node.Cmd() != cmd || node.tag != tag) {
      ++it;
      continue;
    }
    if (node.nSent == 0) {
      it = DropSend(it);
      continue;
    }
    // Partly sent: only a packet that travels in pieces can be cut short.
    if (node.PartFlag() != 0) node.cancel = 1;
    ++it;
  }
  SendCmd(1, kCmdCancelAnswer, 0, 0, nullptr);
  return 0;
}

int DsConnect::DealMapTile(SkbNode& packet) {
  const uint8_t* request = packet.Body();
  const int32_t y = LoadU16(request), x = LoadU16(request + 2);
  const int32_t zoom = LoadI32(request + 4);
  int32_t type = LoadI32(request + 8);
  if (type == 0) type = 19;
  std::vector<uint8_t> tile;
  m_pCommu->upper().GetTile(x, y, zoom, type, &tile, 0, nullptr);
  if (MarkedTileType(type) && tile.size() > 4 && memcmp(tile.data(), "DMCP", 4) == 0) {
    memcpy(tile.data(), tile.data() + tile.size() - 4, 4);
    tile.resize(tile.size() - 4);
  }
  tile.insert(tile.begin(), request, request + kTileRequestSize);
  // Tile bytes are enciphered images: zlib cannot shrink them, and trying
  // cost more than everything else on the way, so they go uncompressed.
  SendCmd(kModeCrypt, kCmdTileAnswer, 0, static_cast<int>(tile.size()), tile.data());
  return 0;
}

int DsConnect::DealMapCmd(SkbNode& packet) {
  std::vector<uint8_t> body(packet.Body(), packet.Body() + kMapRequestSize);
  const int32_t x = LoadI32(body.data()), y = LoadI32(body.data() + 4), zoom = LoadI32(body.data() + 8);
  const int32_t type = LoadI32(body.data() + 12);
  DsUpperServices& maps = m_pCommu->upper();
  if (packet.Cmd() == 709) {
    for (int32_t version : maps.GetMapVersions(x, y, zoom, type)) {
      const size_t at = body.size();
      body.resize(at + 4);
      StoreI32(body.data() + at, version);
    }
    SendCmd(1, kCmdMapVersionsAnswer, 0, static_cast<int>(body.size()), body.data());
    return 0;
  }
  const int32_t mode = LoadI32(body.data() + 20);
  int32_t version = 0, time = 0;
  if (mode > 0) {
    time = LoadI32(body.data() + 24);
    if (mode != 1) version = 1;
  }
  std::vector<uint8_t> tile;
  maps.GetTile(x, y, zoom, maps.MapDirToType(type), &tile, version, &time);
  if (!tile.empty() && mode == 1) {
    tile.insert(tile.end(), {'D', 'V', 'T', 'M', 0, 0, 0, 0});
    StoreI32(tile.data() + tile.size() - 4, time);
  }
  StoreI32(body.data() + 16, static_cast<int32_t>(tile.size()));
  body.insert(body.end(), tile.begin(), tile.end());
  // Uncompressed, as the tiles of 281 (their bytes do not compress).
  SendCmd(kModeCrypt, kCmdMapTileExAnswer, 0, static_cast<int>(body.size()), body.data());
  return 0;
}

int DsConnect::DealMapListCmd(SkbNode& packet) {
  int32_t count = packet.MsgLen() / 4;
  if (count <= 0) return 0;
  // The answer is count * 1064 bytes: a longer request is answered for its
  // first ids only.
  if (count > kMaxMapSourceIds) count = kMaxMapSourceIds;
  std::vector<uint8_t> body(static_cast<size_t>(count) * kMapSourceDefSize, 0);
  for (int32_t i = 0; i < count; ++i) {
    m_pCommu->upper().ReadMapSource(LoadI32(packet.Body() + 4 * i),
                                    body.data() + static_cast<size_t>(i) * kMapSourceDefSize);
  }
  SendCmd(3, kCmdMapListAnswer, count, static_cast<int>(body.size()), body.data());
  return 0;
}

int DsConnect::DealModelUrl(SkbNode& packet) {
  const std::string request(reinterpret_cast<const char*>(packet.Body()),
                            static_cast<size_t>(packet.MsgLen()));
  // Released while the model service answers: a session proof makes it lock
  // the session the proof names, and two sessions naming each other on two
  // deal loops must not wait on each other's slots. Another thread may end
  // this session meanwhile.
  DsCommu* commu = m_pCommu;
  const auto slot = static_cast<int32_t>(commu->SlotOf(m_hSocket));
  SlotPause pause(*this);
  const std::string url = commu->upper().GetModelUrl(request.c_str(), slot);
  if (!pause.Resume()) return kDealPause;  // gone or replaced; the slot is locked again
  SendCmd(1, kCmdModelUrlAnswer, 0, static_cast<int>(url.size()), url.data());
  return 0;
}

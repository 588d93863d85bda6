// Administrator command 151: a page of the service log read backwards, or
// the lines that contain a text.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/service/service_log.h"

namespace {

constexpr int kCmdLogRequest = 151;
constexpr int64_t kLogRequestSize = 96;
constexpr size_t kSearchTextSize = 64;
constexpr size_t kContinueOffset = 64;
constexpr size_t kCountOffset = 68;
constexpr size_t kPositionOffset = 72;

}  // namespace

int DsConnect::DealAdminLogCmd(SkbNode& packet) {
  if (packet.MsgLen() != kLogRequestSize) return 0;
  std::vector<uint8_t> answer(packet.Body(), packet.Body() + kLogRequestSize);
  std::string text;
  ServiceLog* log = m_pCommu->service_log();
  if (log != nullptr) {
    if (answer[0] != 0) {
      const char* search = reinterpret_cast<const char*>(answer.data());
      log->SearchLog(std::string(search, strnlen(search, kSearchTextSize)), text);
    } else {
      // The request carries the cursor in 32 bits, as administrators' consoles
      // send it; past 4 GiB of log it can only hand back the low half.
      uint64_t position = LoadU32(answer.data() + kPositionOffset);
      // The log caps the page; an unreadable log gives an empty text.
      if (!log->ReadLogLines(LoadI32(answer.data() + kContinueOffset), LoadI32(answer.data() + kCountOffset),
                             position, text)) {
        text.clear();
      }
      StoreU32(answer.data() + kPositionOffset, static_cast<uint32_t>(position));
    }
  }
  answer.insert(answer.end(), text.begin(), text.end());
  answer.push_back(0);
  SendCmd(3, kCmdLogRequest + 1, 0, static_cast<int>(answer.size()), answer.data());
  return 0;
}

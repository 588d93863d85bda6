#include "server/web/answers/ws_answer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/codec/json_fragments.h"
#include "foundation/sys/debug_log.h"
#include "foundation/text/utf.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer_table.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_server.h"

std::string FormatWsFrame(int ws_id, int32_t value, std::string_view members) {
  char head[64];
  const int head_length = snprintf(head, sizeof(head), "{\"cmdid\":%d, \"ret\":%d, \"msg\":{", ws_id, value);
  std::string frame;
  frame.reserve(static_cast<size_t>(head_length) + members.size() + 2);
  frame.append(head, static_cast<size_t>(head_length));
  frame.append(members);
  // The members are checked where they now stand, NUL-terminated by the
  // frame. Utf16UnitCount reads up to a NUL: an embedded NUL is refused as well.
  if (members.find('\0') != std::string_view::npos || Utf16UnitCount(frame.c_str() + head_length) < 0) {
    PrintLog(1, "SendWsAnswer,Error,answer %d is not valid UTF-8, sent without members", ws_id);
    frame.resize(static_cast<size_t>(head_length));
  }
  frame.append("}}");
  return frame;
}

int QueueWsText(DsConnect& session, int ws_id, int32_t value, std::string_view members) {
  // A session whose login was ended hears nothing after the notice of it.
  if (session.m_nWsEndCode != 0) return 0;
  // The caps of a packet answer (a web client that does not read is held
  // back), told what the frame will take before it is made.
  constexpr int64_t kFrameOverhead = 64 + kSkbSlack + static_cast<int64_t>(kMsgHeaderSize);
  if (!session.AdmitAnswer(static_cast<int64_t>(sizeof(SkbNode) + members.size()) + kFrameOverhead)) return -1;
  DsCommu& engine = *session.m_pCommu;
  const std::string frame = FormatWsFrame(ws_id, value, members);
  if (frame.size() > static_cast<size_t>(kMaxMsgLen)) return -1;
  SkbPtr node = NewDvSkb(static_cast<int32_t>(frame.size()));
  if (!node) return -1;
  node->SetCmd(static_cast<uint16_t>(ws_id));
  node->SetValue(static_cast<uint32_t>(value));
  memcpy(node->Body(), frame.data(), frame.size());
  session.QueueSend(std::move(node));
  engine.web().RequestWrite(session.m_hSocket);
  return 0;
}

int SendWsAnswer(DsConnect& session, int cmd, int value, int length, const void* data) {
  const WsAnswerForm* form = FindWsAnswerForm(cmd);
  if (form == nullptr || form->writer == nullptr) return 0;  // no JSON form: not for web clients
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  std::span<const uint8_t> body(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  int32_t ret = value;
  std::string text;
  try {
    if (!form->writer(session, body, &ret, &text)) return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return QueueWsText(session, form->ws_id, ret, text);
}

int SendWsError(DsConnect& session, int code, int request_cmd, const char* reason) {
  std::string text;
  JsonPutInt(text, "request", request_cmd, ",");
  JsonPutString(text, "error", reason, "");
  return QueueWsText(session, WS_ERROR_REPLY, code, text);
}

// The table from packet answers to websocket command ids: every answer that
// has a JSON form, with the writer that prints its "msg" members. An entry
// without a writer has a form that is not built yet; its answers are dropped
// for websocket sessions like answers without a form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class DsConnect;

// Prints the inside of "msg" (members without the braces) into text and may
// change the answer's "ret"; false drops the answer.
using WsAnswerWriter = bool (*)(DsConnect& session, std::span<const uint8_t> body, int32_t* ret,
                                std::string* text);

struct WsAnswerForm {
  int cmd;      // the packet answer
  int ws_id;    // its websocket command id
  WsAnswerWriter writer;
};

// The form of a packet answer; null when it has none.
const WsAnswerForm* FindWsAnswerForm(int cmd);
// Every entry, in packet-answer order.
std::span<const WsAnswerForm> WsAnswerForms();

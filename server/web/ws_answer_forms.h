// The JSON answer writers of the answer table, one per packet answer, by kind
// of data: messages (ws_answer_messages.cpp), users and groups
// (ws_answer_users.cpp), positions (ws_answer_positions.cpp) and
// administration (ws_answer_admin.cpp). Each has the WsAnswerWriter form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class DsConnect;

#define WS_ANSWER_WRITER(name) \
  bool name(DsConnect& session, std::span<const uint8_t> body, int32_t* ret, std::string* text)

WS_ANSWER_WRITER(WriteSrvMsgAnswer);          // 24 -> 10020
WS_ANSWER_WRITER(WriteFndExtMsgAnswer);       // 264 -> 10031
WS_ANSWER_WRITER(WriteHistoryFndMsgAnswer);   // 730 -> 10034

WS_ANSWER_WRITER(WriteGroupList);             // 126 -> 10016, 450 -> 10104
WS_ANSWER_WRITER(WriteUserList);              // 128 -> 10018, 722 -> 10102
WS_ANSWER_WRITER(WriteSetGroupAnswer);        // 130 -> 10182
WS_ANSWER_WRITER(WriteSetUserAnswer);         // 132 -> 10184
WS_ANSWER_WRITER(WriteDeletedIds);            // 134 -> 10186, 136 -> 10188
WS_ANSWER_WRITER(WriteUserComments);          // 308 -> 10206

WS_ANSWER_WRITER(WriteStaSets);               // 140 -> 10023
WS_ANSWER_WRITER(WriteStaHistory);            // 148 -> 10027
WS_ANSWER_WRITER(WritePosition);              // 725 -> 10025
WS_ANSWER_WRITER(WriteOnlineState);           // 732 -> 10019

WS_ANSWER_WRITER(WriteServiceConfig);         // 102 -> 10192
WS_ANSWER_WRITER(WriteAdminConnections);      // 122 -> 10012
WS_ANSWER_WRITER(WriteUserConnections);       // 124 -> 10014
WS_ANSWER_WRITER(WriteLoginLimits);           // 138 -> 10194

#undef WS_ANSWER_WRITER

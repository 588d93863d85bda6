// The JSON half of the answer path: what SendCmd does for a websocket
// session. Answers are queued as complete frames
//   {"cmdid":<id>, "ret":<value>, "msg":{<members>}}
// on the session's send queue and written by the websocket thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class DsConnect;

// Rebuilds packet answer cmd as JSON and queues it. 0 when queued or when the
// answer has no JSON form (dropped), -1 when it could not be queued.
// REQUIRES: slot locked.
int SendWsAnswer(DsConnect& session, int cmd, int value, int length, const void* data);
// Queues one frame with the given members. Same results and lock rule.
int QueueWsText(DsConnect& session, int ws_id, int32_t value, std::string_view members);
// The frame around members. Members that are not valid UTF-8 are left out:
// a text frame must never carry invalid UTF-8.
std::string FormatWsFrame(int ws_id, int32_t value, std::string_view members);
// The error answer of a request the adapter could not take.
int SendWsError(DsConnect& session, int code, int request_cmd, const char* reason);

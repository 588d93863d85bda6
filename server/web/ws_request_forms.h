// The request-body builders of the request table, one per request, by kind
// of data: users and groups (ws_request_users.cpp), positions and pushes to
// users (ws_request_positions.cpp) and messages (ws_request_messages.cpp).
// Each has the WsRequestBuilder form; the packet's command is the one the
// request's table row names.
#pragma once

#include <utility>

#include "server/web/ws_request.h"

// A built packet goes out; none (memory short) refuses the request.
inline WsOutcome WsPacketOutcome(SkbPtr node, SkbPtr* packet) {
  if (!node) return WsOutcome::kRefused;
  *packet = std::move(node);
  return WsOutcome::kPacket;
}

#define WS_REQUEST_BUILDER(name) WsOutcome name(DsConnect& s, const WsRequest& r, SkbPtr* packet)

WS_REQUEST_BUILDER(BuildNoBody);           // 10011, 10013, 10015, 10017, 10101, 10103, 10191, 10205
WS_REQUEST_BUILDER(BuildLoginLimitGet);    // 10193 -> 137
WS_REQUEST_BUILDER(BuildSetUserGroup);     // 10181 -> 129
WS_REQUEST_BUILDER(BuildSetUser);          // 10183 -> 131
WS_REQUEST_BUILDER(BuildDeleteIds);        // 10185 -> 133, 10187 -> 135
WS_REQUEST_BUILDER(BuildSetUserComment);   // 10189 -> 309

WS_REQUEST_BUILDER(BuildStaSetGet);        // 10022 -> 139
WS_REQUEST_BUILDER(BuildStaGet);           // 10024 -> 145
WS_REQUEST_BUILDER(BuildStaHistoryGet);    // 10026 -> 147
WS_REQUEST_BUILDER(BuildSendMapView);      // 10028 -> 153

WS_REQUEST_BUILDER(BuildExtMsgGet);        // 10030 -> 263
WS_REQUEST_BUILDER(BuildSendMessage);      // 10032 -> 31
WS_REQUEST_BUILDER(BuildHistoryMsgGet);    // 10033 -> 729

#undef WS_REQUEST_BUILDER

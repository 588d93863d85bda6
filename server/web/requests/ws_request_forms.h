// The request-body builders of the request table, one per request, by kind
// of data: users and groups (ws_request_users.cpp), positions and pushes to
// users (ws_request_positions.cpp), messages (ws_request_messages.cpp),
// favourites (ws_request_favorites.cpp), the shared library
// (ws_request_share_lib.cpp), and comment templates and QR codes
// (ws_request_qrcode.cpp).
// Each has the WsRequestBuilder form; the packet's command is the one the
// request's table row names.
#pragma once

#include <utility>

#include "server/web/requests/ws_request.h"

// A built packet goes out; none (memory short) refuses the request.
inline WsOutcome WsPacketOutcome(SkbPtr node, SkbPtr* packet) {
  if (!node) return WsOutcome::kRefused;
  *packet = std::move(node);
  return WsOutcome::kPacket;
}

// A packet whose body holds fixed bytes and then, from ids_at, the n > 0 id
// texts of the list member name as int64 values; null refuses.
SkbPtr WsIdListPacket(const WsRequest& r, const char* name, int64_t fixed, size_t ids_at);

// A number from a generator of its own, seeded afresh.
int32_t FreshRandom31();

#define WS_REQUEST_BUILDER(name) WsOutcome name(DsConnect& s, const WsRequest& r, SkbPtr* packet)

WS_REQUEST_BUILDER(BuildNoBody);           // 10011, 10013, 10015, 10017, 10101, 10103, 10191, 10201, 10205
WS_REQUEST_BUILDER(BuildLoginLimitGet);    // 10193 -> 137
WS_REQUEST_BUILDER(BuildSetUserGroup);     // 10181 -> 129
WS_REQUEST_BUILDER(BuildSetUser);          // 10183 -> 131
WS_REQUEST_BUILDER(BuildDeleteIds);        // 10185 -> 133, 10187 -> 135
WS_REQUEST_BUILDER(BuildSetUserComment);   // 10189 -> 309

WS_REQUEST_BUILDER(BuildStaSetGet);        // 10022 -> 139
WS_REQUEST_BUILDER(BuildStaGet);           // 10024 -> 145
WS_REQUEST_BUILDER(BuildStaHistoryGet);    // 10026 -> 147
WS_REQUEST_BUILDER(BuildSendMapView);      // 10028 -> 153
WS_REQUEST_BUILDER(BuildSendObject);       // 10029 -> 154

WS_REQUEST_BUILDER(BuildExtMsgGet);        // 10030 -> 263
WS_REQUEST_BUILDER(BuildSendMessage);      // 10032 -> 31
WS_REQUEST_BUILDER(BuildHistoryMsgGet);    // 10033 -> 729

WS_REQUEST_BUILDER(BuildFavoriteListGet);     // 10050 -> 227, 10150 -> 777
WS_REQUEST_BUILDER(BuildFavoriteRightsGet);   // 10052 -> 229
WS_REQUEST_BUILDER(BuildFavoriteRightsSet);   // 10054 -> 231
WS_REQUEST_BUILDER(BuildFavoriteDelete);      // 10056 -> 233, 10156 -> 783
WS_REQUEST_BUILDER(BuildFavoriteItemsGet);    // 10058 -> 235
WS_REQUEST_BUILDER(BuildFavoritePackage);     // 10060 -> 237, 10160 -> 787
WS_REQUEST_BUILDER(BuildFavoriteRightsBatch); // 10064 -> 271
WS_REQUEST_BUILDER(BuildCompFavoriteItemsGet);  // 10158 -> 785

WS_REQUEST_BUILDER(BuildCloudListGet);        // 10070 -> 747
WS_REQUEST_BUILDER(BuildCloudFolderSet);      // 10072 -> 743
WS_REQUEST_BUILDER(BuildCloudObjectSet);      // 10074 -> 745
WS_REQUEST_BUILDER(BuildCloudObjectGet);      // 10076 -> 749
WS_REQUEST_BUILDER(BuildCloudDelete);         // 10078 -> 751
WS_REQUEST_BUILDER(BuildCloudSearch);         // 10080 -> 831
WS_REQUEST_BUILDER(BuildCloudParentsGet);     // 10082 -> 833
WS_REQUEST_BUILDER(BuildCloudPaste);          // 10084 -> 763

WS_REQUEST_BUILDER(BuildTemplatesGet);        // 10203 -> 471
WS_REQUEST_BUILDER(BuildQrListGet);           // 10211 -> 279
WS_REQUEST_BUILDER(BuildQrRecords);           // 10213 -> 281, 10215 -> 283
WS_REQUEST_BUILDER(BuildQrDelete);            // 10217 -> 285
WS_REQUEST_BUILDER(BuildQrIdGet);             // 10219 -> 287, 10301 -> 805, 10303 -> 807, 10305 -> 809, 10315 -> 819
WS_REQUEST_BUILDER(BuildQrOperationGet);      // 10221 -> 289
WS_REQUEST_BUILDER(BuildQrInAreaGet);         // 10223 -> 291
WS_REQUEST_BUILDER(BuildQrFolderGet);         // 10307 -> 811
WS_REQUEST_BUILDER(BuildQrInfoSet);           // 10309 -> 813
WS_REQUEST_BUILDER(BuildQrDataSet);           // 10311 -> 815
WS_REQUEST_BUILDER(BuildQrStepSet);           // 10313 -> 817
WS_REQUEST_BUILDER(BuildQrOperatedListGet);   // 10317 -> 821

#undef WS_REQUEST_BUILDER

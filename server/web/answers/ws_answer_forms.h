// The JSON answer writers of the answer table, one per packet answer, by kind
// of data: messages (ws_answer_messages.cpp), users and groups
// (ws_answer_users.cpp), positions (ws_answer_positions.cpp), administration
// (ws_answer_admin.cpp), favourites (ws_answer_favorites.cpp), the shared
// library (ws_answer_share_lib.cpp), and QR codes and comment templates
// (ws_answer_qrcode.cpp). Each has the WsAnswerWriter form.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Declares the writers through one macro, so that they share a signature and can stand in the same
// table. A writer reads the body, appends JSON members to the text and returns false when it
// cannot make an answer from the body. The forward declaration is enough because the session is
// passed by reference.
class DsConnect;

// The body is a read-only view and text is appended to. ret goes both ways: list writers read it
// as the record count, and WriteCommentTemplates overwrites it.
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
// WritePosition and WriteOnlineState need one whole record and return false for a shorter body,
// while WriteStaSets writes a list.
WS_ANSWER_WRITER(WritePosition);              // 725 -> 10025
WS_ANSWER_WRITER(WriteOnlineState);           // 732 -> 10019

WS_ANSWER_WRITER(WriteServiceConfig);         // 102 -> 10192
WS_ANSWER_WRITER(WriteAdminConnections);      // 122 -> 10012
WS_ANSWER_WRITER(WriteUserConnections);       // 124 -> 10014
WS_ANSWER_WRITER(WriteLoginLimits);           // 138 -> 10194

WS_ANSWER_WRITER(WriteValueOnly);           // answers whose value says it all
WS_ANSWER_WRITER(WriteResultOne);           // 232, 234, 272, 784: "Result":1

WS_ANSWER_WRITER(WriteFavoriteList);        // 228 -> 10051
WS_ANSWER_WRITER(WriteFavoriteRights);      // 230 -> 10053
WS_ANSWER_WRITER(WriteFavoriteFolder);      // 236 -> 10059
WS_ANSWER_WRITER(WriteFavoriteIds);         // 238 -> 10061, 788 -> 10161
WS_ANSWER_WRITER(WriteFavoriteDigests);     // 778 -> 10151
WS_ANSWER_WRITER(WriteFavoriteItems);       // 786 -> 10159

// WriteCloudObjId fails below 8 bytes; the cloud list writers stop at the first record that does
// not fit.
WS_ANSWER_WRITER(WriteCloudObjId);          // 744 -> 10073, 746 -> 10075
WS_ANSWER_WRITER(WriteCloudFolderList);     // 748 -> 10071
WS_ANSWER_WRITER(WriteCloudObjects);        // 750 -> 10077
WS_ANSWER_WRITER(WriteCloudSearch);         // 832 -> 10081
WS_ANSWER_WRITER(WriteCloudParents);        // 834 -> 10083
// Writes something only when *ret is 3, and then hands over to WriteQrDataRecord.
WS_ANSWER_WRITER(WriteQrOperationData);     // 290 -> 10222
WS_ANSWER_WRITER(WriteQrDataRecord);        // 810 -> 10306, 812 -> 10308

WS_ANSWER_WRITER(WriteQrCodes);             // 280 -> 10212
WS_ANSWER_WRITER(WriteQrOperations);        // 288 -> 10220
WS_ANSWER_WRITER(WriteQrCodesInArea);       // 292 -> 10224
WS_ANSWER_WRITER(WriteQrState);             // 806 -> 10302
// Reads the same body layout as WriteQrCodes but also shows the "Flag" word of the head.
WS_ANSWER_WRITER(WriteQrOperatedCodes);     // 822 -> 10318
WS_ANSWER_WRITER(WriteCommentTemplates);    // 470 -> 10202, 472 -> 10204, 808 -> 10304

#undef WS_ANSWER_WRITER

// Every request a web client may send, with the packet command it becomes
// and the builder of its body (ws_request_forms.h). A row without a builder
// would get the "not served" error answer.
#include <algorithm>
#include <array>

#include "server/web/requests/ws_request.h"
#include "server/web/requests/ws_request_forms.h"
#include "server/web/ws_ids.h"

namespace {

using enum WsTokenRule;

// Each row gives the client's request id, the packet command, the token rule, the builder and, in
// some rows, a fifth value; rows without one take the member's default. Command 0 marks the rows
// whose function answers instead of building a packet. The token rule belongs to the row, not to
// the builder: BuildQrIdGet runs under kNone for 10301 but under kTest for 10315. Commands are not
// unique, as both logins use kCmdCompLogin, so a row can be identified only by its request id. The
// array takes its size from the rows, so adding one needs no count changed.
constexpr auto kForms = std::to_array<WsRequestForm>({
    {WS_USER_LOGIN, kCmdCompLogin, kNone, BuildUserLogin},
    {WS_ADMIN_LOGIN, kCmdCompLogin, kNone, BuildAdminLogin},
    {WS_TOKEN_LOGIN, 0, kNone, AnswerTokenLogin},
    {WS_CHECK_TOKEN, 0, kAnswered, AnswerCheckToken},
    {10011, 121, kTest, BuildNoBody},             // WS_ADMIN_GET_CONNECTION_ADMINS
    {10013, 123, kTest, BuildNoBody},             // WS_ADMIN_GET_CONNECTION_USERS
    {10015, 125, kTest, BuildNoBody},             // WS_ADMIN_GET_USER_GROUP
    {10017, 127, kTest, BuildNoBody},             // WS_ADMIN_GET_USER
    {10022, 139, kTest, BuildStaSetGet},          // WS_ADMIN_GET_USER_STA_SET
    {10024, 145, kTest, BuildStaGet},             // WS_ADMIN_GET_USER_STA
    {10026, 147, kTest, BuildStaHistoryGet},      // WS_ADMIN_GET_USER_HISTORY_STA
    {10028, 153, kTest, BuildSendMapView},        // WS_ADMIN_SEND_MAP_STA
    {10029, 154, kTest, BuildSendObject, kWsRequestData},         // WS_ADMIN_SEND_OBJ
    {10030, 263, kTest, BuildExtMsgGet},          // WS_GET_FND_EXT_MSG
    {10032, 31, kTest, BuildSendMessage, kWsRequestData},         // WS_SEND_FND_MSG
    {10033, 729, kTest, BuildHistoryMsgGet},      // WS_COMP_GET_HISTORY_FND_MSG
    {10050, 227, kTest, BuildFavoriteListGet},    // WS_ADMIN_GET_FAVORITE_LIST
    {10052, 229, kTest, BuildFavoriteRightsGet},  // WS_ADMIN_GET_FAVORITE_RIGHT
    {10054, 231, kTest, BuildFavoriteRightsSet, kWsRequestLists},  // WS_ADMIN_SET_FAVORITE_RIGHT
    {10056, 233, kTest, BuildFavoriteDelete},     // WS_ADMIN_DEL_FAVORITE_ITEM
    {10058, 235, kTest, BuildFavoriteItemsGet},   // WS_ADMIN_GET_FAVORITE_ITEM
    {10060, 237, kTest, BuildFavoritePackage, kWsRequestData},    // WS_ADMIN_SET_FAVORITE_PKG
    {10064, 271, kTest, BuildFavoriteRightsBatch, kWsRequestLists},// WS_ADMIN_SET_FAVORITE_RIGHT_BATCH
    {10070, 747, kTest, BuildCloudListGet},       // WS_COMP_CLOUD_DATA_GET_LIST
    {10072, 743, kTest, BuildCloudFolderSet, kWsRequestLists},     // WS_COMP_CLOUD_DATA_SET_DIR
    {10074, 745, kTest, BuildCloudObjectSet, kWsRequestData},     // WS_COMP_CLOUD_DATA_SET_OBJ
    {10076, 749, kTest, BuildCloudObjectGet},     // WS_COMP_CLOUD_DATA_GET_OBJ
    {10078, 751, kTest, BuildCloudDelete},        // WS_COMP_CLOUD_DATA_DEL
    {10080, 831, kTest, BuildCloudSearch},        // WS_COMP_CLOUD_DATA_SEARCH
    {10082, 833, kTest, BuildCloudParentsGet},    // WS_COMP_CLOUD_DATA_GET_PARENT
    {10084, 763, kTest, BuildCloudPaste, kWsRequestLists},         // WS_COMP_PASTE_DS_DATA
    {10101, 721, kTest, BuildNoBody},             // WS_COMP_GET_USER
    {10103, 449, kTest, BuildNoBody},             // WS_GET_USER_GROUP
    {10150, 777, kTest, BuildFavoriteListGet},    // WS_COMP_GET_FAVORITE_LIST
    {10156, 783, kTest, BuildFavoriteDelete},     // WS_COMP_DEL_FAVORITE_ITEM
    {10158, 785, kTest, BuildCompFavoriteItemsGet},// WS_COMP_GET_FAVORITE_ITEM
    {10160, 787, kTest, BuildFavoritePackage, kWsRequestData},    // WS_COMP_SET_FAVORITE_PKG
    {10181, 129, kTest, BuildSetUserGroup},       // WS_ADMIN_SET_USER_GROUP
    {10183, 131, kTest, BuildSetUser},            // WS_ADMIN_SET_USER
    {10185, 133, kTest, BuildDeleteIds, kWsRequestLists},          // WS_ADMIN_DEL_USER_GROUP
    {10187, 135, kTest, BuildDeleteIds, kWsRequestLists},          // WS_ADMIN_DEL_USER
    {10189, 309, kTest, BuildSetUserComment, kWsRequestLists},     // WS_ADMIN_SET_USER_COMMENT
    {10191, 101, kTest, BuildNoBody},             // WS_ADMIN_GET_SRV_CFG
    {10193, 137, kTest, BuildLoginLimitGet},      // WS_ADMIN_GET_USER_LOGIN_LIMIT
    {10201, 469, kTest, BuildNoBody},             // WS_GET_COMMENT_TEMPLATE
    {10203, 471, kTest, BuildTemplatesGet},       // WS_GET_COMMENT_TEMPLATE_DATA
    {10205, 307, kTest, BuildNoBody},             // WS_ADMIN_GET_USER_COMMENT
    {10211, 279, kTest, BuildQrListGet},          // WS_ADMIN_GET_QR_LIST
    {10213, 281, kTest, BuildQrRecords, kWsRequestLists},          // WS_ADMIN_ADD_QR (281 is the tile request of a user session)
    {10215, 283, kTest, BuildQrRecords, kWsRequestLists},          // WS_ADMIN_SET_QR
    {10217, 285, kTest, BuildQrDelete},           // WS_ADMIN_DEL_QR
    {10219, 287, kNone, BuildQrIdGet},            // WS_ADMIN_GET_QR_OPT_LOG
    {10221, 289, kTest, BuildQrOperationGet},     // WS_ADMIN_GET_QR_OPT_DATA
    {10223, 291, kTest, BuildQrInAreaGet},        // WS_ADMIN_GET_QR_IN_AREA
    {10301, 805, kNone, BuildQrIdGet},            // WS_COMP_GET_QR_STA
    {10303, 807, kNone, BuildQrIdGet},            // WS_COMP_GET_QR_CT
    {10305, 809, kNone, BuildQrIdGet},            // WS_COMP_GET_QR_DATA
    {10307, 811, kTest, BuildQrFolderGet},        // WS_COMP_GET_QR_DIR
    {10309, 813, kTest, BuildQrInfoSet, kWsRequestData},          // WS_COMP_SET_QR_INFO
    {10311, 815, kTest, BuildQrDataSet, kWsRequestData},          // WS_COMP_SET_QR_DATA
    {10313, 817, kTest, BuildQrStepSet, kWsRequestData},          // WS_COMP_SET_QR_STA
    {10315, 819, kTest, BuildQrIdGet},            // WS_COMP_TEST_QR_RIGHT
    {10317, 821, kTest, BuildQrOperatedListGet},  // WS_COMP_GET_QR_OPT_LIST
    {WS_CONVERT_COORD, 0, kNone, AnswerConvertCoord, kWsRequestLists},
    {WS_CHECK_TOKEN2, 0, kAnswered, AnswerCheckToken},
});

// FindWsRequestForm searches by halving, which finds rows reliably only while the ids ascend. The
// check runs at compile time, so a row put in the wrong place stops the build instead of making
// some requests unfindable. Equal neighbours pass it, because neither is less than the other: two
// rows with the id 10070 would compile, and the search would return the first of them. A new row
// therefore needs an id not yet in the table.
static_assert(std::is_sorted(kForms.begin(), kForms.end(),
                             [](const WsRequestForm& a, const WsRequestForm& b) { return a.cmdid < b.cmdid; }));

}  // namespace

// The pointer leads into the constant table itself, so it stays valid for the whole run and the
// caller must not free it. Null means that the id has no row, which callers have to test before
// using the form.
const WsRequestForm* FindWsRequestForm(int cmdid) {
  // This finds the first row whose id is not below cmdid, which need not be a match: 10012 lands
  // on the row of 10013. The comparison takes a row and a plain number, unlike the one in the sort
  // check, because the value searched for is an int and not a whole row.
  auto it = std::lower_bound(kForms.begin(), kForms.end(), cmdid,
                             [](const WsRequestForm& f, int c) { return f.cmdid < c; });
  // The end test has to come first: an id above the last row's gives the end iterator, which must
  // not be dereferenced. The second test then rejects a mere neighbour, so 10012 gives null while
  // 10013 gives its own row.
  return it != kForms.end() && it->cmdid == cmdid ? &*it : nullptr;
}

// The span refers to the table without copying it, so walking it gives the rows in ascending order
// of request id.
std::span<const WsRequestForm> WsRequestForms() { return kForms; }

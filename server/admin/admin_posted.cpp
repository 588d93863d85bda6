// Administrator commands that the database workers answer: the checks made
// before a request is handed to them.
#include <cstring>

#include "foundation/sys/debug_log.h"
#include "server/admin/admin_rights.h"
#include "server/admin/area_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"

namespace {

enum class PostCheck {
  kNone,
  kUserRightsFirst,  // an area administrator without kAreaUsers gets command + 1 first
  kExactly,
  kAtLeast,
  kExactlyFavoHistory,  // and "DenyConsoleDelFavoHistory" off
};

struct PostedRule {
  int cmd;
  PostCheck check;
  int64_t length;
  const char* error;  // logged when the length is wrong; null logs nothing
};

constexpr PostedRule kPostedRules[] = {
    {99, PostCheck::kUserRightsFirst, 0, nullptr},
    {125, PostCheck::kUserRightsFirst, 0, nullptr},
    {127, PostCheck::kUserRightsFirst, 0, nullptr},
    {307, PostCheck::kUserRightsFirst, 0, nullptr},
    {57, PostCheck::kExactly, 8, nullptr},
    {95, PostCheck::kExactly, 112, nullptr},
    {257, PostCheck::kExactly, 112, nullptr},
    {129, PostCheck::kAtLeast, 80, nullptr},
    {131, PostCheck::kAtLeast, 128, nullptr},
    {133, PostCheck::kAtLeast, 4, nullptr},
    {135, PostCheck::kAtLeast, 4, nullptr},
    {137, PostCheck::kAtLeast, 4, nullptr},
    {139, PostCheck::kAtLeast, 4, nullptr},
    {141, PostCheck::kExactly, 84, nullptr},
    {145, PostCheck::kExactly, 16, nullptr},
    {147, PostCheck::kExactly, 32, nullptr},
    {273, PostCheck::kExactly, 32, nullptr},
    {275, PostCheck::kExactly, 32, nullptr},
    {277, PostCheck::kAtLeast, 32, nullptr},
    {353, PostCheck::kExactlyFavoHistory, 32, nullptr},
    {505, PostCheck::kExactly, 296, "DsConnect::DealAdminCmd,CMD_SEND_USER_DEV_CMD err"},
    {621, PostCheck::kExactly, 40, "DsConnect::DealAdminCmd,CMD_GET_USER_DEV_EVENT err"},
    {623, PostCheck::kExactly, 40, "DsConnect::DealAdminCmd,CMD_GET_USER_DEV_EVENT err"},
};

// Posted as they come.
constexpr int kPostedPlain[] = {
    72,  143, 165, 167, 171, 173, 175, 177, 179, 181, 183, 189, 191, 193, 195, 197, 207,
    209, 211, 213, 215, 217, 219, 221, 227, 229, 231, 233, 235, 237, 239, 251, 271, 279,
    281, 283, 285, 287, 289, 291, 293, 295, 297, 299, 301, 303, 305, 309, 311, 313, 317,
    321, 469, 471, 473, 475, 537, 541, 543, 545, 547, 549, 551, 553, 555, 557, 577, 579,
    581, 583, 585, 759, 761, 763, 777, 783, 785, 787, 789, 791, 793, 795, 797,
};

const PostedRule* FindPostedRule(int cmd) {
  static constexpr PostedRule kPlain{0, PostCheck::kNone, 0, nullptr};
  for (const PostedRule& rule : kPostedRules) {
    if (rule.cmd == cmd) return &rule;
  }
  for (int plain : kPostedPlain) {
    if (plain == cmd) return &kPlain;
  }
  return nullptr;
}

}  // namespace

int DsConnect::DealAdminPostedCmd(SkbNode& packet, bool* dealt) {
  const int cmd = packet.Cmd();
  const PostedRule* rule = FindPostedRule(cmd);
  *dealt = rule != nullptr;
  if (rule == nullptr) return 0;
  const int64_t length = packet.MsgLen();
  switch (rule->check) {
    case PostCheck::kNone:
      break;
    case PostCheck::kUserRightsFirst:
      if (AdminLoginId() != kSystemAdminId && !HasAreaRight(AreaAdminRights(m_AreaAdminRec), kAreaUsers)) {
        SendCmd(1, cmd + 1, 0, 0, nullptr);
      }
      break;
    case PostCheck::kExactly:
    case PostCheck::kExactlyFavoHistory:
      if (length != rule->length) {
        if (rule->error != nullptr) PrintLog(1, "%s", rule->error);
        return 0;
      }
      if (rule->check == PostCheck::kExactlyFavoHistory &&
          m_pCommu->m_Settings.Read(
              [](const SettingsValues& v) { return v.config.deny_console_del_favo_history != 0; })) {
        return 0;
      }
      break;
    case PostCheck::kAtLeast:
      if (length < rule->length) return 0;
      break;
  }
  // Not answered when the database workers cannot take it.
  PostToDbManager(packet);
  return 0;
}

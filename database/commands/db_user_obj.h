// The commands on a user's tree of map objects and folders: reading folder
// records, child lists, objects and header lists, and writing and deleting
// objects and folders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/commands/db_user_obj_tree.h"
#include "database/core/db_dispatch.h"

inline constexpr size_t kObjHeaderSize = 132;

// The 132-byte object header of requests and answers.
struct UserObjHeader {
  int64_t uoid = 0, uoparentid = 0;
  uint8_t type = 0, cryptflag = 0, delflag = 0;
  uint32_t mtime = 0;
  std::string name;
  int32_t datalen = 0;
  uint32_t md5 = 0;
};
UserObjHeader DecodeObjHeader(const uint8_t* p);
void EncodeObjHeader(const UserObjHeader& h, std::vector<uint8_t>& out);
UserObjFolder DecodeFolderRecord(const uint8_t* p);

// A folder write of mode 0 to 4 in owner's tree: -1 refused or failed, 0
// written, 1 moved. f.uoid becomes the new id of a new folder.
int CmdSetObjGroupData(MYSQL* db, int mode, int64_t machine, int64_t owner, UserObjFolder& f,
                       std::span<const uint8_t> entries, uint32_t now);
// One object write in owner's tree: -1 refused or failed, 0 written.
int CmdSetObjData(MYSQL* db, int64_t owner, UserObjHeader& h, std::span<const uint8_t> record, uint32_t now);
// Deletes the listed objects (folders[i] holds ids[i]) in a mode.
int DelUserObj(MYSQL* db, int64_t owner, std::span<const int64_t> folders, std::span<const int64_t> ids, int mode,
               uint32_t now);

void DealGetObjGroupInfoCmd(DbCmdContext& ctx);     // 329
void DealGetObjGroupDataCmd(DbCmdContext& ctx);     // 331
void DealGetObjDataCmd(DbCmdContext& ctx);          // 333
void DealSetObjGroupDataCmd(DbCmdContext& ctx);     // 335
void DealSetObjDataCmd(DbCmdContext& ctx);          // 337
void DealRecalcObjGroupCmd(DbCmdContext& ctx);      // 339
void DealGetObjDataHdrListCmd(DbCmdContext& ctx);   // 341
void DealDelObjCmd(DbCmdContext& ctx);              // 343
void DealGetSrvObjLimitCmd(DbCmdContext& ctx);      // 347
void DealGetUserObjPathCmd(DbCmdContext& ctx);      // 405

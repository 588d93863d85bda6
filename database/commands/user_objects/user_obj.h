// The commands on a user's tree of map objects and folders: reading folder
// records, child lists, objects and header lists, and writing and deleting
// objects and folders.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_dispatch.h"

inline constexpr size_t kObjHeaderSize = 132;
// The writes into a tree a friend shares (the owner's tree when it names none).
inline constexpr uint16_t kCmdSetObjShareData = 399, kCmdSetObjShareGroup = 403;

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

// Who writes a folder, and how.
struct FolderWriter {
  uint16_t cmd = 0;      // 335, or 403 (into a shared tree)
  int mode = 0;          // write mode 0 to 4
  int64_t machine = 0;   // the session's machine code
  int64_t owner = 0;     // whose tree
  int64_t user = 0;      // who writes
  // False for a friend without the delete right: a write that would send
  // objects of the folder to the recycle folder is refused.
  bool may_drop = true;
};
// A folder write of mode 0 to 4: -1 refused or failed, 0 written, 1 moved
// (403: a move refused, nothing written). f.uoid becomes the new id of a
// new folder.
int CmdSetObjGroupData(MYSQL* db, const FolderWriter& w, UserObjFolder& f, std::span<const uint8_t> entries,
                       uint32_t now);
// One object write (337 or 399) by user in owner's tree: -1 refused or
// failed, 0 written, 1 left alone (399 on an object that lives elsewhere).
int CmdSetObjData(MYSQL* db, uint16_t cmd, int64_t owner, int64_t user, UserObjHeader& h,
                  std::span<const uint8_t> record, uint32_t now);
// The records of a 337 or 399 body (declared: the header value), each an
// item head of item_head bytes, an object header and its record bytes,
// handed to write in order. False when a record does not fit what is left
// or write refused one.
bool ForEachObjRecord(std::span<const uint8_t> body, uint32_t declared, size_t item_head,
                      const std::function<bool(UserObjHeader& h, std::span<const uint8_t> record)>& write);
// The answers of folder writes (folder id and server time) and object
// writes (the ids, the last record's first).
void AnswerFolderWrite(DbCmdContext& ctx, uint16_t cmd, uint32_t value, int64_t folder);
void AnswerObjectIds(DbCmdContext& ctx, uint16_t cmd, const std::vector<int64_t>& ids);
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

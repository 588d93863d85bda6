// The shared library: a tree of folders and objects in table share_lib (data
// in share_lib_data) under two seeded roots, "Share" and "Users". Each row
// carries a rights list (rights.h). This header holds what the library's
// commands share: the 448-byte ShareLibRec header, the caller as the
// commands see it, the row reader, folder rights, the area administrators'
// scope and the bounded walk up a row's ancestors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/commands/share_lib/rights.h"
#include "database/core/mysql_api.h"

class DbCmdContext;

// ShareLibRec, the header of an object in requests and answers; an object
// travels as the header, rightcnt entries, then its data.
inline constexpr size_t kShareLibRecSize = 448;
inline constexpr size_t kSlName = 8, kSlNameSize = 100;
inline constexpr size_t kSlPid = 108, kSlType = 116, kSlCryptId = 120;
inline constexpr size_t kSlComment = 128, kSlCommentSize = 256;
inline constexpr size_t kSlMtime = 384, kSlUserId = 388, kSlMd5 = 396, kSlDataLen = 400;
inline constexpr size_t kSlRightCnt = 404, kSlFolderRights = 408, kSlZipLen = 416, kSlObjRights = 420;

inline constexpr int64_t kPersonalFolderBase = 1000000000;  // + user id, under "Users"
inline constexpr int64_t kFirstShareLibObjectId = 2000000000;
// Largest stored data of one object.
inline constexpr int64_t kShareLibMaxData = 0xfffffff;

// Results of the library's operations.
inline constexpr int kShareLibNameUsed = -1;
inline constexpr int kShareLibNoRight = -2;
inline constexpr int kShareLibCryptMismatch = -3;
inline constexpr int kShareLibChildList = -4;
inline constexpr int kShareLibDbError = -100;

// The caller, copied from its session while the slot is locked.
struct ShareLibCaller : RightsSubject {
  bool area_record = false;          // an area administrator with its record
  std::vector<int64_t> folders;      // the library folders that record lists
  bool websocket = false;
  // A record listing exactly the one id 0 covers the whole library.
  bool WholeLibrary() const { return folders.size() == 1 && folders[0] == 0; }
};
ShareLibCaller ReadShareLibCaller(DbCmdContext& ctx);
// The same with the folders of another list of the area record
// (kAreaAdminLists: 2 shared-library folders, 3 favourite folders).
ShareLibCaller ReadAreaCaller(DbCmdContext& ctx, size_t list_index);

// One share_lib row, read with kShareLibColumns.
inline constexpr const char* kShareLibColumns =
    "id,pid,name,type,rightcnt,rightdata,cryptid,comment,mtime,userid,md5,datalen,ziplen";
struct ShareLibRow {
  int64_t id = 0, pid = 0, userid = 0, cryptid = 0;
  std::string name, comment, rightdata;
  int32_t type = 0, rightcnt = 0, datalen = 0, ziplen = 0;
  uint32_t mtime = 0, md5 = 0;
  int32_t RightsOf(const RightsSubject& who) const { return GetRightFromText(rightdata, rightcnt, who); }
  int64_t StoredLength() const { return ziplen > 0 ? ziplen : datalen; }
};
ShareLibRow ParseShareLibRow(MYSQL_ROW row);
// The row of id: 1 found, 0 none, -1 the query failed.
int LoadShareLibRow(MYSQL* db, int64_t id, ShareLibRow* out);

// The caller's rights on a container folder: 0xffff for id 0 or a folder that
// does not exist. False when the query failed.
bool ContainerRights(MYSQL* db, int64_t id, const RightsSubject& who, int32_t* rights, ShareLibRow* row = nullptr);

// The crypt id a non-administrator sees in a listing.
int64_t MaskedCryptId(int64_t crypt_id);
// Appends a row as a header (with its entries for administrators). p and o
// are the caller's rights on the container and on the row.
void AppendShareLibRecord(std::vector<uint8_t>* out, const ShareLibRow& row, int32_t p, int32_t o,
                          const ShareLibCaller& who, bool mask_crypt);

// The ids above id, its parent first, up to a root. False when a query
// failed, a row is missing, or the walk meets an id twice (at any depth).
bool ShareLibAncestors(MYSQL* db, int64_t id, std::vector<int64_t>* out);

// What an area administrator writes in the library, by its three rules;
// elsewhere its rights are an administrator's.
enum class AreaScopeOp { kCreate, kChange, kDelete };
// 0, or kShareLibNoRight: at the root only with the whole library; directly
// in "Users" a creation or deletion only with "Users" listed or a list that
// begins with 0; never on a listed folder itself (object 0: none yet).
int AreaAdminScope(const ShareLibCaller& who, int64_t container, int64_t object, AreaScopeOp op);

// True when text is whole UTF-8.
bool IsUtf8Text(const std::string& text);

// The shared library's commands (handlers installed in the command table)
// and the operations they share with the shared layers and the QR-code
// records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/commands/share_lib/share_lib.h"

class DbCmdContext;
class DsDbManager;

// 747, 749, 831, 833: listing, reading, searching, ancestors.
void DealShareLibListCmd(DbCmdContext& ctx);
void DealShareLibReadCmd(DbCmdContext& ctx);
void DealShareLibSearchCmd(DbCmdContext& ctx);
void DealShareLibAncestorsCmd(DbCmdContext& ctx);
// 743, 745, 755: storing a folder or an object (755: an upload the session assembled).
void DealShareLibStoreCmd(DbCmdContext& ctx);
// 751, 763: deleting, copying and moving.
void DealShareLibDeleteCmd(DbCmdContext& ctx);
void DealShareLibPasteCmd(DbCmdContext& ctx);
// 835: rights and owner.
void DealShareLibRightsCmd(DbCmdContext& ctx);

// A change of rights list and owner, passed down by GetChildGroup.
struct RightOwnerChange {
  uint32_t flags = 0;  // bit 0 rights, bit 1 owner, bit 4 rights below, bit 5 owner below
  int64_t new_owner = 0;
  ShareLibCaller who;
  std::vector<uint8_t> entries;  // the new list (whole entries)
  uint32_t now = 0;
};
// Changes one object: 0, kShareLibNoRight, kSlCryptId or kShareLibDbError.
int SetShareLibRightOwner(MYSQL* db, uint32_t flags, int64_t object, int64_t new_owner, const ShareLibCaller& who,
                          std::span<const uint8_t> entries, uint32_t now);
// Changes the listed objects (unless skip_listed) and passes the change
// down their sub-folders as the flags ask: 0, or kShareLibChildList.
int GetChildGroup(MYSQL* db, const RightOwnerChange& change, const std::vector<int64_t>& ids, bool skip_listed);

// Reads one object as a header, entries (administrators) and data; empty
// when refused or missing. who.user_id 0 is the server's own read: no rights
// test, the crypt id test still applies. md5 0: always with data.
std::vector<uint8_t> GetShareLibObj(MYSQL* db, int64_t id, int64_t crypt_id, uint32_t md5, const ShareLibCaller& who);

// Stores an object in request form (header, entries, data): 0 or a negative
// result; *id gets the object's id (0 after a failed creation).
int SetDsCloudObjData(DsDbManager* worker, std::span<const uint8_t> object, const ShareLibCaller& who, uint32_t now,
                      int64_t* id);
// The validity test of a store request (on failure no answer).
bool IsCloudDataReqValid(std::span<const uint8_t> object);

// Recomputes the path of a shared layer after its object's name or parent changed.
void ResetDsLayerPath(MYSQL* db, int64_t id);

// Attachments: pieces of an upload (361) and of a download (359), the users'
// lists of the attachments they hold (363, 365, 367) and the store's status
// (311). The store keeps each attachment once with a reference count, in
// obj_atta (single table) or in obj_atta_info with the bytes in
// obj_atta_data_N (split); an unfinished upload waits in a transfer file
// named by the attachment's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"
#include "server/session/transfer_file.h"

// The 48-byte attachment record of 359 to 362.
inline constexpr size_t kAttaRecSize = 48;
struct AttaRecord {
  int64_t oid = 0;
  int32_t ref = 0;
  uint32_t ctime = 0, lasttime = 0;
  int32_t datalen = 0;  // in 361: the total size of the upload
  int32_t rcvlen = 0;
  int32_t offset = 0;   // of the piece
  int32_t length = 0;   // of the piece
  int32_t rcvok = 0;
  uint16_t dbidx = 0;   // split store: N of obj_atta_data_N
};
AttaRecord DecodeAttaRecord(const uint8_t* p);
void EncodeAttaRecord(const AttaRecord& r, uint8_t* p);

// Which form of the store a command works on, read once per command.
struct AttaStore {
  int32_t index = 0;  // m_iAttaDbIdx: 0 single table, else split
  bool split() const { return index > 0; }
  const char* header_table() const { return split() ? "obj_atta_info" : "obj_atta"; }
};
AttaStore CurrentAttaStore();

// Fills the record's header fields from the store: 1 found, 0 not found,
// -1 the query failed (logged; counts as not found for the callers).
int GetObjAttaInfo(MYSQL* db, const AttaStore& store, AttaRecord* r);

// Held while a piece of an attachment's upload is taken, and while the daily
// clean-up drops an unfinished upload: guards the attachment's transfer file
// and its header row, so pieces of one id go one at a time and the clean-up
// never cuts a piece under its writer.
class AttaPieceLock {
 public:
  explicit AttaPieceLock(int64_t oid);
  ~AttaPieceLock();
  AttaPieceLock(const AttaPieceLock&) = delete;
  AttaPieceLock& operator=(const AttaPieceLock&) = delete;

 private:
  int64_t oid_;
};

// An attachment that no list or favourite has referred to for this long
// goes: at each upload's expiry, and at a conversion of the store.
inline constexpr uint32_t kAttaExpirySeconds = 86400 * 15;

// Largest attachment the store takes: an upload is assembled in memory and
// stored as one blob.
inline constexpr int64_t kMaxAttaBytes = kMaxTransferFileSize;

void DealGetAttaDbStatCmd(DbCmdContext& ctx);    // 311
void DealGetObjAttaDataCmd(DbCmdContext& ctx);   // 359
void DealSetObjAttaDataCmd(DbCmdContext& ctx);   // 361
void DealGetObjAttaListCmd(DbCmdContext& ctx);   // 363
void DealSetObjAttaListCmd(DbCmdContext& ctx);   // 365
void DealDelObjAttaListCmd(DbCmdContext& ctx);   // 367

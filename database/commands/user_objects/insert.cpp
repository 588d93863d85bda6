#include "database/commands/user_objects/insert.h"

#include <utility>

#include "database/commands/user_objects/user_obj_tree.h"
#include "database/core/db_query.h"
#include "database/core/sql_text.h"
#include "foundation/sys/debug_log.h"

namespace {

// A batch goes out in one statement: at most this many rows, and records
// that together fit one bound packet.
constexpr size_t kBatchRows = 100;
constexpr size_t kBatchBytes = kBlobOnePieceMax;

}  // namespace

std::string ObjectInsertHead() {
  return std::string("insert into ") + kUserObjTable +
         "(userid,uoid,uoparentid,delflag,type,mtime,name,md5,datalen,cryptflag,data) values";
}

std::string ObjectRowValues(int64_t owner, const UserObjHeader& h, size_t record_size) {
  std::string sql = "(";
  AppendSqlInt(sql, owner);
  sql += ",";
  AppendSqlInt(sql, h.uoid);
  sql += ",";
  AppendSqlInt(sql, h.uoparentid);
  sql += ",0,";
  AppendSqlInt(sql, h.type);
  sql += ",";
  AppendSqlUint(sql, h.mtime);
  sql += ",";
  AppendSqlText(sql, h.name);
  sql += ",";
  AppendSqlUint(sql, h.md5);
  sql += ",";
  AppendSqlInt(sql, static_cast<int64_t>(record_size));
  sql += ",";
  AppendSqlInt(sql, h.cryptflag);
  return sql + ",?)";
}

int NewObjectBatch::Add(UserObjHeader& h, std::span<const uint8_t> record) {
  if (h.uoid != 0 || record.size() > kBatchBytes) return 0;
  if ((pending_.size() >= kBatchRows || bytes_ + record.size() > kBatchBytes) && !Flush()) return -1;
  if (h.mtime == 0) h.mtime = 1;
  // The root needs no folder row in the user's own tree.
  if (h.uoparentid != kRootFolderId && folders_.count(h.uoparentid) == 0) {
    if (!HasFolderRow(db_, owner_, h.uoparentid)) return -1;
    folders_.insert(h.uoparentid);
  }
  pending_.push_back({h, record, ids_->size()});
  ids_->push_back(0);
  bytes_ += record.size();
  return 1;
}

bool NewObjectBatch::Flush() {
  std::vector<Pending> batch = std::move(pending_);
  pending_.clear();
  bytes_ = 0;
  folders_.clear();
  if (batch.empty()) return true;
  // Ids drawn from 63 random bits: the insert itself is the check, since a
  // taken id fails the statement as a whole and sends it the slow way below.
  std::set<int64_t> drawn;
  std::string sql = ObjectInsertHead();
  std::vector<std::span<const uint8_t>> records;
  for (Pending& p : batch) {
    do {
      p.header.uoid = DrawUserObjKeyId();
    } while (!drawn.insert(p.header.uoid).second);
    if (!records.empty()) sql += ",";
    sql += ObjectRowValues(owner_, p.header, p.record.size());
    records.push_back(p.record);
  }
  if (SaveBlobsOpt(db_, sql, records, "CDbShare::CmdSetObjData,") == 0) {
    for (const Pending& p : batch) (*ids_)[p.slot] = p.header.uoid;
    return true;
  }
  // One object after another with checked ids, as separate writes would
  // have gone: those before a failed one stay stored.
  for (Pending& p : batch) {
    p.header.uoid = GetUserObjKeyId(db_, owner_);
    if (p.header.uoid == 0) {
      PrintLog(1, "CDbSrv::CMD_SET_OBJ_DATA Error,get id");
      return false;
    }
    if (__SaveBlobOpt(db_, ObjectInsertHead() + ObjectRowValues(owner_, p.header, p.record.size()), p.record.data(),
                      p.record.size()) != 0) {
      PrintLog(0x20, "CDbShare::CmdSetObjData Error,MYSQL_QUERY,%s", SqlError(db_));
      return false;
    }
    (*ids_)[p.slot] = p.header.uoid;
  }
  return true;
}

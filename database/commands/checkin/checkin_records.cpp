// The check-in and position records as they travel, and the rows they come
// from.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "database/commands/checkin/checkin.h"
#include "database/core/db_query.h"
#include "foundation/codec/bytes.h"

// Converts check-in relations and position reports between fixed-offset byte records, database
// rows and structs. The column helpers turn a text column into a number, with NULL read as zero,
// and RelateFromRow builds on them. The Decode and Encode pairs share their offsets, so a layout
// change has to be made on both sides. The single-record functions take a bare pointer and check
// no length, so the caller must supply a full record; the two list readers take spans and stop
// after the last whole entry.
int64_t ColInt(MYSQL_ROW row, int i) { return row[i] != nullptr ? strtoll(row[i], nullptr, 10) : 0; }

uint32_t ColUint(MYSQL_ROW row, int i) {
  // Unsigned columns: decimal text of at most 10 digits, wrapping in 32 bits.
  char digits[11] = {};
  // Ten characters at most are copied, so the zeroed eleventh byte still ends the text.
  if (row[i] != nullptr) strncpy(digits, row[i], 10);
  // For example, 4294967297 comes out as 1.
  return static_cast<uint32_t>(strtoull(digits, nullptr, 10));
}

double ColDouble(MYSQL_ROW row, int i) {
  const double v = row[i] != nullptr ? strtod(row[i], nullptr) : 0;
  // strtod accepts "nan" and "inf" and overflows to infinity; all of these become 0.
  return std::isfinite(v) ? v : 0;
}

CheckinRelate DecodeCheckinRelate(const uint8_t* rec) {
  CheckinRelate r;
  r.idkey = LoadI32(rec);
  r.userid = LoadI64(rec + 4);
  r.cpid = LoadI64(rec + 12);
  r.dist = LoadI32(rec + 20);
  r.kind = LoadI32(rec + 24);
  r.tmday = LoadU32(rec + 28);
  r.tmdayend = LoadU32(rec + 32);
  // Bytes 36 to 39 are skipped here and left zero by the encoder, so they do not survive a round
  // trip.
  r.tmend = LoadU32(rec + 40);
  r.lng = LoadF64(rec + 44);
  r.lat = LoadF64(rec + 52);
  r.type = rec[60];
  r.mask = rec[61];
  return r;
}

void EncodeCheckinRelate(const CheckinRelate& r, uint8_t* rec) {
  memset(rec, 0, kCheckinRelateRecSize);
  StoreI32(rec, r.idkey);
  StoreI64(rec + 4, r.userid);
  StoreI64(rec + 12, r.cpid);
  StoreI32(rec + 20, r.dist);
  StoreI32(rec + 24, r.kind);
  StoreU32(rec + 28, r.tmday);
  StoreU32(rec + 32, r.tmdayend);
  StoreU32(rec + 40, r.tmend);
  StoreF64(rec + 44, r.lng);
  StoreF64(rec + 52, r.lat);
  rec[60] = r.type;
  rec[61] = r.mask;
}

std::vector<CheckinRelate> DecodeCheckinRelates(std::span<const uint8_t> recs, int32_t count) {
  std::vector<CheckinRelate> out;
  // A negative count reads as none, and a count larger than the buffer ends at the last record
  // that fits whole.
  for (size_t i = 0; i < static_cast<size_t>(std::max(count, 0)) && (i + 1) * kCheckinRelateRecSize <= recs.size(); ++i) {
    out.push_back(DecodeCheckinRelate(recs.data() + i * kCheckinRelateRecSize));
  }
  return out;
}

CheckinRelate RelateFromRow(MYSQL_ROW row) {
  CheckinRelate r;
  r.idkey = static_cast<int32_t>(ColInt(row, 0));
  r.userid = ColInt(row, 1);
  r.dist = static_cast<int32_t>(ColInt(row, 2));
  // Two values are packed in one column: 0x0205 gives kind 5 and mask 2, which is Monday, since
  // bit 0 is Sunday.
  const int64_t loopflag = ColInt(row, 3);
  r.kind = static_cast<int32_t>(loopflag & 0xff);
  r.mask = static_cast<uint8_t>(loopflag >> 8 & 0xff);
  r.tmday = ColUint(row, 4);
  r.tmdayend = ColUint(row, 5);
  // Column 6 is passed over, and type, lng and lat are left for the caller to fill.
  r.tmend = ColUint(row, 7);
  r.cpid = ColInt(row, 8);
  // A weekly relation without weekdays is due on the weekday it starts.
  if ((r.kind == 5 || r.kind == 6) && r.mask == 0) {
    const time_t t = static_cast<time_t>(r.tmday);
    struct tm tm {};
    localtime_r(&t, &tm);
    // tm_wday counts from Sunday as 0, so a start on a Wednesday gives 1 << 3 = 8. The weekday is
    // that of the process's local time zone.
    r.mask = static_cast<uint8_t>(1u << tm.tm_wday);
  }
  return r;
}

UserSta DecodeUserSta(const uint8_t* rec) {
  UserSta s;
  s.lat = LoadF64(rec);
  s.lng = LoadF64(rec + 8);
  s.alt = LoadI32(rec + 16);
  s.speed = LoadI32(rec + 20);
  s.time = LoadU32(rec + 24);
  s.gcj02 = rec[28];
  s.status = rec[29];
  s.diff = LoadI16(rec + 30);
  s.extra = LoadF64(rec + 32);
  return s;
}

void EncodeUserSta(const UserSta& s, uint8_t* rec) {
  StoreF64(rec, s.lat);
  StoreF64(rec + 8, s.lng);
  StoreI32(rec + 16, s.alt);
  StoreI32(rec + 20, s.speed);
  StoreU32(rec + 24, s.time);
  rec[28] = s.gcj02;
  rec[29] = s.status;
  StoreI16(rec + 30, s.diff);
  StoreF64(rec + 32, s.extra);
}

std::vector<int64_t> ReadI64Ids(std::span<const uint8_t> body, size_t max) {
  std::vector<int64_t> ids;
  // A tail shorter than eight bytes is ignored: 20 bytes give two ids.
  for (size_t i = 0; i < std::min(body.size() / 8, max); ++i) ids.push_back(LoadI64(body.data() + 8 * i));
  return ids;
}

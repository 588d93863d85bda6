/*
 * Stores object records in one byte buffer and finds them again by walking length headers. The
 * first Add stores its record bare; the second turns the pack into a list, and later ones append
 * to it. Count and GetRecord accept both forms, and GetObj passes the record found to DecodeObj.
 * type, length and count describe the buffer, so they have to change together with it.
 */
#include "objects/records/obj_pack.h"

#include <cstring>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_types.h"

namespace {

constexpr int64_t kInt32Max = 0x7fffffff;

// Capacity for the next append: exactly what is needed, and half as much again
// once the pack holds more than 100 records, so long lists grow geometrically.
int64_t NextCapacity(int64_t needed, int32_t count) {
  // With 101 records and 1000 bytes needed this gives 1500. The 64-bit sum cannot overflow before
  // the cap is applied.
  if (count > 100) needed = needed * 3 / 2;
  return needed > kInt32Max ? kInt32Max : needed;
}

}  // namespace

ObjPack* NewObjPack() { return new (std::nothrow) ObjPack(); }

void DeleteObjPack(ObjPack* pack) { delete pack; }

void FreeObjPack(ObjPack* pack, bool deleteSelf) {
  if (!pack) return;
  // Swapping with an empty vector releases the memory; clear() would keep the capacity.
  std::vector<uint8_t>().swap(pack->buffer);
  if (deleteSelf) delete pack;
}

void StoreObjPackHead(const ObjPack& pack, uint8_t* out) {
  // Zeroing first covers the gaps between fields, such as offsets 44 to 47, and everything after
  // 61.
  memset(out, 0, kObjPackHeadLen);
  StoreI64(out, pack.FromID);
  StoreI64(out + 8, pack.LogID);
  StoreI32(out + 16, pack.count);
  StoreI32(out + 20, pack.MsgAttr);
  StoreI32(out + 24, pack.type);
  StoreI32(out + 28, pack.Direction);
  StoreI32(out + 32, pack.length);
  StoreI32(out + 36, pack.length);
  StoreI32(out + 40, pack.LogTm);
  StoreI64(out + 48, pack.ExtID);
  StoreI32(out + 56, pack.ExtLen);
  out[60] = pack.ExtType;
  out[61] = pack.ExtDataOK;
}

int ObjPack::Add(int32_t recordType, std::span<const uint8_t> data,
                 std::span<const uint8_t> head) {
  const int64_t n = static_cast<int64_t>(head.size()) + static_cast<int64_t>(data.size());
  if (n >= kMaxObjRecordLen) return 0;
  try {
    if (type == 0) {
      buffer.clear();
      buffer.reserve(static_cast<size_t>(n + 16));
      buffer.insert(buffer.end(), head.begin(), head.end());
      buffer.insert(buffer.end(), data.begin(), data.end());
      type = recordType;
      length = static_cast<int32_t>(n);
      count = 1;
      return 1;
    }
    // A bare record of 10 bytes grows to 18 with its header; adding one of 5 bytes then makes 31.
    // If the new record is refused after this step, the pack is a valid list of one.
    if (type != kObjList) {
      // The one bare record becomes the first entry of a list.
      uint8_t header[8];
      StoreI32(header, length);
      StoreI32(header + 4, type);
      buffer.resize(static_cast<size_t>(length));
      buffer.insert(buffer.begin(), header, header + 8);
      length += 8;
      type = kObjList;
    }
    // Counts 8 bytes for the new header and 8 spare, in 64 bits so the limit test itself cannot
    // overflow.
    const int64_t needed = static_cast<int64_t>(length) + n + 16;
    if (needed > kInt32Max) return 0;
    if (capacity() < needed) buffer.reserve(static_cast<size_t>(NextCapacity(needed, count)));
    uint8_t header[8];
    StoreI32(header, static_cast<int32_t>(n));
    StoreI32(header + 4, recordType);
    buffer.resize(static_cast<size_t>(length));
    buffer.insert(buffer.end(), header, header + 8);
    buffer.insert(buffer.end(), head.begin(), head.end());
    buffer.insert(buffer.end(), data.begin(), data.end());
    length = static_cast<int32_t>(length + n + 8);
    count += 1;
    return 1;
  } catch (const std::bad_alloc&) {
    // length is raised only after all inserts, so cutting back to it removes a half-written
    // record.
    buffer.resize(static_cast<size_t>(length));
    return 0;
  }
}

int ObjPack::Count() {
  if (type == 0 || length <= 0) {
    count = 0;
    return 0;
  }
  if (type != kObjList) {
    count = 1;
    return 1;
  }
  int records = 0;
  int64_t pos = 0;
  while (length - pos >= 8) {
    const int64_t n = LoadI32(buffer.data() + pos);
    // A negative or overlong length ends the walk; the records before it still count.
    if (n < 0 || 8 + n > length - pos) break;
    pos += 8 + n;
    ++records;
  }
  count = records;
  return records;
}

// Walks from the start on each call, so later indexes cost more. The span points into the buffer
// and is valid only until the pack changes.
bool ObjPack::GetRecord(int index, std::span<const uint8_t>* record,
                        int32_t* recordType) const {
  if (index < 0 || type == 0 || length <= 0) return false;
  if (type != kObjList) {
    if (index != 0) return false;
    *record = bytes();
    *recordType = type;
    return true;
  }
  int64_t pos = 0;
  for (int i = 0;; ++i) {
    if (length - pos < 8) return false;
    const int64_t n = LoadI32(buffer.data() + pos);
    if (n < 0 || n >= kMaxObjRecordLen || n > length - pos - 8) return false;
    if (i == index) {
      *record = std::span<const uint8_t>(buffer.data() + pos + 8, static_cast<size_t>(n));
      *recordType = LoadI32(buffer.data() + pos + 4);
      return true;
    }
    pos += 8 + n;
  }
}

// Returns 0 both when there is no such record and when decoding fails.
int ObjPack::GetObj(void** out, int32_t* outType, int index) const {
  std::span<const uint8_t> record;
  int32_t recordType = 0;
  if (!GetRecord(index, &record, &recordType)) return 0;
  return DecodeObj(record, recordType, out, outType);
}

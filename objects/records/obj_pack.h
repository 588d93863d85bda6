// ObjPack: the container of binary object records. One record is stored bare
// (the pack's type is the record's type, no header); from the second record on
// the pack is a list (type 100) of {int32 length, int32 type, bytes}.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct ObjPack {
  // Message fields: filled by the stored-message decoder, untouched here.
  int64_t FromID = 0;
  int64_t LogID = 0;
  int32_t count = 0;  // number of records
  int32_t MsgAttr = 0;
  int32_t type = 0;   // 0 empty, the record's type when bare, 100 for a list
  int32_t Direction = 0;
  int32_t length = 0;  // bytes used in buffer
  int32_t LogTm = 0;
  int64_t ExtID = 0;
  int32_t ExtLen = 0;
  uint8_t ExtType = 0;
  uint8_t ExtDataOK = 0;
  std::vector<uint8_t> buffer;  // buffer.size() == length

  // Appends one record whose bytes are head followed by data. 1 added, 0 refused.
  int Add(int32_t recordType, std::span<const uint8_t> data,
          std::span<const uint8_t> head = {});
  // Encodes an in-memory object by its type and appends the record. Encoders
  // may adjust the object (a failed owner check, raised point digits).
  int AddObj(void* object, int32_t objType);
  // Recounts the records (a list stops at a bad header); stored in count.
  int Count();
  // Decodes the record at index into a new object, as DecodeObj.
  int GetObj(void** out, int32_t* outType, int index) const;
  // The record at index and its type; false when there is none.
  bool GetRecord(int index, std::span<const uint8_t>* record, int32_t* recordType) const;
  // Bytes allocated for the buffer (grows by the container's rule).
  int64_t capacity() const { return static_cast<int64_t>(buffer.capacity()); }
  std::span<const uint8_t> bytes() const { return {buffer.data(), static_cast<size_t>(length)}; }
};

// A record of this many bytes (head included) or more is refused.
inline constexpr int64_t kMaxObjRecordLen = 0x7ffffc00;

// The pack's head as TCP clients read it in front of a pack's records (an
// object pushed to users): the fields in their order at their natural
// offsets, FromID at 0, LogID 8, count 16, MsgAttr 20, type 24, Direction 28,
// length 32, capacity 36 (written as length: exactly the bytes that follow),
// LogTm 40, ExtID 48, ExtLen 56, ExtType 60, ExtDataOK 61, the rest zero
// (where a client keeps its buffer's address: no address leaves the server).
inline constexpr size_t kObjPackHeadLen = 112;
void StoreObjPackHead(const ObjPack& pack, uint8_t* out);

ObjPack* NewObjPack();
void DeleteObjPack(ObjPack* pack);
// Frees the buffer (count, type and length stay); the pack too when deleteSelf.
void FreeObjPack(ObjPack* pack, bool deleteSelf);

// Attachment records (format 101): fixed head, data, then the auxiliary text.
#include "objects/records/atta_obj.h"

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "foundation/text/utf.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"
#include "objects/records/obj_types.h"

namespace {

constexpr size_t kHeadLen = 100;
// A name of 51 bytes from offset 28 ends before byte 79, and a type of 9 bytes from offset 80 ends
// before byte 89, so a zero byte remains behind each.
constexpr size_t kRecordNameMax = 51;
constexpr size_t kRecordTypeMax = 9;
constexpr size_t kAuxTextMax = 255;

// Copies a zero-padded record field into a fixed text, cut at invalid UTF-8.
void CopyCutUtf8(char* dest, size_t destSize, const uint8_t* src, size_t max) {
  // The encoder cuts names by bytes, which can split a character at the end; the second step
  // removes such a remainder.
  SetFieldText(dest, destSize, FieldText(reinterpret_cast<const char*>(src), max));
  CutInvalidUtf8(dest);
}

}  // namespace

int EncodeAttaObj(ObjPack& pack, const AttaObj& atta) {
  // The size is checked before the data is copied and before it is narrowed to the 32-bit length
  // field.
  if (atta.Data.size() > static_cast<size_t>(kMaxObjRecordLen)) return 0;
  std::vector<uint8_t> rec(kHeadLen, 0);
  uint8_t* p = rec.data();
  StoreI16(p, 101);
  StoreI64(p + 8, atta.AttaID);
  StoreI32(p + 16, static_cast<int32_t>(atta.Data.size()));
  StoreI32(p + 20, atta.tmCreate);
  StoreI32(p + 24, atta.tmModify);
  const std::string_view name = FieldText(atta.Name);
  memcpy(p + 28, name.data(), std::min(name.size(), kRecordNameMax));
  const std::string_view ext = FieldText(atta.ExtTypeName);
  memcpy(p + 80, ext.data(), std::min(ext.size(), kRecordTypeMax));
  p[90] = atta.ExtSave;
  const std::string_view aux = FieldText(atta.AuxText);
  // The length is stored in one byte, so a text of 300 bytes is written as its first 255.
  const size_t auxLen = std::min(aux.size(), kAuxTextMax);
  p[91] = static_cast<uint8_t>(auxLen);
  // Growing the vector may move it, so the head pointer must not be used from here on. The data
  // goes first because the decoder finds the text at head length plus data length.
  rec.insert(rec.end(), atta.Data.begin(), atta.Data.end());
  rec.insert(rec.end(), aux.begin(), aux.begin() + static_cast<ptrdiff_t>(auxLen));
  return pack.Add(kObjAtta, rec);
}

int DecodeAttaObj(std::span<const uint8_t> record, AttaObj** out) {
  if (record.size() < kHeadLen) return 0;
  const uint8_t* p = record.data();
  const int32_t dataLen = LoadI32(p + 16);
  // The sign is tested before the cast, and the subtraction cannot wrap after the check above. A
  // record of 150 bytes allows at most 50 bytes of data.
  if (dataLen < 0 || static_cast<uint64_t>(dataLen) > record.size() - kHeadLen) return 0;
  // A size query ends here, after the lengths are checked and before anything is allocated.
  if (!out) return kAttaObjSize;
  std::unique_ptr<AttaObj> a(new (std::nothrow) AttaObj());
  if (!a) return 0;
  a->AttaID = LoadI64(p + 8);
  a->tmCreate = LoadI32(p + 20);
  a->tmModify = LoadI32(p + 24);
  CopyCutUtf8(a->Name, sizeof(a->Name), p + 28, kRecordNameMax);
  SetFieldText(a->ExtTypeName, FieldText(reinterpret_cast<const char*>(p + 80), kRecordTypeMax));
  a->ExtSave = p[90];
  a->Data.assign(p + kHeadLen, p + kHeadLen + dataLen);
  const size_t auxLen = p[91];
  // The data length check keeps this offset within the record, so the subtraction below cannot
  // wrap.
  const size_t auxAt = kHeadLen + static_cast<size_t>(dataLen);
  // A text that runs past the record is dropped, the rest kept.
  if (auxLen <= record.size() - auxAt) CopyCutUtf8(a->AuxText, sizeof(a->AuxText), p + auxAt, auxLen);
  *out = a.release();
  return kAttaObjSize;
}

void FreeAttaObj(AttaObj* atta, bool deleteSelf) {
  if (!atta) return;
  // The swap gives the data's memory back even when the object is kept.
  std::vector<uint8_t>().swap(atta->Data);
  if (deleteSelf) delete atta;
}

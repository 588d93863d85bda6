// Folder heads (type 30) and the folder's item array.
#include "objects/records/folder_obj.h"

#include <ctime>
#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_text.h"

namespace {

// The encoder starts with one byte less than this, 100 zeroed bytes, and the appended name brings
// the length byte at offset 100. The decoder's size check against 101 covers the fixed offsets it
// reads.
constexpr size_t kFixedLen = 101;  // up to and including the name's length byte

}  // namespace

bool FolderObj::Reserve(int32_t n) {
  const size_t more = static_cast<size_t>(n > 1 ? n : 1);
  try {
    // With 10 items in a capacity of 10 and n = 5, the array is reserved for 10 + 5 + 100 = 115;
    // an array that never held anything gets exactly 5. When the room is already there nothing
    // moves, so pointers to items stay valid.
    if (Items.capacity() - Items.size() < more) {
      // A full array grows by the request plus 100 spare items.
      Items.reserve(Items.empty() && Items.capacity() == 0 ? more : Items.size() + more + 100);
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

FolderObj* NewFolder() {
  auto* folder = new (std::nothrow) FolderObj();
  if (!folder) return nullptr;
  folder->AutoLoad = 1;
  folder->LoadOk = 1;
  folder->CreateTime = static_cast<int32_t>(time(nullptr));
  return folder;
}

int EncodeFolderObj(ObjPack& pack, const FolderObj* folder) {
  // A folder may declare more children than it holds, as when its items are not loaded, but not
  // fewer: ChildMark 3 with no items is written, ChildMark 2 with 3 items gives 0 and adds
  // nothing.
  if (!folder || folder->ChildMark < folder->Child()) return 0;
  const FolderObj& f = *folder;
  std::vector<uint8_t> rec(kFixedLen - 1, 0);
  uint8_t* p = rec.data();
  StoreI32(p + 8, f.LineClr);
  p[12] = f.LineType;
  p[13] = f.LineWid;
  p[14] = f.LineAlpha;
  p[15] = f.AuxByte4;
  StoreI32(p + 16, f.ChildMark);
  // This order is the record's, not the struct's: SaveMerge lands at offset 20 and ShowLevelMax at
  // 31, where DecodeFolderObj picks them up one by one.
  const uint8_t bytes[12] = {f.SaveMerge, f.Group,    f.AutoLoad, f.ShowLevel,
                             f.AuxByte2,  f.Share,    f.ReadOnly, f.Link,
                             f.LinkAutoCheck, f.NotHotId, f.Relate, f.ShowLevelMax};
  memcpy(p + 20, bytes, 12);
  memcpy(p + 32, f.Carried, 16);
  StoreI32(p + 48, f.Bind);
  StoreI32(p + 52, f.BindCheck);
  StoreI32(p + 56, f.AuxInt1);
  p[60] = f.AuxByte1;
  p[61] = f.AuxByte3;
  StoreI32(p + 64, f.CreateTime);
  // The limits are one below the sizes of Name and LinkUrl, which leaves room for the terminating
  // NUL when the record is read back.
  AppendByteLenStr(rec, FieldText(f.Name), 99);
  AppendByteLenStr(rec, FieldText(f.LinkUrl), 255);
  return pack.Add(kObjFolder, rec);
}

int DecodeFolderObj(std::span<const uint8_t> record, FolderObj** out) {
  if (record.size() < kFixedLen) return 0;
  // LoadOk stays 0 here, unlike in NewFolder, because the record brings no items.
  std::unique_ptr<FolderObj> f(new (std::nothrow) FolderObj());
  if (!f) return 0;
  const uint8_t* p = record.data();
  f->LineClr = LoadI32(p + 8);
  f->LineType = p[12];
  f->LineWid = p[13];
  f->LineAlpha = p[14];
  f->AuxByte4 = p[15];
  f->ChildMark = LoadI32(p + 16);
  f->SaveMerge = p[20];
  f->Group = p[21];
  f->AutoLoad = p[22];
  f->ShowLevel = p[23];
  f->AuxByte2 = p[24];
  f->Share = p[25];
  f->ReadOnly = p[26];
  f->Link = p[27];
  f->LinkAutoCheck = p[28];
  f->NotHotId = p[29];
  f->Relate = p[30];
  f->ShowLevelMax = p[31];
  memcpy(f->Carried, p + 32, 16);
  f->Bind = LoadI32(p + 48);
  f->BindCheck = LoadI32(p + 52);
  f->AuxInt1 = LoadI32(p + 56);
  f->AuxByte1 = p[60];
  f->AuxByte3 = p[61];
  f->CreateTime = LoadI32(p + 64);
  // Starts at the name's length byte; pos is carried from the first read to the second, so the
  // name must be read before the link.
  size_t pos = 100;
  if (!ReadLenStr(record, &pos, f->Name, sizeof(f->Name), 1) ||
      !ReadLenStr(record, &pos, f->LinkUrl, sizeof(f->LinkUrl), 1))
    return 0;
  // Ownership passes to the caller only once both strings are read; without an output slot the
  // folder is freed on return.
  if (out) *out = f.release();
  return kFolderObjSize;
}

void FreeFolderObj(FolderObj* folder, bool deleteSelf) {
  if (!folder) return;
  if (deleteSelf) {
    delete folder;
    return;
  }
  *folder = FolderObj();
}

void FreeFolderTree(FolderObj* folder) {
  if (!folder) return;
  for (ObjItem& item : folder->Items) {
    if (!item.Object) continue;
    // Sub-folders recurse so that their own children go first; the recursion is as deep as the
    // folders are nested.
    if (item.Type == kObjFolder) {
      FreeFolderTree(static_cast<FolderObj*>(item.Object));
    } else {
      FreeObj(item.Object, item.Type, true);
    }
    item.Object = nullptr;
  }
  delete folder;
}

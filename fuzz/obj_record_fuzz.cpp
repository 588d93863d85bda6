// Decodes one map-object record of a chosen type (first input byte), with and
// without an output slot; a decoded object is encoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace {

constexpr int32_t kTypes[] = {7, 8, 11, 13, 20, 28, 30, 31, 47, 32, 6, 12, 21, 22, 46};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  const std::span<const uint8_t> record(data + 1, size - 1);
  DecodeObj(record, type, nullptr);
  void* object = nullptr;
  int32_t outType = 0;
  if (DecodeObj(record, type, &object, &outType) > 0 && object) {
    ObjPack pack;
    if (type == kObjFolderTree) {
      EncodeFolderTreeRec(pack, *static_cast<ObjItem*>(object));
    } else {
      pack.AddObj(object, type == kObjItemRec ? kObjItem : type);
    }
    if (pack.type != 0 && pack.type != kObjList) {
      void* again = nullptr;
      int32_t againType = 0;
      if (pack.GetObj(&again, &againType, 0) > 0) DeleteObj(again, againType);
    }
    DeleteObj(object, outType);
  }
  return 0;
}

// Stored message records and compressed object records from outside: the
// unpackers must check every declared length, and the packs they return
// must be safe to walk and decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "objects/records/obj_pack.h"
#include "objects/records/obj_transfer.h"
#include "objects/records/obj_types.h"

namespace {

// The records of a returned pack must be walkable within its bytes, and
// each must decode or be refused cleanly.
void Walk(ObjPack* pack) {
  if (pack == nullptr) return;
  if (pack->length != static_cast<int32_t>(pack->buffer.size())) abort();
  const int count = pack->Count();
  for (int i = 0; i <= count; ++i) {
    std::span<const uint8_t> record;
    int32_t type = 0;
    if (pack->GetRecord(i, &record, &type) != (i < count)) abort();
    void* object = nullptr;
    if (pack->GetObj(&object, &type, i) > 0 && object != nullptr) FreeObj(object, type, true);
  }
  DeleteObjPack(pack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  Walk(UnpackObjTransfer(input));
  Walk(UnpackObjRecord(input));
  return 0;
}

// Records of the further object kinds from outside. The first byte picks the
// kind, the rest is the record. A record that decodes must encode again into
// a record that decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace {

constexpr int32_t kKinds[] = {34, 35, 36, 37, 44, 45, 48, 50, 51, 54, 55, 56, 57, 58, 59};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t type = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  std::span<const uint8_t> record(data + 1, size - 1);
  void* object = nullptr;
  if (DecodeObj(record, type, &object) <= 0) return 0;
  ObjPack pack;
  if (pack.AddObj(object, type) == 1 && DecodeObj(pack.bytes(), type, nullptr) <= 0) abort();
  FreeObj(object, type, true);
  return 0;
}

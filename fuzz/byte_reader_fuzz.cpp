// Reads a little record stream of {u8 kind, u32 length, bytes} until the input
// runs out; the reader must never read past the end.
#include <cstddef>
#include <cstdint>

#include "foundation/codec/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader r(data, size);
  while (r.ok() && r.remaining() > 0) {
    uint8_t kind = r.U8();
    uint32_t len = r.U32();
    auto body = r.Bytes(len);
    if (kind == 1 && !body.empty()) {
      ByteReader inner(body);
      inner.I64();
      inner.F64();
    }
  }
  return 0;
}

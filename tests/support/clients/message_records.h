// The send request of a message (31) in its current form: receiver, the
// extension's type, the text, the extension and the sender's local id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"

inline std::vector<uint8_t> SendBody(int64_t receiver, const std::string& text, int64_t local_id,
                                     uint8_t ext_type = 0, const std::vector<uint8_t>& ext = {}) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.I64(receiver);
  w.U8(ext_type);
  w.U8(0);
  w.U16(static_cast<uint16_t>(text.size()));
  w.I32(static_cast<int32_t>(ext.size()));
  w.Bytes(text.data(), text.size());
  w.Bytes(ext);
  w.I64(local_id);
  return b;
}

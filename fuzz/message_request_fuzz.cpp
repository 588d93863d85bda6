// The send-message request reader, in both the current form and the older
// object-record form: any bytes give a decoded message or false, never a
// read out of bounds.
//
// Input: u8 form (bit 0 set: the older form), then the request body without
// its local id.
#include <cstddef>
#include <cstdint>
#include <span>

#include "database/commands/messages/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t version = (data[0] & 1) != 0 ? 10 : 300;
  DecodedMsg msg;
  if (DecodeFndMsg(std::span<const uint8_t>(data + 1, size - 1), version, &msg)) {
    // What was decoded stays within what a message may carry.
    if (msg.text.size() > 4095 || msg.ext.size() > size) __builtin_trap();
  }
  return 0;
}

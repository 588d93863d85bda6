// Stored message records as the message store lays them out: a 56-byte
// head, the text, then the stored extension bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/objects/layout.h"

struct Message {
  int64_t logId = 11, senderId = 22, messageId = 33;
  int32_t time = 44;
  uint8_t type = 6, zip = 0, extType = 0, extPresent = 0, attr = 0, direction = 0;
  std::string text;
  std::vector<uint8_t> ext;
  int32_t extPlain = -1;  // -1: the stored length

  std::vector<uint8_t> Bytes() const {
    Layout g(56);
    g.I64(0, logId).I64(8, senderId).I64(16, messageId).I32(24, time);
    g.I32(28, static_cast<int32_t>(text.size())).I32(32, static_cast<int32_t>(ext.size()));
    g.I32(36, extPlain >= 0 ? extPlain : static_cast<int32_t>(ext.size()));
    g.U8(40, type).U8(41, zip).U8(42, extType).U8(43, extPresent).U8(45, attr).U8(47, direction);
    g.Text(56, text).Put(56 + text.size(), ext.data(), ext.size());
    return g.bytes();
  }
};

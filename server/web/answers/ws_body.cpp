/*
 * Turns the fixed-size fields and records of an answer body into plain values and JSON fragments.
 * Each text read is bounded by its field size, and each count by the bytes present.
 */
#include "server/web/answers/ws_body.h"

#include <algorithm>
#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/json_fragments.h"
#include "foundation/text/utf.h"

size_t WsRecordCount(std::span<const uint8_t> body, int64_t value, size_t stride, size_t head) {
  if (value <= 0 || stride == 0 || body.size() < head) return 0;
  // The division drops a partial last record: 250 bytes with stride 80 hold 3, so a value of 5
  // becomes 3.
  const uint64_t whole = (body.size() - head) / stride;
  return static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(value), whole));
}

std::string WsFieldText(const uint8_t* field, size_t size) {
  const auto* chars = reinterpret_cast<const char*>(field);
  return std::string(chars, strnlen(chars, size));
}

std::string WsFieldName(const uint8_t* field, size_t size) {
  std::string name = WsFieldText(field, size);
  name.resize(static_cast<size_t>(CutInvalidUtf8(name.data())));
  return name;
}

void WsPutText(std::string& out, const char* name, const uint8_t* field, size_t size, const char* sep) {
  JsonPutString(out, name, WsFieldText(field, size).c_str(), sep);
}

void WsPutIdTexts(std::string& out, const char* name, std::span<const uint8_t> body) {
  out.append("\"").append(name).append("\":[");
  // Leftover bytes shorter than one id are skipped. Ids are quoted because JavaScript numbers lose
  // precision above 2^53.
  for (size_t i = 0; i + 8 <= body.size(); i += 8) {
    if (i > 0) out += ",";
    out.append("\"").append(std::to_string(LoadI64(body.data() + i))).append("\"");
  }
  out += "]";
}

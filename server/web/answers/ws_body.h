// Reading packet-answer bodies for the JSON forms. The bodies come from the
// command layer and the database workers; a count taken from an answer's value
// is still clamped to what the body holds, so no form reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Records of stride bytes after head bytes: value, clamped to 0 and to the
// whole records the body holds.
size_t WsRecordCount(std::span<const uint8_t> body, int64_t value, size_t stride, size_t head = 0);
// The text of a fixed field up to its first NUL, never past the field.
std::string WsFieldText(const uint8_t* field, size_t size);
// As WsFieldText, cut at the first invalid UTF-8 sequence.
std::string WsFieldName(const uint8_t* field, size_t size);
// "name":"text of the field" and sep.
void WsPutText(std::string& out, const char* name, const uint8_t* field, size_t size, const char* sep = ",");
// "name":["id","id",..] with the int64 ids of the whole body, as decimal texts.
void WsPutIdTexts(std::string& out, const char* name, std::span<const uint8_t> body);

// Writes "name":[{..},{..}] with one object per record: n records of stride
// bytes from first; put(out, record) writes one record's members.
template <typename PutMembers>
void WsPutList(std::string& out, const char* name, const uint8_t* first, size_t n, size_t stride, PutMembers put) {
  out.append("\"").append(name).append("\":[");
  for (size_t i = 0; i < n; ++i) {
    out += i > 0 ? ",{" : "{";
    put(out, first + i * stride);
    out += "}";
  }
  out += "]";
}

#include "server/session/login_record.h"

#include "foundation/codec/bytes.h"

bool ParseLoginRecord(std::span<const uint8_t> body, LoginRecord* out) {
  if (body.size() < static_cast<size_t>(kLoginMinLen) ||
      body.size() > static_cast<size_t>(kLoginMaxLen)) {
    return false;
  }
  ByteReader reader(body);
  LoginRecord record;
  record.machine_code = reader.I64();
  record.login_word = reader.U16();
  record.client_version = reader.U16();
  record.kind = reader.U8();
  reader.Skip(sizeof(tagLogin::unused));
  std::string_view name = reader.Text(sizeof(tagLogin::name));
  // The name must end within its field; one that fills it is cut so that it
  // never runs on into the proof.
  size_t end = name.find('\0');
  if (end == std::string_view::npos) end = name.size() - 1;
  record.name.assign(name.substr(0, end));
  reader.CopyTo(record.proof, sizeof(record.proof));
  if (!reader.ok()) return false;
  *out = std::move(record);
  return true;
}

// The records the user directory's requests carry: a group (80 bytes: id,
// parent id, name), a user (128 bytes: id, group id, name, password) and an
// area administrator (its groups, rights and login limits).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "server/admin/admin_rights.h"

inline std::vector<uint8_t> GroupRec(int32_t id, int32_t parent, const std::string& name) {
  std::vector<uint8_t> rec(80, 0);
  StoreI32(rec.data(), id);
  StoreI32(rec.data() + 4, parent);
  memcpy(rec.data() + 8, name.data(), std::min<size_t>(name.size(), 31));
  return rec;
}

inline std::vector<uint8_t> UserRec(int32_t id, int32_t group, const std::string& name, const std::string& passwd) {
  std::vector<uint8_t> rec(128, 0);
  StoreI32(rec.data(), id);
  StoreI32(rec.data() + 4, group);
  memcpy(rec.data() + 8, name.data(), std::min<size_t>(name.size(), 31));
  memcpy(rec.data() + 40, passwd.data(), std::min<size_t>(passwd.size(), 19));
  return rec;
}

// A body of int32 ids, as the deletes and the record requests carry them.
inline std::vector<uint8_t> Ids(std::initializer_list<int32_t> ids) {
  std::vector<uint8_t> body;
  for (int32_t id : ids) {
    uint8_t b[4];
    StoreI32(b, id);
    body.insert(body.end(), b, b + 4);
  }
  return body;
}

// An area administrator's groups as its stored row keeps them.
inline std::string GroupListText(std::initializer_list<int32_t> groups) {
  const std::vector<uint8_t> bytes = Ids(groups);
  std::string text;
  Base64UrlEncode(bytes.data(), static_cast<int>(bytes.size()), text);
  return text;
}

// A 191 record of area administrator id: its name, groups, rights and
// login limits (machine code, address); an empty password keeps the stored one.
inline std::vector<uint8_t> AreaRecord(int32_t id, const std::string& name, std::initializer_list<int32_t> groups,
                                       int64_t rights,
                                       std::initializer_list<std::pair<int64_t, uint32_t>> limits = {}) {
  std::vector<uint8_t> rec(kAreaAdminRecSize, 0);
  StoreI32(rec.data(), id);
  memcpy(rec.data() + 4, name.data(), std::min<size_t>(name.size(), 31));
  size_t at = 56;
  for (const auto& [machine, address] : limits) {
    StoreI64(rec.data() + at, machine);
    StoreU32(rec.data() + at + 8, address);
    at += 16;
  }
  StoreI32(rec.data() + 216, static_cast<int32_t>(limits.size()));
  at = kAreaAdminGroupsOffset;
  for (int32_t g : groups) {
    StoreI32(rec.data() + at, g);
    at += 4;
  }
  StoreI32(rec.data() + kAreaAdminGroupCountOffset, static_cast<int32_t>(groups.size()));
  StoreI64(rec.data() + kAreaAdminRightsOffset, rights);
  return rec;
}

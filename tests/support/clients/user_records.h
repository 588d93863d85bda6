// The records the user directory's requests carry: a group (80 bytes: id,
// parent id, name) and a user (128 bytes: id, group id, name, password).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"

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

// Kind 58: three values and a nested record container.
#include <new>

#include "objects/records/further/obj_kind_io.h"
#include "objects/records/further/obj_kinds.h"
#include "objects/records/obj_pack.h"

using namespace objkind;

std::vector<uint8_t> EncodeObj58(const Obj58& o) {
  // Without a container, or with an empty one, length and type are both 0.
  const bool hasPack = o.Pack && o.Pack->length > 0;
  std::vector<uint8_t> record;
  ByteWriter w(&record);
  WriteHead(w, 58, 101);
  for (int32_t v : o.Values) w.I32(v);
  w.I32(hasPack ? o.Pack->length : 0);
  w.I32(hasPack ? o.Pack->type : 0);
  // 16 bytes of head, 12 of values, 8 of length and type and these 64 make 100, the offset
  // DecodeObj58 seeks to.
  w.Zeros(64);
  if (hasPack) w.Bytes(o.Pack->bytes());
  w.Zeros(500);
  return record;
}

bool DecodeObj58(Obj58& o, std::span<const uint8_t> record) {
  ByteReader r(record);
  // 36 is the end of the type field: 16 + 12 + 4 + 4.
  if (!OpenHead(r, 58, 101, 101) || record.size() < 36) return false;
  for (int32_t& v : o.Values) v = r.I32();
  const int32_t p = r.I32();
  const int32_t type = r.I32();
  if (!r.ok()) return false;
  // Pack stays null, which the encoder writes back as length and type 0.
  if (p < 1) return true;  // no container
  if (!r.Seek(100)) return false;
  auto bytes = r.Bytes(static_cast<uint64_t>(p));
  if (!r.ok()) return false;
  o.Pack.reset(NewObjPack());
  if (!o.Pack) return false;
  // The bytes are copied, so the container does not depend on the record's memory. Count() runs
  // last, once buffer, length and type are set.
  o.Pack->buffer.assign(bytes.begin(), bytes.end());
  o.Pack->length = p;
  o.Pack->type = type;
  o.Pack->Count();
  return true;
}

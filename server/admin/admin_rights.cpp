/*
 * Reads the 64-bit rights word at 2232; under 2240 bytes gives 0.
 */
#include "server/admin/admin_rights.h"

#include "foundation/codec/bytes.h"

int64_t AreaAdminRights(std::span<const uint8_t> rec) {
  if (rec.size() < kAreaAdminRightsOffset + 8) return 0;
  return LoadI64(rec.data() + kAreaAdminRightsOffset);
}

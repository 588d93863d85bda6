// The check-in evaluation over outside records: a relation (72 bytes, as an
// administrator sends it), a position (40 bytes, as a client reports it),
// a statistics window (8 bytes) and the rest as a site's area object. No
// input may crash, hang or give a result outside the stated values.
#include <cstddef>
#include <cstdint>
#include <span>

#include "database/commands/checkin/checkin.h"
#include "foundation/codec/bytes.h"

namespace {

constexpr size_t kHead = kCheckinRelateRecSize + kUserStaRecSize + 8;

class FixedSites : public CheckinSiteTest {
 public:
  explicit FixedSites(bool inside) : inside_(inside) {}
  bool InsideArea(int64_t, const UserSta&) override { return inside_; }

 private:
  bool inside_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  const CheckinRelate r = DecodeCheckinRelate(data);
  const UserSta pos = DecodeUserSta(data + kCheckinRelateRecSize);
  const uint32_t from = LoadU32(data + kCheckinRelateRecSize + kUserStaRecSize);
  const uint32_t to = LoadU32(data + kCheckinRelateRecSize + kUserStaRecSize + 4);
  const std::span<const uint8_t> area(data + kHead, size - kHead);
  FixedSites sites(IsUsableCheckinArea(area));
  for (const int32_t tz : {0, 28800, -18000}) {
    const int rc = JudgeCheckin(pos.time, pos.time, tz, r, &sites, &pos);
    if (rc < -2 || rc > 1) __builtin_trap();
    const int span_rc = JudgeCheckin(std::min(from, to), std::max(from, to), tz, r, nullptr, nullptr);
    if (span_rc < -1 || span_rc > 1) __builtin_trap();
  }
  const CheckinVisit visit{std::min(from, pos.time), std::max(from, pos.time)};
  const CheckinDayCounts c = CountCheckinDays(r, from, to, 0, std::span<const CheckinVisit>(&visit, 1));
  if (c.due < 0 || c.late < 0 || c.missed < 0 || c.missed > c.due) __builtin_trap();
  return 0;
}

#include "server/admin/admin_rights.h"

#include <algorithm>

#include "foundation/codec/bytes.h"

// The model service (355, 357) names a folder the server reads: it stands in
// no pair, so it is the system administrator's alone; so are the shared
// library's search, ancestors and rights changes (831, 833, 835).
const AdminRightsPair AdminRightsTable[] = {
    // Every area administrator.
    {0, 2}, {0, 3}, {0, 57}, {0, 72}, {0, 101}, {0, 125}, {0, 127}, {0, 165}, {0, 167}, {0, 197},
    {0, 223}, {0, 225}, {0, 251}, {0, 253}, {0, 279}, {0, 281}, {0, 283}, {0, 285}, {0, 287},
    {0, 289}, {0, 291}, {0, 293}, {0, 301}, {0, 307}, {0, 469}, {0, 471},
    {0, 537}, {0, 545}, {0, 553}, {0, 555}, {0, 557}, {0, 561}, {0, 563}, {0, 565}, {0, 567},
    {0, 569}, {0, 571}, {0, 573}, {0, 575}, {0, 577}, {0, 581}, {0, 585}, {0, 711}, {0, 715},
    {0, 789}, {0, 791}, {0, 793}, {0, 795}, {0, 797}, {0, 837},
    {0x1, 23}, {0x1, 31}, {0x1, 123}, {0x1, 137}, {0x1, 171}, {0x1, 263}, {0x1, 267}, {0x1, 295},
    {0x1, 723}, {0x1, 729},
    {0x2, 129}, {0x2, 131}, {0x2, 133}, {0x2, 135}, {0x2, 173}, {0x2, 297}, {0x2, 309}, {0x2, 541},
    {0x2, 543}, {0x2, 547}, {0x2, 549}, {0x2, 551}, {0x2, 579}, {0x2, 583},
    {0x4, 123}, {0x4, 137}, {0x4, 139}, {0x4, 143}, {0x4, 145}, {0x4, 147}, {0x4, 149}, {0x4, 165},
    {0x4, 167}, {0x4, 207}, {0x4, 213}, {0x4, 219}, {0x4, 299}, {0x4, 329}, {0x4, 331}, {0x4, 333},
    {0x4, 339}, {0x4, 341}, {0x4, 347}, {0x4, 359}, {0x4, 363}, {0x4, 383}, {0x4, 391}, {0x4, 397},
    {0x4, 405}, {0x4, 621},
    {0x8, 95}, {0x8, 141}, {0x8, 209}, {0x8, 211}, {0x8, 215}, {0x8, 217}, {0x8, 221}, {0x8, 303},
    {0x8, 305}, {0x8, 335}, {0x8, 337}, {0x8, 343}, {0x8, 361}, {0x8, 365}, {0x8, 367}, {0x8, 385},
    {0x8, 387}, {0x8, 393}, {0x8, 395}, {0x8, 399}, {0x8, 403}, {0x8, 623},
    {0x10, 123}, {0x10, 153}, {0x10, 154}, {0x10, 155}, {0x10, 161},
    {0x20, 121}, {0x20, 153}, {0x20, 154}, {0x20, 155},
    {0x40, 747}, {0x40, 749}, {0x40, 757},
    {0x80, 743}, {0x80, 745}, {0x80, 751}, {0x80, 753}, {0x80, 755}, {0x80, 763},
    {0x100, 227}, {0x100, 229}, {0x100, 235}, {0x100, 273}, {0x100, 777}, {0x100, 785},
    {0x200, 231}, {0x200, 233}, {0x200, 237}, {0x200, 239}, {0x200, 271}, {0x200, 275},
    {0x200, 277}, {0x200, 353}, {0x200, 783}, {0x200, 787},
    {0, 0},
};

int64_t AreaAdminRights(std::span<const uint8_t> rec) {
  if (rec.size() < kAreaAdminRightsOffset + 8) return 0;
  return LoadI64(rec.data() + kAreaAdminRightsOffset);
}

bool AreaAdminHasGroup(std::span<const uint8_t> rec, int32_t group_id) {
  if (rec.size() < kAreaAdminRecSize) return false;
  const int32_t count = std::clamp(LoadI32(rec.data() + kAreaAdminGroupCountOffset), 0, kAreaAdminMaxGroups);
  for (int32_t i = 0; i < count; ++i) {
    if (LoadI32(rec.data() + kAreaAdminGroupsOffset + 4 * static_cast<size_t>(i)) == group_id) return true;
  }
  return false;
}

bool AreaRecCovers(std::span<const uint8_t> rec, std::span<const int32_t> groups) {
  if (rec.size() < kAreaAdminRecSize) return false;
  if (LoadI32(rec.data() + kAreaAdminGroupCountOffset) == 1 && AreaAdminHasGroup(rec, 0)) return true;
  return std::any_of(groups.begin(), groups.end(), [&](int32_t g) { return g > 0 && AreaAdminHasGroup(rec, g); });
}

bool AdminRightsAllow(int64_t rights, int32_t cmd) {
  for (const AdminRightsPair* p = AdminRightsTable; p->cmd != 0; ++p) {
    if (p->cmd == cmd && (p->mask == 0 || (p->mask & rights) != 0)) return true;
  }
  return false;
}

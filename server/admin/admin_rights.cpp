#include "server/admin/admin_rights.h"

#include "foundation/codec/bytes.h"
#include "server/admin/area_rights.h"

// The model service (355, 357) names a folder the server reads: it stands in
// no pair, so it is the system administrator's alone; so are the shared
// library's search, ancestors and rights changes (831, 833, 835).
const AdminRightsPair AdminRightsTable[] = {
    // Every area administrator.
    {0, 2}, {0, 3}, {0, 57}, {0, 72}, {0, 101}, {0, 125}, {0, 127}, {0, 165}, {0, 167}, {0, 197},
    {0, 223}, {0, 225}, {0, 251}, {0, 253}, {0, 279}, {0, 281}, {0, 283}, {0, 285}, {0, 287},
    {0, 289}, {0, 291}, {0, 293}, {0, 301}, {0, 307}, {0, 469}, {0, 471}, {0, 537}, {0, 545},
    {0, 553}, {0, 555}, {0, 557}, {0, 561}, {0, 563}, {0, 565}, {0, 567}, {0, 569}, {0, 571},
    {0, 573}, {0, 575}, {0, 577}, {0, 581}, {0, 585}, {0, 711}, {0, 715}, {0, 789}, {0, 791},
    {0, 793}, {0, 795}, {0, 797}, {0, 837},
    {kAreaUsers, 23}, {kAreaUsers, 31}, {kAreaUsers, 123}, {kAreaUsers, 137}, {kAreaUsers, 171},
    {kAreaUsers, 263}, {kAreaUsers, 267}, {kAreaUsers, 295}, {kAreaUsers, 723}, {kAreaUsers, 729},
    {kAreaUsersWrite, 129}, {kAreaUsersWrite, 131}, {kAreaUsersWrite, 133}, {kAreaUsersWrite, 135},
    {kAreaUsersWrite, 173}, {kAreaUsersWrite, 297}, {kAreaUsersWrite, 309}, {kAreaUsersWrite, 541},
    {kAreaUsersWrite, 543}, {kAreaUsersWrite, 547}, {kAreaUsersWrite, 549}, {kAreaUsersWrite, 551},
    {kAreaUsersWrite, 579}, {kAreaUsersWrite, 583},
    {kAreaDataRead, 123}, {kAreaDataRead, 137}, {kAreaDataRead, 139}, {kAreaDataRead, 143},
    {kAreaDataRead, 145}, {kAreaDataRead, 147}, {kAreaDataRead, 149}, {kAreaDataRead, 165},
    {kAreaDataRead, 167}, {kAreaDataRead, 207}, {kAreaDataRead, 213}, {kAreaDataRead, 219},
    {kAreaDataRead, 299}, {kAreaDataRead, 329}, {kAreaDataRead, 331}, {kAreaDataRead, 333},
    {kAreaDataRead, 339}, {kAreaDataRead, 341}, {kAreaDataRead, 347}, {kAreaDataRead, 359},
    {kAreaDataRead, 363}, {kAreaDataRead, 383}, {kAreaDataRead, 391}, {kAreaDataRead, 397},
    {kAreaDataRead, 405}, {kAreaDataRead, 621},
    {kAreaDataWrite, 95}, {kAreaDataWrite, 141}, {kAreaDataWrite, 209}, {kAreaDataWrite, 211},
    {kAreaDataWrite, 215}, {kAreaDataWrite, 217}, {kAreaDataWrite, 221}, {kAreaDataWrite, 303},
    {kAreaDataWrite, 305}, {kAreaDataWrite, 335}, {kAreaDataWrite, 337}, {kAreaDataWrite, 343},
    {kAreaDataWrite, 361}, {kAreaDataWrite, 365}, {kAreaDataWrite, 367}, {kAreaDataWrite, 385},
    {kAreaDataWrite, 387}, {kAreaDataWrite, 393}, {kAreaDataWrite, 395}, {kAreaDataWrite, 399},
    {kAreaDataWrite, 403}, {kAreaDataWrite, 623},
    {kAreaNotifyUsers, 123}, {kAreaNotifyUsers, 153}, {kAreaNotifyUsers, 154},
    {kAreaNotifyUsers, 155}, {kAreaNotifyUsers, 161},
    {kAreaNotifyAdmins, 121}, {kAreaNotifyAdmins, 153}, {kAreaNotifyAdmins, 154},
    {kAreaNotifyAdmins, 155},
    {kAreaShareLibRead, 747}, {kAreaShareLibRead, 749}, {kAreaShareLibRead, 757},
    {kAreaShareLibWrite, 743}, {kAreaShareLibWrite, 745}, {kAreaShareLibWrite, 751},
    {kAreaShareLibWrite, 753}, {kAreaShareLibWrite, 755}, {kAreaShareLibWrite, 763},
    {kAreaFavoritesRead, 227}, {kAreaFavoritesRead, 229}, {kAreaFavoritesRead, 235},
    {kAreaFavoritesRead, 273}, {kAreaFavoritesRead, 777}, {kAreaFavoritesRead, 785},
    {kAreaFavoritesWrite, 231}, {kAreaFavoritesWrite, 233}, {kAreaFavoritesWrite, 237},
    {kAreaFavoritesWrite, 239}, {kAreaFavoritesWrite, 271}, {kAreaFavoritesWrite, 275},
    {kAreaFavoritesWrite, 277}, {kAreaFavoritesWrite, 353}, {kAreaFavoritesWrite, 783},
    {kAreaFavoritesWrite, 787},
    {0, 0},
};

int64_t AreaAdminRights(std::span<const uint8_t> rec) {
  if (rec.size() < kAreaAdminRightsOffset + 8) return 0;
  return LoadI64(rec.data() + kAreaAdminRightsOffset);
}

bool AdminRightsAllow(int64_t rights, int32_t cmd) {
  for (const AdminRightsPair* p = AdminRightsTable; p->cmd != 0; ++p) {
    if (p->cmd == cmd && (p->mask == 0 || (p->mask & rights) != 0)) return true;
  }
  return false;
}

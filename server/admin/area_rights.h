// The bits of an area administrator's rights word (the AreaAdminRec's
// rightb): each opens the commands whose rows name it, and the database
// workers read a few of them again for what an answer may show.
#pragma once

#include <cstdint>

enum AreaRight : int64_t {
  // Sees users, groups and their messages, and messages them; without it
  // the user and group lists come back empty.
  kAreaUsers = 0x1,
  // Creates, changes and deletes users, groups and chat groups.
  kAreaUsersWrite = 0x2,
  // Reads the users' data: positions and their settings, check-ins, map
  // objects, attachments and device events.
  kAreaDataRead = 0x4,
  // Changes that data.
  kAreaDataWrite = 0x8,
  // Sends notices to the users online and lists them.
  kAreaNotifyUsers = 0x10,
  // Sends notices to the administrators online and lists them.
  kAreaNotifyAdmins = 0x20,
  kAreaShareLibRead = 0x40,
  kAreaShareLibWrite = 0x80,
  kAreaFavoritesRead = 0x100,
  kAreaFavoritesWrite = 0x200,
};

// Whether a rights word holds right.
inline constexpr bool HasAreaRight(int64_t rights, AreaRight right) { return (rights & right) != 0; }

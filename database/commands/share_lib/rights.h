// Rights lists: who may list, read, change and manage a shared-library
// object or a favourite folder. A list is an ordered run of 16-byte entries
// {int64 subject, int32 rights, 4 zero bytes}; subject 0 is everyone, else a
// user or an organisation group. The first entry naming everyone, the user or
// one of the user's groups gives the rights; an empty list restricts nothing.
// Shared-library rows keep a list as base64 text with its count beside it,
// favourite folders as the plain entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/engine/protocol_ids.h"

inline constexpr size_t kRightEntrySize = 16;
// Longest list a row holds (the listings reserve room for this many).
inline constexpr int32_t kMaxRightEntries = 1000;

inline constexpr int32_t kRightListed = 0x01;  // shows in listings; a folder may be opened
inline constexpr int32_t kRightRead = 0x02;    // the data may be fetched
inline constexpr int32_t kRightWrite = 0x20;   // create in a folder, change an object
inline constexpr int32_t kRightManage = 0x80;  // change or delete what others own
inline constexpr int32_t kRightsAll = 0xffff;  // administrators
// Kept for the clients and tested by no command, but a write right all the
// same: a read-only session never shows it.
inline constexpr int32_t kRightClientWrite = 0x10;
// The rights a read-only session never shows.
inline constexpr int32_t kWriteRights = kRightClientWrite | kRightWrite | kRightManage;

// Flags of a rights and owner change (the shared library's and the
// favourites'): the rights list (folders only) and the owner; the same
// four bits higher pass each to every sub-folder below.
inline constexpr uint32_t kChangeRights = 0x1, kChangeOwner = 0x2;
inline constexpr uint32_t kChangeRightsBelow = kChangeRights << 4, kChangeOwnerBelow = kChangeOwner << 4;

// Who asks: a user id and the session's organisation-group chain (its own
// group, then each parent, ending at the first id of 0 or less).
struct RightsSubject {
  int64_t user_id = 0;
  int32_t chain[kGroupChainSize] = {};

  // The service administrator and the area administrators.
  bool IsAdmin() const { return IsAdminId(user_id); }
  bool IsServiceAdmin() const { return user_id == kSystemAdminId; }
  // True when an entry's subject names this caller.
  bool Matches(int64_t subject) const;
};

// Rights from a list kept as text (count entries in base64). A list whose
// text does not decode to exactly 16 x count entries is malformed: it gives
// nothing, except to the service administrator.
int32_t GetRightFromText(std::string_view text, int32_t count, const RightsSubject& who);
// Rights from a list kept as plain entries. A length that is not a whole
// number of entries, or more than the longest list, is malformed likewise.
int32_t GetRightFromList(std::span<const uint8_t> entries, const RightsSubject& who);

// The owner of an object who may change it also manages it.
inline int32_t WithOwnerRule(int32_t rights, int64_t owner, const RightsSubject& who) {
  return owner == who.user_id && (rights & kRightWrite) != 0 ? rights | kRightManage : rights;
}
inline bool HoldsRights(int32_t rights, int32_t need) { return (rights & need) == need; }

// The text form of entries (whole entries only); empty for none.
std::string RightsListText(std::span<const uint8_t> entries);
// The entries of a text form: whole entries only, at most kMaxRightEntries;
// false (out empty) when the text does not hold exactly count entries.
bool RightsListEntries(std::string_view text, int32_t count, std::string* out);

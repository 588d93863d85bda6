// AreaAdminRec as table area_admin stores it: the columns of a row, the
// record's name and password fields, and its four lists, each kept as the
// base64 text of its entries. The record's size, rights word and group list
// are the server's (server/admin/admin_rights.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/admin/admin_rights.h"

// The columns of a row, in the order of kAreaAdminColumns.
inline constexpr const char* kAreaAdminColumns =
    "id,name,passwd,loginlimit,ugrouparea,cloudgrouparea,favogrouparea,rightb";
enum AreaAdminColumn { kAreaColId, kAreaColName, kAreaColPasswd, kAreaColFirstList, kAreaColRights = 7,
                       kAreaColCount };

inline constexpr size_t kAreaAdminNameOffset = 4;    // char[32]
inline constexpr size_t kAreaAdminPasswdOffset = 36; // char[20]

// One stored list of the record: its column, where its entries and count
// live, and how many it holds.
struct AreaAdminList {
  const char* column;
  size_t offset;
  size_t count_offset;
  size_t entry_size;
  int32_t capacity;
};
// In column order from kAreaColFirstList: login limits (int64 machine,
// uint32 address, 4 zero bytes), organisation groups, shared-library
// folders, favourite folders.
inline constexpr AreaAdminList kAreaAdminLists[] = {
    {"loginlimit", 56, 216, 16, 10},
    {"ugrouparea", kAreaAdminGroupsOffset, kAreaAdminGroupCountOffset, 4, kAreaAdminMaxGroups},
    {"cloudgrouparea", 624, 1424, 8, 100},
    {"favogrouparea", 1428, 2228, 8, 100},
};
inline constexpr size_t kAreaAdminLoginLimitList = 0;

// The base64 text of a record's list (empty for a count of 0 or less; a
// count above the capacity is taken as the capacity).
std::string EncodeAreaAdminList(const uint8_t* rec, const AreaAdminList& list);
// Decodes a stored list into the record and sets its count; the count. A
// stored list longer than the record holds is cut to the capacity, or, with
// refuse_longer, leaves the record as it was and gives -1.
int DecodeAreaAdminList(const char* text, const AreaAdminList& list, uint8_t* rec, bool refuse_longer);

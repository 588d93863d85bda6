// The favourites tests' fixture: the shared-library crew (alice and bob in
// group 6, carol in group 7 of her own), rows of table favorite written
// directly, request builders and a snapshot of the favourites tables to show
// that a refused request changed nothing.
#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/database/share_lib_fixture.h"

inline constexpr size_t kTestFavHeaderSize = 192;

struct TestFavRow {
  int64_t id = 0;
  int64_t pid = 0;
  int64_t owner = 9999;
  uint32_t sn = 0;
  std::string name{};
  int32_t type = 30;  // folder
  std::vector<uint8_t> data{};  // a folder's rights entries, or an object's record
  uint32_t mtime = 1000;
  uint32_t md5 = 1;
};

// One item of a favourites package: the header fields the tests set, then an
// object's data.
struct TestFavPkgItem {
  static constexpr int32_t kOwnLength = INT32_MIN;  // datalen: the data's own length
  int64_t id = 0, pid = 0;
  int32_t local = 0, local_parent = 0;
  std::string name{};
  uint32_t sn = 0;
  int32_t type = 30;
  std::vector<uint8_t> data{};
  int32_t datalen = kOwnLength;
  uint32_t md5 = 0;
  int64_t userid = 0;
  uint8_t flags = 0;  // 237: the first folder's owner passes down
};
// A package (237 / 787) of items.
std::vector<uint8_t> TestFavPkg(const std::vector<TestFavPkgItem>& items);
// An export request (235 / 785).
std::vector<uint8_t> TestFavExportRequest(int64_t folder, bool contents, std::initializer_list<int64_t> ids);
// The ids of the items of an export answer's body, in ascending order.
std::vector<int64_t> TestFavExportIds(const std::vector<uint8_t>& body);
// A restore request (275): id as it stood at time, previewed or done, with
// its contents (which: bit 0 present children, bit 1 removed ones) or alone.
std::vector<uint8_t> TestFavRestoreRequest(int64_t id, uint32_t time, bool preview, bool contents, uint8_t which);
// A move request (277) of one item, with its new sn and md5.
std::vector<uint8_t> TestFavMoveRequest(int64_t to, int64_t from, int64_t id, uint32_t sn = 7, uint32_t md5 = 55);

class FavoriteFixture : public ShareLibFixture {
 protected:
  // Writes a row (allcnt 1, optuid 0).
  void AddRow(const TestFavRow& row);
  // A listing request (227 / 777).
  static std::vector<uint8_t> ListRequest(int64_t folder, bool compact = false, int32_t first = 0, int32_t rows = 0,
                                          bool count_only = false);
  // The listing of folder as c: the value, and the ids listed in order.
  static std::vector<int64_t> ListIds(PacketClient& c, int64_t folder, int32_t* value = nullptr, uint16_t cmd = 777);
  // One column of a row.
  int64_t Column(int64_t id, const std::string& column);
  // Every row of the favourites tables, for before-and-after comparisons.
  std::string FavSnapshot();
};

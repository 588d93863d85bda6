// The shared-library tests' fixture: the chat-group crew (system and area
// administrator, alice and bob in group 6 below group 5, carol moved to group
// 7 of her own), request builders for library objects, and a snapshot of the
// library's tables to show that a refused request changed nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/database/qun_fixture.h"

inline constexpr size_t kTestShareLibRecSize = 448;
inline constexpr int64_t kTestShareRoot = 1000000001;
inline constexpr int64_t kTestUsersRoot = 1000000002;

// A 16-byte rights entry.
std::vector<uint8_t> TestRightEntry(int64_t subject, int32_t rights);
// a followed by b.
std::vector<uint8_t> TestCat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
// Requests of the tree commands: a delete (751: 32 bytes, ids), a paste
// (763: target, move flag, 7 bytes, ids), a rights and owner change (835:
// flags, owner, n ids and m entries given in tail) and a search (831).
std::vector<uint8_t> TestDeleteRequest(std::initializer_list<int64_t> ids);
std::vector<uint8_t> TestPasteRequest(int64_t target, bool move, std::initializer_list<int64_t> ids);
std::vector<uint8_t> TestRightsRequest(uint32_t flags, int64_t owner, int32_t n, int32_t m,
                                       const std::vector<uint8_t>& tail);
std::vector<uint8_t> TestSearchRequest(int64_t folder, bool ignore_case, bool by_name, const std::string& text);

struct TestLibObject {
  int64_t id = 0;
  int64_t pid = 0;
  int32_t type = 0;  // 0 folder
  std::string name{};
  std::string comment{};
  int64_t crypt_id = 0;
  int64_t owner = 0;  // header userid: the owner an administrator sets
  uint32_t md5 = 0;
  std::vector<uint8_t> entries{};  // whole rights entries
  std::vector<uint8_t> data{};
  int32_t ziplen = 0;
  // The request form: header, entries, data.
  std::vector<uint8_t> Bytes() const;
};

// A request whose answer must carry value and that must change no row.
struct TestRefusal {
  const char* what;
  PacketClient* who;
  uint16_t cmd;
  std::vector<uint8_t> body;
  int32_t value;
};

class ShareLibFixture : public QunFixture {
 protected:
  void SetUp() override;
  // Stores as c with 743 (folders) or 745; {result, id}.
  static std::pair<int32_t, int64_t> Store(PacketClient& c, const TestLibObject& object, uint32_t flags = 0);
  // A folder listing (747): the value, and the ids listed.
  static std::vector<int64_t> List(PacketClient& c, int64_t folder, int32_t* value = nullptr, int64_t crypt_id = 0);
  // Reads an object (749); the answer body (empty when refused).
  static std::vector<uint8_t> Read(PacketClient& c, int64_t id, int64_t crypt_id = 0, uint32_t md5 = 0);
  // The value of cmd's answer.
  static int32_t Ask1(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value = 0);
  // Sends each case and checks its answer and that the tables stayed as they were.
  void ExpectRefusals(std::initializer_list<TestRefusal> cases);
  // Gives the area administrator 9001 the one library folder and the
  // library's reading and writing rights (0x40, 0x80), then logs it in.
  bool LoginAreaOver(PacketClient& area, int64_t folder);
  // Every row of the library's and the layers' tables, for before-and-after comparisons.
  std::string Snapshot();
};

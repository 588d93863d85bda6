// The chat-group tests' fixture: users alice (10001), bob (10002) and carol
// (10003), area administrator 9001 "area1" with the user-change rights, and
// helpers that create groups, build requests and fence a session's answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/database/db_engine_fixture.h"

inline constexpr size_t kTestQunRecSize = 4240;

// A QunRec with the fields a client sets.
std::vector<uint8_t> TestQunRec(int64_t qid, const std::string& name, const std::string& bulletin, int32_t share);
// Little-endian int64 values one after another.
std::vector<uint8_t> TestI64s(std::initializer_list<int64_t> values);

class QunFixture : public DbEngineFixture {
 protected:
  void SetUp() override;
  bool LoginUser(PacketClient& c, const std::string& name, const std::string& password, int64_t id);
  bool LoginArea(PacketClient& c);
  // Logs in whoever is given: the system administrator, the area
  // administrator, alice, bob and carol.
  struct Crew {
    PacketClient* admin = nullptr;
    PacketClient* area = nullptr;
    PacketClient* alice = nullptr;
    PacketClient* bob = nullptr;
    PacketClient* carol = nullptr;
  };
  bool LoginCrew(const Crew& crew);
  // Creates a group as c; its id, or 0.
  int64_t Create(PacketClient& c, const std::string& name);
  // Creates a group as c with the given members; its id, or 0.
  int64_t CreateWith(PacketClient& c, const std::string& name, std::initializer_list<int64_t> members);
  int64_t Count(const std::string& table, const std::string& where);
};

// The object-tree tests' records and fixture: the 132-byte object header and
// the 152-byte folder record with its child entries as a client writes them,
// records of several kinds from the map-object model's encoders, and a
// fixture whose users alice (10001), bob (10002) and carol (10003) write and
// read trees over the packet client.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/database/db_engine_fixture.h"

inline constexpr int64_t kAliceId = 10001, kBobId = 10002, kCarolId = 10003;

struct TestObjHeader {
  int64_t uoid = 0, parent = 0;
  uint8_t type = 0, crypt = 0, del = 0;
  uint32_t mtime = 0;
  std::string name;
  int32_t datalen = 0;
  uint32_t md5 = 0;
};
std::vector<uint8_t> EncodeTestHeader(const TestObjHeader& h);
TestObjHeader DecodeTestHeader(const uint8_t* p);

std::vector<uint8_t> FolderRecordBytes(const char* name, int children);
std::vector<uint8_t> SignRecordBytes(const char* name);
// A sign using attachment ext_id and then ext_ids; thumb is its thumbnail
// byte ("ExtMapThumb", shown when not 0).
std::vector<uint8_t> SignRecordBytes(const char* name, int64_t ext_id, const std::vector<int64_t>& ext_ids,
                                     uint8_t thumb = 0);
std::vector<uint8_t> AreaRecordBytes(const char* name);

// A 152-byte folder record with its child entries (id, digest).
std::vector<uint8_t> FolderWrite(int64_t id, int64_t parent, const char* name, uint32_t md5,
                                 const std::vector<std::pair<int64_t, uint32_t>>& children);

// Little-endian int64 values one after another.
std::vector<uint8_t> I64Bytes(std::initializer_list<int64_t> values);

// A friend's 399 item: owner, 8 bytes not read, header and record.
std::vector<uint8_t> ShareObject(int64_t owner, TestObjHeader h, const std::vector<uint8_t>& record);
// A friend's 403 body: owner, 8 bytes not read, folder record and entries.
std::vector<uint8_t> ShareFolder(int64_t owner, const std::vector<uint8_t>& folder_write);

// Reads answers until cmd or the answer of a following probe (347): false
// when the probe's answer came first (the request was not answered).
bool AnsweredBeforeProbe(PacketClient& c, uint16_t cmd, ReceivedPacket* out);

class ObjTreeFixture : public DbEngineFixture {
 protected:
  void SetUp() override;

  // Writes one object (337) in c's own tree; its id, or 0 when no answer came.
  static int64_t PutObject(PacketClient& c, TestObjHeader h, const std::vector<uint8_t>& record);
  // Writes a folder (335) in c's own tree; its id, or 0 when no answer came.
  static int64_t PutFolder(PacketClient& c, int mode, const std::vector<uint8_t>& body);
  // A folder with its object row under parent (its id), the way a client
  // makes one: folder write, then the folder's record.
  static int64_t PutNewFolder(PacketClient& c, int64_t parent, const char* name);
  // The objects 333 answers (with owner: in owner's tree); empty when none.
  static std::vector<std::pair<TestObjHeader, std::vector<uint8_t>>> GetObjects(PacketClient& c,
                                                                                const std::vector<int64_t>& ids,
                                                                                int64_t owner = 0);
  // The headers 341 lists of a folder (mode 1) in owner's tree; answered
  // false when no answer came.
  static std::vector<TestObjHeader> ListFolder(PacketClient& c, int64_t folder, int32_t delfilter,
                                               int64_t owner = 0, bool* answered = nullptr);
  // The folder record of id as 329 answers it (152 bytes), in c's own tree.
  static std::vector<uint8_t> FolderInfo(PacketClient& c, int64_t id);

  bool LoginAs(PacketClient& c, const std::string& name, int64_t id);

  PacketClient alice_;
};

// The model service through the engine: a client sends a request path as
// command 871 and reads 872; the answers are checked against what the model
// reader makes of the same fixture package.
#include "mapservice/models/model_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "server/session/ds_connect.h"
#include "tests/mapservice/model_file_encoder.h"
#include "tests/support/processes/web_fixture.h"

namespace {

// The user id that request tokens carry by default and that the user allow-list entries name.
constexpr int64_t kUser = 4242;

// Gives models back through ModelFile::Free, as the reader's own tests do.
struct ModelDeleter {
  void operator()(ModelFile* model) const { ModelFile::Free(model); }
};
using ModelPtr = std::unique_ptr<ModelFile, ModelDeleter>;

// Root 1 (mesh) with children 2 (mesh) and 3; 3 has child 4 (mesh).
std::string HouseModel() {
  // The result depends on nothing but these values, so two calls give the same bytes. The list
  // test relies on that when it expects shed.dvmod to have the size of house.dvmod.
  TestModelSpec spec;
  spec.version = 2;
  spec.root = {1, true, 20, 30, false, {}};
  TestModelNode n4{4, true, 10, 2, false, {}};
  spec.root.children = {TestModelNode{2, true, 5, 1, false, {}}, TestModelNode{3, false, 0, 0, false, {n4}}};
  // One body is long and repetitive, the other only four bytes, so both a body that shrinks well
  // and one that hardly can are served.
  spec.resources = {{7, 70, std::string(300, 'T'), false, 1, 0}, {9, 90, "tiny", false, 2, 0}};
  return TestModelEncoder(spec).Encode();
}

// Names, id lists, tokens and proofs are binary or free text, and this makes them fit into a
// request path.
std::string UrlText(std::string_view text) {
  std::string out;
  Base64EncodeWith(text.data(), static_cast<int>(text.size()), out, kBase64Url);
  return out;
}

// Packs the ids as 4 bytes each before encoding, so three ids become 12 bytes and then 16
// characters.
std::string U32Ids(const std::vector<uint32_t>& ids) {
  std::string bytes(ids.size() * 4, '\0');
  for (size_t i = 0; i < ids.size(); ++i) StoreU32(reinterpret_cast<uint8_t*>(bytes.data()) + 4 * i, ids[i]);
  return UrlText(bytes);
}

// The rest of a request path that proves a live session: its socket and session key.
std::string SessionProof(int32_t socket, const uint8_t* key) {
  // Four bytes of socket and sixteen of session key. A part that proves nothing follows after a
  // dot.
  std::string bytes(20, '\0');
  StoreU32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(socket));
  memcpy(bytes.data() + 4, key, 16);
  return UrlText(bytes) + ".tail";
}

// The reply header and its payload, inflated when the header says so.
struct Reply {
  // -1 is left in place when the body was too short to hold a reply header, so it cannot be
  // mistaken for level 0.
  int level = -1;
  int mark = -1;
  // The inflated size of the payload; 0 means that it was sent uncompressed.
  int32_t raw = 0;
  std::string payload;
};

// Stands before the model service: lets requests through, or, once closed,
// holds each one until it is opened again.
class ModelGate : public DsForwardServices {
 public:
  using DsForwardServices::DsForwardServices;

  bool StartModelService() override {
    const bool started = next_.StartModelService();
    // Counted after the service's own start has returned, so a test that sees the number rise
    // knows that start is over, whether or not it succeeded.
    ++starts;
    return started;
  }
  std::string GetModelUrl(const char* request, int32_t slot) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Announced before waiting, so WaitInside can return while the request is still held.
      inside_ = true;
      changed_.notify_all();
      // Bounded, so that a session that cannot be reached meanwhile shows as
      // a failed expectation rather than a test that never ends.
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
      inside_ = false;
    }
    // Called with the mutex released, so the gate can be opened, closed or queried while the
    // service works.
    return next_.GetModelUrl(request, slot);
  }
  // Affects requests that arrive later or are still waiting. No notification is needed, since no
  // one waits for the gate to close.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Close the gate and send a request first. With the gate open, a request can come and go before
  // this thread wakes, and since this wait has no time limit it would then not return.
  void WaitInside() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return inside_; });
  }
  bool Inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inside_;
  }

  std::atomic<int> starts{0};  // finished starts of the model service

 private:
  std::mutex mutex_;  // guards open_ and inside_
  std::condition_variable changed_;
  bool open_ = true;
  bool inside_ = false;  // a request is held or passing
};

// Puts a fixture package folder behind a running engine and gives the tests helpers to build
// request paths, send them and unpack the answers. The model service itself is not started by
// SetUp: each test does that, directly or through SetFilter.
class ModelServiceTest : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    folder_ = temp_.File("models");
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    house_ = HouseModel();
    WriteFileText(folder_ + "/house.dvmod", house_);
    WriteFileText(folder_ + "/shed.dvmod", HouseModel());
    WriteFileText(folder_ + "/notes.txt", "not a model");
    WriteFileText(temp_.File("outside.dvmod"), house_);
    // The link's target is a valid model, so leaving it out of the list or refusing it can only be
    // due to its being a link.
    ASSERT_EQ(symlink(temp_.File("outside.dvmod").c_str(), (folder_ + "/linked.dvmod").c_str()), 0);
    engine_.m_Settings.Write([&](SettingsValues& v) { v.model.path = folder_; });
    // The engine talks to the gate and the gate passes calls on to service_, so tests can hold
    // requests without changing the service.
    engine_.SetUpperServices(&gate_);
    StartEngine();
    Greet(client_);
  }
  // The packet port only; a fixture that needs web sessions starts both.
  virtual void StartEngine() { Start(); }
  void TearDown() override {
    WebFixture::TearDown();
    service_.StopModelService();
  }

  // Used in place of a plain start: the settings are written first, then the service is started on
  // them. A failed start ends only this helper, not the calling test.
  void SetFilter(std::vector<ModelAllowItem> items) {
    engine_.m_Settings.Write([&](SettingsValues& v) {
      v.model.use_filter = 1;
      v.model.allow_list = items;
    });
    ASSERT_TRUE(service_.StartModelService());
  }

  // Eight bytes of machine code and four of user id, enciphered under a key the service derives.
  // The 12 bytes become 16 characters.
  std::string Token(int64_t machine, int32_t user) {
    uint8_t plain[12];
    StoreU64(plain, static_cast<uint64_t>(machine));
    StoreU32(plain + 8, static_cast<uint32_t>(user));
    CipherBuffer(service_.model_get().PackageDigest1(), plain, plain, 12, 1);
    return UrlText(std::string_view(reinterpret_cast<const char*>(plain), 12));
  }
  // The path has the form name, args, token and rest, split by dots. The args begin with the part
  // wanted: 1 for the header records, 2 for meshes, 3 for a resource by its second id, 4 for
  // children. The name goes without ".dvmod".
  std::string DataPath(std::string_view name, const std::string& args, const std::string& rest = "x",
                       int64_t machine = kMachine, int32_t user = kUser) {
    return "/getmodel_" + UrlText(name) + "." + args + "." + Token(machine, user) + "." + rest;
  }

  // Sends the path as 871 and returns the body of 872.
  std::string Ask(const std::string& path, PacketClient* c = nullptr) {
    // Sends one request and reads one packet, so the answer belongs to that path. A refusal still
    // brings an 872 packet, with an empty body.
    PacketClient& client = c != nullptr ? *c : client_;
    EXPECT_TRUE(client.Send(871, 0, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size())));
    ReceivedPacket answer;
    EXPECT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.cmd, 872);
    return std::string(answer.body.begin(), answer.body.end());
  }

  // Undoes the reply in the reverse of the order it was built: decipher, check and cut the 8-byte
  // tag, then inflate. key_id must be the id the answer was enciphered under, a machine code or a
  // user id; it plays no part at level 0.
  Reply Open(const std::string& body, int64_t key_id = 0) {
    Reply r;
    if (body.size() < kModelReplyHdrSize) return r;
    const auto* h = reinterpret_cast<const uint8_t*>(body.data());
    r.level = h[0];
    r.mark = h[1];
    r.raw = LoadI32(h + 4);
    std::string payload = body.substr(kModelReplyHdrSize);
    if (r.level > 0) {
      // The key is the MD5 of 24 bytes: the id in 8, then the 16-byte package digest. A wrong id
      // therefore gives a wrong key, and the tag check fails.
      uint8_t source[24];
      StoreU64(source, static_cast<uint64_t>(key_id));
      memcpy(source + 8, service_.model_get().PackageDigest2(), 16);
      uint8_t key[16];
      Md5Digest(key, source, sizeof(source));
      CipherBuffer(key, payload.data(), payload.data(), static_cast<int32_t>(payload.size()), 0);
      EXPECT_GE(payload.size(), 8u);
      EXPECT_EQ(payload.substr(payload.size() - 8), std::string(reinterpret_cast<const char*>(kModelCheckTag), 8));
      payload.resize(payload.size() - 8);
    }
    if (r.raw > 0) {
      std::string plain(static_cast<size_t>(r.raw), '\0');
      // uncompress takes the buffer's room in this variable and returns the length it wrote in it.
      uLongf length = plain.size();
      EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &length,
                           reinterpret_cast<const Bytef*>(payload.data()), payload.size()),
                Z_OK);
      plain.resize(length);
      payload = plain;
    }
    r.payload = payload;
    return r;
  }

  // Reads the same bytes without the service, which gives the answers that its replies are
  // compared with.
  ModelPtr Reference(int depth, std::string* records = nullptr) {
    return ModelPtr(OpenModelFile(ModelSourceFromBytes(house_), depth, records));
  }

  // Declared before the gate because the gate is built on a reference to it; members are destroyed
  // in reverse order, so the gate goes first.
  DsModelService service_{engine_, NoUpperServices()};
  ModelGate gate_{service_};
  PacketClient client_;
  std::string folder_;
  std::string house_;
};

TEST_F(ModelServiceTest, AnswersNothingBeforeTheServiceStarts) {
  // The engine is up but the service is not, so the request is answered, with nothing in it.
  EXPECT_EQ(Ask(DataPath("house", "1_1")), "");
  ASSERT_TRUE(service_.StartModelService());
  EXPECT_NE(Ask(DataPath("house", "1_1")), "");
}

TEST_F(ModelServiceTest, ListsModelsAndServesEveryPartByteIdentical) {
  ASSERT_TRUE(service_.StartModelService());

  Reply list = Open(Ask("/getmodellist." + Token(kMachine, kUser) + ".x"));
  EXPECT_EQ(list.level, 0);
  ASSERT_EQ(list.payload.size(), 2 * kModelListEntrySize);  // not notes.txt, not the link
  std::set<std::string> names;
  for (size_t at = 0; at < list.payload.size(); at += kModelListEntrySize) {
    // Reads up to the first zero byte, so each entry's name has to be zero-terminated; the file
    // size sits at offset 120 of the entry.
    names.insert(list.payload.c_str() + at);
    EXPECT_EQ(LoadU64(reinterpret_cast<const uint8_t*>(list.payload.data()) + at + 120), house_.size());
  }
  EXPECT_EQ(names, (std::set<std::string>{"house.dvmod", "shed.dvmod"}));

  std::string records;
  ModelPtr model = Reference(-1, &records);
  ASSERT_NE(model, nullptr);
  const std::string first = Ask(DataPath("house", "1_1"));
  EXPECT_EQ(Open(first).payload, records);
  // The second answer comes from the header cache file and is the same.
  const std::string cacheFile =
      service_.model_get().HeaderFolder() + "/" + std::to_string(DsModelGet::ModelNameId("house.dvmod")) + ".dvmhdr";
  struct stat st {};
  // The first request must have written the cache file by the time its answer arrived.
  ASSERT_EQ(stat(cacheFile.c_str(), &st), 0);
  struct stat folder {};
  ASSERT_EQ(stat(service_.model_get().HeaderFolder().c_str(), &folder), 0);
  // Only the owner may enter the cache folder.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(Ask(DataPath("house", "1_1")), first);

  std::vector<int32_t> ids = {4, 2, 99};
  std::string meshes;
  ASSERT_NE(GetModelMeshData(model.get(), ids, &meshes), 0);
  // The ids are written out again, because GetModelMeshData has already removed the found ones
  // from its list.
  EXPECT_EQ(Open(Ask(DataPath("house", "2_" + U32Ids({4, 2, 99})))).payload, meshes);

  EXPECT_EQ(Open(Ask(DataPath("house", "3_70"))).payload, std::string(300, 'T'));
  EXPECT_EQ(Open(Ask(DataPath("house", "3_90"))).payload, "tiny");

  std::string children;
  // Node 4 is asked for below but is a leaf, so it gets no entry at all, not even an empty one.
  // The others each get id, length and child records, in the order asked.
  for (int32_t id : {1, 3}) {
    const std::string one = GetModelChildren(model.get(), id);
    uint8_t head[8];
    StoreU32(head, static_cast<uint32_t>(id));
    StoreU32(head + 4, static_cast<uint32_t>(one.size()));
    children += std::string(reinterpret_cast<const char*>(head), 8) + one;
  }
  EXPECT_EQ(Open(Ask(DataPath("house", "4_" + U32Ids({1, 4, 3})))).payload, children);

  service_.StopModelService();
  // Stopping the service removes the cache folder along with its files.
  EXPECT_NE(stat(service_.model_get().HeaderFolder().c_str(), &folder), 0);
}

TEST_F(ModelServiceTest, RefusedRequestsAnswerNothing) {
  ASSERT_TRUE(service_.StartModelService());
  std::vector<uint32_t> many(101, 1);
  // "../outside" would lead to a real model that SetUp wrote beside the folder, so its refusal
  // cannot be put down to a missing file. The rest cover control characters, a zero machine code,
  // too many ids, unknown parts and malformed arguments.
  const std::vector<std::string> refused = {
      DataPath("../outside", "1_1"),
      DataPath("..", "1_1"),
      DataPath(".", "1_1"),
      DataPath("sub/house", "1_1"),
      DataPath("sub\\house", "1_1"),
      DataPath(std::string("house\0x", 7), "1_1"),
      DataPath("house\n", "1_1"),
      DataPath("linked", "1_1"),      // a symbolic link in the model folder
      DataPath("missing", "1_1"),
      DataPath("house", "1_1", "x", 0, kUser),  // machine code 0
      DataPath("house", "2_" + U32Ids(many)),
      DataPath("house", "5_1"),
      DataPath("house", "11_1"),
      DataPath("house", "1x1"),
      DataPath("house", "3_0"),
      DataPath("house", "3_12345"),   // no such resource
      DataPath("house", "1_0_99"),    // a probe number too small
      DataPath("house", "1_2"),
      "/getmodel_" + UrlText("house"),
      "/getmodel_" + std::string(240, 'A') + ".1_1." + Token(kMachine, kUser) + ".x",
      "/other",
      "",
  };
  // Ask also checks that a packet 872 came back, so a refusal is an empty answer and not a dropped
  // connection.
  for (const std::string& path : refused) EXPECT_EQ(Ask(path), "") << path;
  // The session and the service carry on.
  EXPECT_NE(Ask(DataPath("house", "1_1")), "");
}

TEST_F(ModelServiceTest, AllowListDecidesAccessAndEncipherment) {
  // Value-initialised, so encipher stays 0. The mark in the last reply of this test depends on
  // that.
  ModelAllowItem byUser{};
  byUser.id = kUser;
  byUser.kind = 0;
  ModelAllowItem byMachine{};
  byMachine.id = kMachine;
  byMachine.kind = 1;
  byMachine.encipher = 1;
  // The user entry is listed first and the client matches both, so the machine entry does not win
  // by its position.
  SetFilter({byUser, byMachine});

  // The machine-code entry wins, and its answers are enciphered under the machine code.
  Reply header = Open(Ask(DataPath("house", "1_1")), kMachine);
  // Level 2 goes with a match by machine code and level 1 with a match by user id; the level tells
  // which id the key is made from.
  EXPECT_EQ(header.level, 2);
  EXPECT_EQ(header.mark, 2);
  std::string records;
  ASSERT_NE(Reference(-1, &records), nullptr);
  EXPECT_EQ(header.payload, records);
  EXPECT_EQ(Open(Ask(DataPath("house", "3_90")), kMachine).payload, "tiny");
  Reply list = Open(Ask("/getmodellist." + Token(kMachine, kUser) + ".x"));
  // The model list comes unenciphered even to a client whose data answers are enciphered.
  EXPECT_EQ(list.level, 0);
  EXPECT_EQ(list.payload.size(), 2 * kModelListEntrySize);

  // A client matching nothing: the list says -4, data nothing, the probe answers "not allowed".
  const int64_t stranger = 0x0102030405060708;
  // Read directly and not through Open, since four bytes are less than a reply header.
  const std::string minus4 = Ask("/getmodellist." + Token(stranger, 7) + ".x");
  ASSERT_EQ(minus4.size(), 4u);
  EXPECT_EQ(LoadI32(reinterpret_cast<const uint8_t*>(minus4.data())), -4);
  EXPECT_EQ(Ask(DataPath("house", "1_1", "x", stranger, 7)), "");
  // Argument 0 turns a header request into a probe: the reply repeats the caller's number in its
  // first four bytes and gives the verdict in the fifth. Unlike a data request, it is answered
  // even for a client that is not allowed.
  Reply probe = Open(Ask(DataPath("house", "1_0_12345678", "x", stranger, 7)));
  ASSERT_EQ(probe.payload.size(), 16u);
  EXPECT_EQ(LoadI32(reinterpret_cast<const uint8_t*>(probe.payload.data())), 12345678);
  EXPECT_EQ(probe.payload[4], 0);

  // A user-id match is enciphered under the user id; its mark says the entry asked for none.
  Reply byId = Open(Ask(DataPath("house", "3_90", "x", stranger, kUser)), kUser);
  EXPECT_EQ(byId.level, 1);
  EXPECT_EQ(byId.mark, 0);
  EXPECT_EQ(byId.payload, "tiny");
}

TEST_F(ModelServiceTest, EncipheredUserMatchNeedsAnotherLiveSessionOfTheUser) {
  ModelAllowItem byUser{};
  byUser.id = kUser;
  byUser.kind = 0;
  // This is what makes the user match depend on a session proof.
  byUser.encipher = 1;
  SetFilter({byUser});
  // Greeting the second client moves slot_ on to that connection, so the first one's slot is saved
  // here.
  const int32_t requester = slot_;

  // A second connection logged in as the user.
  PacketClient other;
  Greet(other);
  // Sets the identity in the session directly, with no login exchange.
  WithSession([](DsConnect& s) {
    s.m_Identity.user_id = kUser;
    s.SetConnectionType(kConnUser);
  });
  auto proof = SessionProof;
  const int64_t machine = 0x0102030405060708;
  // Sent over the first connection while the proof names the second; its machine code matches no
  // entry.
  Reply ok = Open(Ask(DataPath("house", "3_90", proof(slot_, other.key), machine, kUser)), kUser);
  EXPECT_EQ(ok.level, 1);
  EXPECT_EQ(ok.mark, 1);
  EXPECT_EQ(ok.payload, "tiny");

  uint8_t wrong[16] = {};
  // Three ways to fail: the right session with a wrong key, the asking session with its true key
  // but no login as the user, and no proof at all.
  EXPECT_EQ(Ask(DataPath("house", "3_90", proof(slot_, wrong), machine, kUser)), "");
  EXPECT_EQ(Ask(DataPath("house", "3_90", proof(requester, client_.key), machine, kUser)), "");
  EXPECT_EQ(Ask(DataPath("house", "3_90", "x", machine, kUser)), "");
}

TEST_F(ModelServiceTest, AnotherFolderServesOnlyItsOwnModels) {
  ASSERT_TRUE(service_.StartModelService());
  const std::vector<std::string> asks = {DataPath("house", "1_1"), DataPath("house", "3_90"),
                                         DataPath("house", "2_" + U32Ids({4})), DataPath("house", "4_" + U32Ids({1}))};
  // These requests make the service open the model and store its header, so the empty answers
  // later show that neither outlives the change of folder.
  for (const std::string& path : asks) ASSERT_NE(Ask(path), "") << path;

  // The system administrator points the service at a folder without the model.
  const std::string other = temp_.File("other models");
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  WriteFileText(other + "/shed.dvmod", HouseModel());
  PacketClient admin;
  Greet(admin);
  ASSERT_EQ(static_cast<int32_t>(Login(admin, Admin()).value), 405);
  // The path is copied in at offset 4, and the zero bytes left behind it end the text.
  std::vector<uint8_t> request(168, 0);
  request[0] = 1;  // the service stays on
  memcpy(request.data() + 4, other.data(), other.size());
  // Saved before the request is sent, so a quick restart cannot be missed.
  const int starts = gate_.starts;
  ASSERT_TRUE(admin.Send(357, 0, request));
  ReceivedPacket answer;
  // Other packets may come before the answer, so they are read past.
  do {
    ASSERT_TRUE(admin.Read(&answer));
  } while (answer.cmd != 358);
  EXPECT_EQ(static_cast<int32_t>(answer.value), 0);
  // The answer alone does not show that the service is running on the new folder, so the test
  // waits for a start to finish.
  ASSERT_TRUE(WaitFor([&] { return gate_.starts > starts; }));

  for (const std::string& path : asks) EXPECT_TRUE(Ask(path).empty()) << path;
  EXPECT_NE(Ask(DataPath("shed", "3_90")), "");
}

TEST_F(ModelServiceTest, ANodeAskedForManyTimesIsAnsweredOnce) {
  TestModelSpec spec;
  spec.version = 2;
  spec.root = {1, false, 0, 0, false, {}};
  // Two thousand children, of which the 1000 with even ids have a mesh. One answer for node 1 is
  // 2000 * 256 + 1000 * 320 = 832000 bytes, so repeating it for each duplicate id would show at
  // once.
  for (int32_t id = 2; id < 2002; ++id) spec.root.children.push_back({id, id % 2 == 0, 1, 1, false, {}});
  const std::string hall = TestModelEncoder(spec).Encode();
  WriteFileText(folder_ + "/hall.dvmod", hall);
  ASSERT_TRUE(service_.StartModelService());

  ModelPtr model(OpenModelFile(ModelSourceFromBytes(hall), kModelMaxDepth));
  ASSERT_NE(model, nullptr);
  // Builds the expected answer, one entry for each id given, so the lists below must name only
  // nodes that should be answered.
  auto answerOf = [&](const std::vector<int32_t>& ids) {
    std::string out;
    for (int32_t id : ids) {
      const std::string children = GetModelChildren(model.get(), id);
      uint8_t head[8];
      StoreU32(head, static_cast<uint32_t>(id));
      StoreU32(head + 4, static_cast<uint32_t>(children.size()));
      out += std::string(reinterpret_cast<const char*>(head), 8) + children;
    }
    return out;
  };
  // Makes sure the expected answer really is large; a short one would make the cases below prove
  // little.
  ASSERT_GT(answerOf({1}).size(), 2000u * 8);

  struct Case {
    std::vector<uint32_t> asked;
    std::vector<int32_t> answered;
  } cases[] = {
      {std::vector<uint32_t>(kModelMaxNodeIds, 1), {1}},
      {{1, 5, 1, 5, 1}, {1}},  // 5 has no children
      {{7, 1, 7}, {1}},
  };
  for (const Case& c : cases) {
    Reply r = Open(Ask(DataPath("hall", "4_" + U32Ids(c.asked))));
    EXPECT_EQ(r.level, 0);
    // Compared inside EXPECT_TRUE, so a failure prints the sizes and not hundreds of kilobytes of
    // payload.
    EXPECT_TRUE(r.payload == answerOf(c.answered)) << c.asked.size() << " ids: " << r.payload.size() << " bytes";
  }
}

TEST_F(ModelServiceTest, TheAskingSessionIsNotHeldWhileItsRequestIsAnswered) {
  ASSERT_TRUE(service_.StartModelService());
  // Closed before sending, so the request cannot slip through.
  gate_.Close();
  const std::string path = DataPath("house", "3_90");
  // Sent without Ask, which would wait for an answer that cannot come while the gate is closed.
  ASSERT_TRUE(client_.Send(871, 0, std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size())));
  gate_.WaitInside();
  // Another thread takes the asking session while the service works on its
  // request, as a proof naming that session from another deal loop would.
  ClientLock session = engine_.LockClient(slot_);
  const bool taken = static_cast<bool>(session);
  // Needed besides the lock itself: if LockClient had waited until the gate's ten seconds ran out,
  // it would still succeed, but the request would no longer be inside.
  const bool reached_while_held = gate_.Inside();
  // The session is released and the gate opened before the checks, so the held request can finish
  // even when one of them fails.
  session.Unlock();
  gate_.Open();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(reached_while_held);
  ReceivedPacket answer;
  ASSERT_TRUE(client_.Read(&answer));
  EXPECT_EQ(answer.cmd, 872);
  EXPECT_EQ(Open(std::string(answer.body.begin(), answer.body.end())).payload, "tiny");
}

// The same service with the web interface up as well.
class ModelServiceWebTest : public ModelServiceTest {
 protected:
  // Takes the place of the plain start in SetUp; everything else in the fixture stays the same.
  void StartEngine() override { StartWeb(1, 0); }
};

TEST_F(ModelServiceWebTest, AProofNeverPassesOnAWebSessionOrAnEmptyKey) {
  ModelAllowItem byUser{};
  byUser.id = kUser;
  byUser.kind = 0;
  byUser.encipher = 1;
  SetFilter({byUser});

  // The user logged in on the web page: a web session has no session key.
  ASSERT_EQ(WebFixture::Open("W"), "ok");
  int32_t web_socket = 0;
  // The web session is looked for repeatedly, since it may not be registered yet when the page has
  // opened. 0 stands for "not found".
  ASSERT_TRUE(WaitFor([&] {
    engine_.ForEachSession([&](DsConnect& s) {
      if (s.IsWebsocket()) web_socket = s.m_hSocket;
    });
    return web_socket > 0;
  }));
  {
    // The lock ends with this block, so the session is free again when the service looks it up for
    // a proof.
    const ClientLock web = engine_.LockClient(web_socket);
    ASSERT_TRUE(web);
    web->m_Identity.user_id = kUser;
    web->SetConnectionType(kConnUser);
  }

  // A TCP session of the user, first with its key, then with its key emptied.
  PacketClient other;
  Greet(other);
  WithSession([](DsConnect& s) {
    s.m_Identity.user_id = kUser;
    s.SetConnectionType(kConnUser);
  });
  const int64_t machine = 0x0102030405060708;
  // Shows first that the proof works with the real key, so the refusals below come from the
  // emptied key and not from the setup.
  Reply ok = Open(Ask(DataPath("house", "3_90", SessionProof(slot_, other.key), machine, kUser)), kUser);
  EXPECT_EQ(ok.level, 1);
  EXPECT_EQ(ok.payload, "tiny");

  const uint8_t zero[16] = {};
  // After this the proof's key bytes equal the stored ones. A plain comparison would accept them,
  // so the refusal has to come from ruling out an empty key.
  WithSession([&](DsConnect& s) { memcpy(s.m_SessionKey, zero, sizeof(zero)); });
  for (const int32_t socket : {web_socket, slot_}) {
    // The probe reports the verdict and the data request acts on it; both are asked, so that they
    // cannot disagree.
    Reply probe = Open(Ask(DataPath("house", "1_0_12345678", SessionProof(socket, zero), machine, kUser)));
    EXPECT_EQ(probe.level, 0) << socket;
    ASSERT_EQ(probe.payload.size(), 16u) << socket;
    EXPECT_EQ(probe.payload[4], 0) << socket;  // not allowed
    EXPECT_EQ(Ask(DataPath("house", "3_90", SessionProof(socket, zero), machine, kUser)), "") << socket;
  }
}

}  // namespace

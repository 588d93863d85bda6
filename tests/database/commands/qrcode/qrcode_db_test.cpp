// End to end: QR-code records. The administrator creates a record with a
// three-step workflow; users carry out the steps they are named for (the
// first with the record's data object in the shared library), attach files,
// set a step back, and anonymous map clients read the record once it reaches
// its public step. Refused requests leave every table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/share_lib_fixture.h"

namespace {

constexpr size_t kQrRec = 736, kListReq = 364, kInfoReq = 2048;
constexpr int64_t kOid = 5001;

struct QrSpec {
  int64_t oid = kOid;
  int64_t pid = 0;
  std::string name = "pump";
  int32_t sn = 7;
  std::string ctname = "inspect";
  int32_t pub_status = 2;
  std::vector<int32_t> ops = {1, 10001, 150};
  int32_t status = 1;
};

std::vector<uint8_t> QrRec(const QrSpec& s) {
  std::vector<uint8_t> r(kQrRec, 0);
  StoreI64(r.data(), s.oid);
  StoreI64(r.data() + 8, s.pid);
  memcpy(r.data() + 16, s.name.data(), std::min<size_t>(s.name.size(), 255));
  StoreI32(r.data() + 272, s.sn);
  memcpy(r.data() + 276, s.ctname.data(), std::min<size_t>(s.ctname.size(), 63));
  StoreI32(r.data() + 620, s.status);
  StoreI32(r.data() + 624, s.pub_status);
  for (size_t i = 0; i < s.ops.size() && i < 10; ++i) StoreI32(r.data() + 636 + 4 * i, s.ops[i]);
  return r;
}

std::vector<uint8_t> InfoReq(int64_t oid, int8_t step, uint8_t flag, const std::vector<uint8_t>& object = {},
                             double lng = 116.3, double lat = 39.9) {
  std::vector<uint8_t> r(kInfoReq, 0);
  StoreI64(r.data(), oid);
  r[8] = static_cast<uint8_t>(step);
  r[9] = flag;
  StoreF64(r.data() + 12, lng);
  StoreF64(r.data() + 20, lat);
  memcpy(r.data() + 64, "checked", 7);
  r.insert(r.end(), object.begin(), object.end());
  return r;
}

std::vector<uint8_t> ListReq(int32_t flag = 0) {
  std::vector<uint8_t> r(kListReq, 0);
  StoreI32(r.data() + 352, flag);
  return r;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> b, size_t size) {
  b.resize(size, 0);
  return b;
}

// A square of side 2 * half around (lng, lat) as one area of a 291 request.
void AddSquare(std::vector<uint8_t>* req, int32_t id, double lng, double lat, double half) {
  std::vector<uint8_t> head(16, 0);
  StoreI32(head.data(), id);
  StoreI32(head.data() + 4, 4);
  head[8] = 1;  // WGS-84 points
  req->insert(req->end(), head.begin(), head.end());
  for (const auto& [x, y] : {std::pair{lng - half, lat - half}, {lng + half, lat - half}, {lng + half, lat + half},
                             {lng - half, lat + half}}) {
    std::vector<uint8_t> p(16);
    StoreF64(p.data(), x);
    StoreF64(p.data() + 8, y);
    req->insert(req->end(), p.begin(), p.end());
  }
}

class QrcodeDbTest : public ShareLibFixture {
 protected:
  void SetUp() override {
    ShareLibFixture::SetUp();
    if (HasFatalFailure()) return;
    // Anonymous map clients may log in.
    engine_.m_Settings.Write([](SettingsValues& v) { v.config.user_ds_share_layer = 2; });
    // Group 150 (a step's operators) with group 160 below it, where bob works.
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (150,0,'crew',0,0),(160,150,'shift',0,0)"));
    ASSERT_TRUE(db_.Exec("update user set groupid=160 where id=10002"));
  }
  void MakeRecord(PacketClient& admin) {
    auto [r, folder] = Store(admin, {.pid = kTestShareRoot, .name = "QR data"});
    ASSERT_EQ(r, 0);
    folder_ = folder;
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(admin, 281, 0, QrRec({.pid = folder_}), &answer));
    ASSERT_EQ(answer.value, 1u);
  }
  int32_t Value(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, std::vector<uint8_t>* out = nullptr) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, 0, body, &answer));
    if (out != nullptr) *out = answer.body;
    return static_cast<int32_t>(answer.value);
  }
  int64_t Status() { return db_.Int("select status from qrcode where oid=" + std::to_string(kOid)); }
  std::string QrSnapshot() {
    return Snapshot() + db_.Rows("select concat_ws('|',oid,pid,name,status,lng,lat,atta_pid,mtime) from qrcode order by oid") +
           db_.Rows("select concat_ws('|',oid,optime,uid,optype,status,oplog,datalen) from qrcode_opt order by oid,optime");
  }
  bool LoginAnonymous(PacketClient& c) {
    ReceivedPacket answer;
    return Login(c, 702, '6', "", "", 0, &answer) && answer.value == 0;
  }

  int64_t folder_ = 0;
};

TEST_F(QrcodeDbTest, ARecordWalksThroughItsSteps) {
  PacketClient admin, alice, bob, carol, anon;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  ASSERT_TRUE(LoginAnonymous(anon));
  MakeRecord(admin);

  std::vector<uint8_t> body;
  EXPECT_EQ(Value(admin, 279, ListReq(), &body), 1);
  ASSERT_EQ(body.size(), kListReq + kQrRec);
  EXPECT_EQ(LoadI32(body.data() + 348), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(body.data() + kListReq + 16), "pump");
  EXPECT_EQ(Value(anon, 805, TestI64s({kOid}), &body), 0);
  ASSERT_EQ(body.size(), 32u);
  EXPECT_EQ(LoadI32(body.data()), 1);
  EXPECT_EQ(LoadI32(body.data() + 4), 2);
  EXPECT_EQ(LoadI32(body.data() + 8), 3);
  // The category's template.
  EXPECT_EQ(Value(anon, 807, TestI64s({kOid})), -2);
  ASSERT_TRUE(db_.Exec("insert into comment_template values('inspect',1,5,5,0,0,4,'form')"));
  EXPECT_EQ(Value(anon, 807, TestI64s({kOid}), &body), 0);
  EXPECT_FALSE(body.empty());
  // Before its public step the record's data is for logged-in users only.
  EXPECT_EQ(Value(anon, 809, Padded(TestI64s({kOid}), 64)), -12);

  // The log keeps one operation per record and second: the earlier ones move back in time.
  const auto later = [&] { ASSERT_TRUE(db_.Exec("update qrcode_opt set optime=optime-10")); };
  later();
  // Step 1 (everyone) with the data object; the record moves on.
  const std::vector<uint8_t> data(500, 0x33);
  const std::vector<uint8_t> object = TestLibObject{.type = 5, .name = "pump data", .data = data}.Bytes();
  EXPECT_EQ(Value(bob, 813, InfoReq(kOid, 1, 1, object)), 0);
  EXPECT_EQ(Status(), 2);
  EXPECT_EQ(db_.Int("select pid from share_lib where id=" + std::to_string(kOid)), folder_);
  EXPECT_EQ(db_.Int("select dlen from share_lib_data where id=" + std::to_string(kOid)), 500);
  EXPECT_EQ(db_.Text("select round(lng,1) from qrcode where oid=" + std::to_string(kOid)), "116.3");
  EXPECT_EQ(Value(anon, 809, Padded(TestI64s({kOid}), 64), &body), 10001);  // step 2's operator
  ASSERT_EQ(body.size(), 448 + data.size());

  // Step 2 is alice's; step 3 is not yet due.
  EXPECT_EQ(Value(bob, 813, InfoReq(kOid, 2, 1)), 252);
  EXPECT_EQ(Value(alice, 813, InfoReq(kOid, 3, 1)), 253);
  later();
  EXPECT_EQ(Value(alice, 813, InfoReq(kOid, 2, 1)), 0);
  EXPECT_EQ(Status(), 3);

  // Step 3 belongs to group 150 and the groups below it: bob, not alice nor carol.
  EXPECT_EQ(Value(carol, 819, Padded(TestI64s({kOid}), 32)), -7);
  EXPECT_EQ(Value(alice, 819, Padded(TestI64s({kOid}), 32)), -7);
  EXPECT_EQ(Value(bob, 819, Padded(TestI64s({kOid}), 32)), 0);
  // An attachment goes into the data object's "(A)" folder.
  std::vector<uint8_t> attach = Padded(TestI64s({kOid}), 64);
  const std::vector<uint8_t> photo = TestLibObject{.type = 7, .name = "photo", .data = std::vector<uint8_t>(64, 1)}.Bytes();
  attach.insert(attach.end(), photo.begin(), photo.end());
  EXPECT_EQ(Value(bob, 815, attach), 0);
  const int64_t atta = db_.Int("select atta_pid from qrcode where oid=" + std::to_string(kOid));
  EXPECT_EQ(db_.Text("select name from share_lib where id=" + std::to_string(atta)), "pump data(A)");
  std::vector<uint8_t> named(128, 0);
  StoreI64(named.data(), kOid);
  memcpy(named.data() + 8, "photo", 5);
  EXPECT_EQ(Value(anon, 811, named, &body), 0);
  EXPECT_EQ(body.size(), 448 + 64u);
  EXPECT_EQ(Value(carol, 815, attach), -7);

  // Setting back needs the step's operator to be everyone or the sender.
  EXPECT_EQ(Value(alice, 817, InfoReq(kOid, 3, 1)), -4);
  EXPECT_EQ(Value(alice, 817, InfoReq(kOid, 3, 3)), -100);

  // The records bob worked on; those alice may operate now (none).
  EXPECT_EQ(Value(bob, 821, ListReq(1), &body), 1);
  EXPECT_EQ(body.size(), kListReq + kQrRec);
  EXPECT_EQ(Value(alice, 821, ListReq(0)), 0);

  // Two overlapping areas around the record: listed once with both ids.
  std::vector<uint8_t> area(32, 0);
  StoreI32(area.data() + 20, 3);
  AddSquare(&area, 7, 116.3, 39.9, 0.01);
  AddSquare(&area, 8, 116.3, 39.9, 0.02);
  AddSquare(&area, 9, 10, 10, 0.01);
  EXPECT_EQ(Value(admin, 291, area, &body), 1);
  ASSERT_EQ(body.size(), 32 + kQrRec);
  EXPECT_EQ(LoadI32(body.data() + 16), 1);
  EXPECT_EQ(LoadI32(body.data() + 32 + 676), 7);
  EXPECT_EQ(LoadI32(body.data() + 32 + 680), 8);
  EXPECT_EQ(LoadI32(body.data() + 32 + 684), 0);

  // The operation log and the data of an operation.
  EXPECT_EQ(Value(admin, 287, Padded(TestI64s({kOid}), 32), &body), 3);
  EXPECT_EQ(body.size(), 3 * 4152u);
  const int64_t optime = db_.Int("select optime from qrcode_opt where optype=3 and datalen>0");
  ASSERT_GT(optime, 0);
  std::vector<uint8_t> req = Padded(TestI64s({kOid}), 32);
  StoreU32(req.data() + 8, static_cast<uint32_t>(optime));
  EXPECT_EQ(Value(admin, 289, req, &body), 3);
  EXPECT_EQ(body, object);

  // Changed, then deleted with its log.
  EXPECT_EQ(Value(admin, 283, QrRec({.pid = folder_, .name = "pump 2", .status = 1})), 1);
  EXPECT_EQ(Status(), 1);
  EXPECT_EQ(Value(admin, 285, TestI64s({kOid}), &body), 1);
  EXPECT_EQ(db_.Int("select count(*) from qrcode"), 0);
  EXPECT_EQ(db_.Int("select count(*) from qrcode_opt"), 0);
}

TEST_F(QrcodeDbTest, RefusalsChangeNothing) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  MakeRecord(admin);
  const std::vector<uint8_t> object = TestLibObject{.type = 5, .name = "d", .data = {1, 2, 3}}.Bytes();
  std::vector<uint8_t> foreign = object;
  StoreI64(foreign.data(), 77);  // an object id that is not the record's
  std::vector<uint8_t> short_object = object;
  short_object.pop_back();
  const TestRefusal cases[] = {
      {"step 1 without its data object", &bob, 813, InfoReq(kOid, 1, 1), -100},
      {"an object of another id", &bob, 813, InfoReq(kOid, 1, 1, foreign), -100},
      {"an object shorter than it says", &bob, 813, InfoReq(kOid, 1, 1, short_object), -100},
      {"a record that does not exist", &bob, 813, InfoReq(4242, 1, 1, object), -1},
      {"a step that is not due", &bob, 813, InfoReq(kOid, 2, 1, object), 253},
      {"setting forward", &bob, 817, InfoReq(kOid, 1, 1), -100},
      {"a record name that is not UTF-8", &admin, 281, QrRec({.oid = 5002, .name = "bad \xff"}), 0},
      {"a record that is already there", &admin, 281, QrRec({.pid = folder_}), 0},
  };
  for (const TestRefusal& c : cases) {
    const std::string before = QrSnapshot();
    EXPECT_EQ(Value(*c.who, c.cmd, c.body), c.value) << c.what;
    EXPECT_EQ(QrSnapshot(), before) << c.what;
  }
  // Wrong sizes and too many ids get no answer.
  std::vector<uint8_t> many;
  for (int i = 0; i < 1001; ++i) {
    const std::vector<uint8_t> id = TestI64s({kOid});
    many.insert(many.end(), id.begin(), id.end());
  }
  const std::string before = QrSnapshot();
  EXPECT_TRUE(Collect(admin, 285, 0, many).empty());
  EXPECT_TRUE(Collect(admin, 279, 0, std::vector<uint8_t>(kListReq - 1, 0)).empty());
  EXPECT_TRUE(Collect(bob, 819, 0, TestI64s({kOid})).empty());
  EXPECT_EQ(QrSnapshot(), before);
}

}  // namespace

// End to end: shared layers. The administrator makes a library object a
// layer, lists, reads and deletes its settings; map clients find the layers
// of their view by zoom, box and allow type, and get a layer's data only
// when its allow type lets them see it. The path follows renames and moves
// of the object itself.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/share_lib_fixture.h"

namespace {

constexpr size_t kLayerRec = 1160;

struct LayerSpec {
  int64_t id = 0;
  std::string path{};
  int32_t allowtype = 1;
  int32_t eventtype = 3;
  int32_t showls = 5, showle = 15;
  double box[4] = {100, 20, 120, 40};
  std::vector<int64_t> allow{};
  int32_t count = INT32_MIN;  // the record's id count; INT32_MIN: allow.size()
};

std::vector<uint8_t> LayerRec(const LayerSpec& s) {
  std::vector<uint8_t> r(kLayerRec, 0);
  StoreI64(r.data(), s.id);
  memcpy(r.data() + 8, s.path.data(), std::min<size_t>(s.path.size(), 255));
  StoreI32(r.data() + 264, s.allowtype);
  StoreI32(r.data() + 268, s.eventtype);
  StoreI32(r.data() + 280, s.showls);
  StoreI32(r.data() + 284, s.showle);
  StoreI32(r.data() + 288, s.count != INT32_MIN ? s.count : static_cast<int32_t>(s.allow.size()));
  for (int i = 0; i < 4; ++i) StoreF64(r.data() + 328 + 8 * i, s.box[i]);
  for (size_t i = 0; i < s.allow.size() && i < 100; ++i) StoreI64(r.data() + 360 + 8 * i, s.allow[i]);
  return r;
}

std::vector<uint8_t> View(double lng1, double lat1, double lng2, double lat2, int32_t level) {
  std::vector<uint8_t> v(64, 0);
  StoreF64(v.data(), lng1);
  StoreF64(v.data() + 8, lat1);
  StoreF64(v.data() + 16, lng2);
  StoreF64(v.data() + 24, lat2);
  StoreI32(v.data() + 32, level);
  return v;
}

class ShareLayerDbTest : public ShareLibFixture {
 protected:
  void SetUp() override {
    ShareLibFixture::SetUp();
    if (HasFatalFailure()) return;
    // Layers for logged-in users and for anonymous map clients.
    engine_.m_Settings.Write([](SettingsValues& v) { v.config.user_ds_share_layer = 2; });
  }
  // Folder A under "Share" with the layer object "roads" in it.
  void BuildLayerObject(PacketClient& admin) {
    auto [r1, a] = Store(admin, {.pid = kTestShareRoot, .name = "A"});
    ASSERT_EQ(r1, 0);
    folder_ = a;
    data_ = std::vector<uint8_t>(300, 0x5a);
    auto [r2, id] = Store(admin, {.pid = folder_, .type = 5, .name = "roads", .md5 = 4242, .data = data_});
    ASSERT_EQ(r2, 0);
    layer_ = id;
  }
  int32_t Set(PacketClient& admin, const LayerSpec& spec) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(admin, 181, 0, LayerRec(spec), &answer));
    return static_cast<int32_t>(answer.value);
  }
  static std::vector<int64_t> Visible(PacketClient& c, const std::vector<uint8_t>& view) {
    ReceivedPacket answer;
    std::vector<int64_t> ids;
    if (!Ask(c, 759, 0, view, &answer)) return ids;
    for (size_t at = 0; at + 16 <= answer.body.size(); at += 16) ids.push_back(LoadI64(answer.body.data() + at));
    return ids;
  }
  static std::vector<uint8_t> LayerData(PacketClient& c, int64_t id) {
    ReceivedPacket answer;
    if (!Ask(c, 761, 0, TestI64s({id}), &answer)) return {};
    return answer.body;
  }
  bool LoginAnonymous(PacketClient& c) {
    ReceivedPacket answer;
    return Login(c, 702, '6', "", "", 0, &answer) && answer.value == 0;
  }

  int64_t folder_ = 0, layer_ = 0;
  std::vector<uint8_t> data_;
};

TEST_F(ShareLayerDbTest, AdministratorSetsListsReadsAndDeletesALayer) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  BuildLayerObject(admin);
  EXPECT_EQ(Set(admin, {.id = layer_, .path = "/Share/A/roads", .allowtype = 2, .allow = {10001, 6}}), 0);
  EXPECT_EQ(db_.Int("select eventtype from share_layer where id=" + std::to_string(layer_)), 3);

  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 177, 0, {}, &answer));
  EXPECT_EQ(answer.value, 2u);  // the "UserDsShareLayer" setting
  ASSERT_EQ(answer.body.size(), kLayerRec);
  EXPECT_EQ(LoadI64(answer.body.data()), layer_);
  EXPECT_STREQ(reinterpret_cast<const char*>(answer.body.data() + 8), "/Share/A/roads");
  EXPECT_EQ(LoadI32(answer.body.data() + 288), 2);
  EXPECT_EQ(LoadI64(answer.body.data() + 368), 6);
  EXPECT_EQ(LoadI32(answer.body.data() + 292), 300);
  EXPECT_EQ(LoadF64(answer.body.data() + 344), 120.0);

  ASSERT_TRUE(Ask(admin, 179, 0, LayerRec({.id = layer_}), &answer));
  ASSERT_EQ(answer.body.size(), kLayerRec + data_.size());
  EXPECT_EQ(LoadI32(answer.body.data() + 264), 2);
  EXPECT_EQ(LoadI32(answer.body.data() + 296), 5);
  EXPECT_EQ(std::vector<uint8_t>(answer.body.begin() + kLayerRec, answer.body.end()), data_);

  // The library's folders for the console to pick from.
  ASSERT_TRUE(Ask(admin, 195, 0, {}, &answer));
  EXPECT_EQ(answer.value, 3u);
  EXPECT_EQ(answer.body.size(), 3 * 128u);

  // Renaming the folder keeps the path; renaming or moving the object itself does not.
  ASSERT_EQ(Store(admin, {.id = folder_, .name = "A2"}).first, 0);
  EXPECT_EQ(db_.Text("select spath from share_layer where id=" + std::to_string(layer_)), "/Share/A/roads");
  ASSERT_EQ(Store(admin, {.id = layer_, .type = 5, .name = "roads2"}).first, 0);
  EXPECT_EQ(db_.Text("select spath from share_layer where id=" + std::to_string(layer_)), "/Share/A2/roads2");
  std::vector<uint8_t> paste(16, 0);
  StoreI64(paste.data(), kTestShareRoot);
  paste[8] = 1;
  const std::vector<uint8_t> ids = TestI64s({layer_});
  paste.insert(paste.end(), ids.begin(), ids.end());
  ASSERT_TRUE(Ask(admin, 763, 0, paste, &answer));
  EXPECT_EQ(db_.Text("select spath from share_layer where id=" + std::to_string(layer_)), "/Share/roads2");

  // Deleting the settings keeps the object.
  ASSERT_TRUE(Ask(admin, 183, 0, TestI64s({layer_}), &answer));
  EXPECT_EQ(db_.Int("select count(*) from share_layer"), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id=" + std::to_string(layer_)), 1);
}

// A layer more than a hundred folders down keeps its whole path from the
// root (as far as the 255 bytes of the column go).
TEST_F(ShareLayerDbTest, ALayerDeepDownKeepsItsPathFromTheRoot) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  constexpr int kLevels = 110;
  int64_t parent = kTestShareRoot;
  for (int level = 0; level < kLevels; ++level) {
    auto [result, id] = Store(admin, {.pid = parent, .name = "a"});
    ASSERT_EQ(result, 0) << level;
    parent = id;
  }
  auto [result, layer] = Store(admin, {.pid = parent, .type = 5, .name = "L", .data = {1}});
  ASSERT_EQ(result, 0);
  ASSERT_EQ(Set(admin, {.id = layer, .path = "/x"}), 0);
  ASSERT_EQ(Store(admin, {.id = layer, .type = 5, .name = "M"}).first, 0);
  std::string expected = "/Share/";
  for (int level = 0; level < kLevels; ++level) expected += "a/";
  EXPECT_EQ(db_.Text("select spath from share_layer where id=" + std::to_string(layer)), expected + "M");
}

TEST_F(ShareLayerDbTest, SetRefusalsChangeNothing) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  BuildLayerObject(admin);
  ASSERT_EQ(Set(admin, {.id = layer_, .path = "/Share/A/roads"}), 0);
  std::vector<int64_t> many(94, 10001);
  struct Case {
    const char* what;
    LayerSpec spec;
  };
  const Case cases[] = {
      {"more allow ids than the column holds", {.id = layer_, .allow = many}},
      {"a negative id count", {.id = layer_, .count = -5}},
      {"an id outside the library", {.id = 31337}},
      {"a box that is no number", {.id = layer_, .box = {std::nan(""), 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot();
    EXPECT_EQ(Set(admin, c.spec), -100) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
  // Wrong sizes get no answer.
  EXPECT_TRUE(Collect(admin, 181, 0, std::vector<uint8_t>(kLayerRec - 1, 0)).empty());
  EXPECT_TRUE(Collect(admin, 179, 0, std::vector<uint8_t>(kLayerRec + 1, 0)).empty());
  // Quotes in a path are stored as they are.
  EXPECT_EQ(Set(admin, {.id = layer_, .path = "/it's\\"}), 0);
  EXPECT_EQ(db_.Text("select spath from share_layer where id=" + std::to_string(layer_)), "/it's\\");
}

TEST_F(ShareLayerDbTest, ClientsSeeTheLayersTheirAllowTypeAdmits) {
  PacketClient admin, alice, carol, anon;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .carol = &carol}));
  ASSERT_TRUE(LoginAnonymous(anon));
  BuildLayerObject(admin);
  const std::vector<uint8_t> inside = View(105, 25, 110, 30, 10);

  struct Case {
    int32_t allowtype;
    std::vector<int64_t> allow;
    bool alice, carol, anon;
  };
  const Case cases[] = {
      {1, {}, true, true, true},
      {2, {}, true, true, false},
      {3, {5}, true, false, false},  // alice's parent group
      {3, {10003}, false, true, false},
      {4, {}, false, false, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(admin, {.id = layer_, .path = "/Share/A/roads", .allowtype = c.allowtype, .allow = c.allow}), 0);
    const std::vector<int64_t> one{layer_};
    EXPECT_EQ(Visible(alice, inside) == one, c.alice) << c.allowtype;
    EXPECT_EQ(Visible(carol, inside) == one, c.carol) << c.allowtype;
    EXPECT_EQ(Visible(anon, inside) == one, c.anon) << c.allowtype;
    // The data follows the same test.
    EXPECT_EQ(LayerData(alice, layer_).size() == 40 + data_.size(), c.alice) << c.allowtype;
    EXPECT_EQ(LayerData(carol, layer_).size() == 40 + data_.size(), c.carol) << c.allowtype;
  }
  ASSERT_EQ(Set(admin, {.id = layer_, .path = "/Share/A/roads", .allowtype = 1}), 0);
  // Zoom range, a box that only crosses the view, a view around the box.
  EXPECT_TRUE(Visible(alice, View(105, 25, 110, 30, 4)).empty());
  EXPECT_TRUE(Visible(alice, View(90, 30, 130, 35, 10)).empty());
  EXPECT_EQ(Visible(alice, View(90, 10, 130, 50, 10)), std::vector<int64_t>{layer_});
  // The visible record and the data header.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 759, 0, inside, &answer));
  ASSERT_EQ(answer.body.size(), 16u);
  EXPECT_EQ(LoadU32(answer.body.data() + 8), 4242u);
  EXPECT_EQ(answer.body[12], 3);
  EXPECT_EQ(answer.body[13], 5);
  EXPECT_EQ(answer.body[14], 15);
  const std::vector<uint8_t> data = LayerData(anon, layer_);
  ASSERT_EQ(data.size(), 40 + data_.size());
  EXPECT_EQ(LoadI32(data.data() + 8), 5);
  EXPECT_EQ(LoadI32(data.data() + 16), 300);
  EXPECT_EQ(data[26], 0);
  EXPECT_TRUE(LayerData(anon, 31337).empty());
  // A view that is no number gets no answer.
  EXPECT_TRUE(Collect(alice, 759, 0, View(std::numeric_limits<double>::infinity(), 0, 1, 1, 10)).empty());
}

}  // namespace

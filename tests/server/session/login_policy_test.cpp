/*
 * Exercises the decisions behind a login as plain function calls, with no connection: reading the
 * login body into a record, checking the proof, and deciding from the settings who is let in.
 * LoginBody lays out the bytes for the parser tests, while the policy tests fill a LoginSettings
 * by hand and change it step by step, so the order of their checks matters. The last test derives
 * the settings from stored values and hands them to the same address check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "server/session/login_policy.h"
#include "server/session/login_proof.h"
#include "server/session/login_record.h"

namespace {

// Builds a body with the machine code at 0, two 16-bit words at 8 and 10, the kind at 12, the name
// at 24 to 55 and the proof at 56 to 71. The size must be at least 72, because the proof bytes are
// written whatever the size is.
std::vector<uint8_t> LoginBody(size_t size, uint8_t kind, const char* name, uint16_t version = 7) {
  std::vector<uint8_t> body(size, 0);
  // The top bit is set, so the parsed code must come back as a negative int64_t with its high half
  // intact.
  StoreU64(body.data(), 0x8000000000001234ULL);
  StoreU16(body.data() + 8, 3);
  StoreU16(body.data() + 10, version);
  body[12] = kind;
  memcpy(body.data() + 24, name, std::min<size_t>(strlen(name), 32));
  for (int i = 0; i < 16; ++i) body[56 + i] = static_cast<uint8_t>(i + 1);
  return body;
}

TEST(LoginRecord, LengthBoundsAndFields) {
  LoginRecord record;
  EXPECT_FALSE(ParseLoginRecord(std::vector<uint8_t>(71), &record));
  EXPECT_FALSE(ParseLoginRecord(std::vector<uint8_t>(173), &record));
  for (size_t size : {72u, 80u, 172u}) {
    ASSERT_TRUE(ParseLoginRecord(LoginBody(size, '5', "admin"), &record)) << size;
    EXPECT_EQ(record.machine_code, static_cast<int64_t>(0x8000000000001234ULL));
    EXPECT_EQ(record.login_word, 3);
    EXPECT_EQ(record.client_version, 7);
    EXPECT_EQ(record.kind, '5');
    EXPECT_EQ(record.name, "admin");
    // The proof holds 1 to 16, so its last byte, at offset 71, shows that it was read to the end
    // even in the shortest body.
    EXPECT_EQ(record.proof[15], 16);
  }
}

TEST(LoginRecord, NameThatFillsItsFieldStopsBeforeTheProof) {
  LoginRecord record;
  // The helper copies 32 of the 40 characters, which leaves no terminator before the proof's
  // nonzero bytes. The parser must stop by itself, and keeps 31 characters.
  ASSERT_TRUE(ParseLoginRecord(LoginBody(72, '6', "0123456789012345678901234567890123456789"),
                               &record));
  EXPECT_EQ(record.name, "0123456789012345678901234567890");
}

TEST(LoginProof, NamePwdDigestAndConstantTimeCompare) {
  uint8_t proof[16];
  // The proof covers the name and the password digest joined without a separator: 5 + 17 = 22
  // bytes, terminator left out.
  Md5Digest(proof, "adminE10ADC3949BA59ABB", 22);
  EXPECT_TRUE(CheckNamePwdDigest("admin", "E10ADC3949BA59ABB", proof));
  EXPECT_FALSE(CheckNamePwdDigest("admin", "E10ADC3949BA59ABC", proof));
  proof[15] ^= 1;
  EXPECT_FALSE(CheckNamePwdDigest("admin", "E10ADC3949BA59ABB", proof));
  uint8_t a[16] = {}, b[16] = {};
  EXPECT_TRUE(ProofEquals(a, b));
  b[0] = 0x80;
  EXPECT_FALSE(ProofEquals(a, b));
}

TEST(LoginPolicy, AdministratorAddressTest) {
  const uint32_t remote = 0x0A000005;  // 10.0.0.5
  LoginSettings s;
  EXPECT_TRUE(AdminAddressAllowed(s, kLoopbackAddress, 0));
  EXPECT_FALSE(AdminAddressAllowed(s, remote, 0));
  s.remote_allow = true;
  EXPECT_TRUE(AdminAddressAllowed(s, remote, 0));
  s.allow_list_only = true;
  EXPECT_FALSE(AdminAddressAllowed(s, remote, 9));
  // Address and machine must match in the same entry. The first entry has machine 0 but another
  // address, so it does not admit machine 9 at 10.0.0.5.
  s.remote_allow_list = {{0x0A000006, 0}, {remote, 8}};
  EXPECT_FALSE(AdminAddressAllowed(s, remote, 9));
  EXPECT_TRUE(AdminAddressAllowed(s, remote, 8));
  s.remote_allow_list.push_back({0, 0});
  EXPECT_TRUE(AdminAddressAllowed(s, remote, 9));
}

TEST(LoginPolicy, EmptyPasswordAdmitsNoAdministrator) {
  LoginSettings s;
  EXPECT_FALSE(AdminPasswordSet(s));
  s.login_pwd_digest = "E10ADC3949BA59AB";
  EXPECT_TRUE(AdminPasswordSet(s));
}

TEST(LoginPolicy, UserAndAnonymousRefusals) {
  struct Case {
    bool anonymous_allowed, user_service;
    int share_layer, ver_limit;
    const char* name;
    int expected;
  };
  // An empty name means an anonymous login. Share layer 2 lets it in even where anonymous logins
  // are off, and the user service matters only to a named user. The version is judged ahead of the
  // anonymous ban: client version 7 under limit 8 gives -9, not -1, while limit 7 lets it pass.
  const Case cases[] = {
      {false, true, 0, 0, "", -1},   {false, true, 2, 0, "", 0},   {true, false, 0, 0, "bob", -2},
      {true, false, 0, 0, "", 0},    {true, true, 0, 0, "bob", 0}, {true, true, 0, 8, "bob", -9},
      {false, false, 0, 8, "", -9},  {true, true, 0, 7, "", 0},
  };
  for (const Case& c : cases) {
    LoginSettings s;
    s.anonymous_allowed = c.anonymous_allowed;
    s.user_service = c.user_service;
    s.user_ds_share_layer = c.share_layer;
    s.login_ver_limit = c.ver_limit;
    LoginRecord login;
    login.name = c.name;
    login.client_version = 7;
    int reasons = 0;
    EXPECT_EQ(UserLoginRefusal(s, login, &reasons), c.expected) << c.name << c.ver_limit;
    EXPECT_EQ(reasons != 0, c.expected != 0);
  }
}

TEST(LoginPolicy, AnonymousMapPermission) {
  LoginSettings s;
  auto allowed = [](int64_t) { return true; };
  auto denied = [](int64_t) { return false; };
  auto good = [] { return true; };
  auto bad = [] { return false; };
  EXPECT_EQ(AnonymousMapPermission(s, 1, allowed, good), 0);
  s.anonymous_allowed = true;
  // With no allow list and no password in force, the two failing callbacks do not count.
  EXPECT_EQ(AnonymousMapPermission(s, 1, denied, bad), 1);
  s.anonymous_allow_list_only = true;
  EXPECT_EQ(AnonymousMapPermission(s, 1, denied, good), -1);
  s.anonymous_pwd_digest = "ABCD";
  // Both checks fail here, and the machine's -1 wins over the password's -2.
  EXPECT_EQ(AnonymousMapPermission(s, 1, denied, bad), -1);
  EXPECT_EQ(AnonymousMapPermission(s, 1, allowed, bad), -2);
  EXPECT_EQ(AnonymousMapPermission(s, 1, allowed, good), 1);
}

}  // namespace

namespace {

TEST(LoginSettingsFrom, TakesTheConsoleAccessRecordAndAllowedMachines) {
  SettingsValues v;
  // A reference into v, so later changes to r show up in the next LoginSettingsFrom(v), but not in
  // the settings already taken.
  RemoteAccessSetting& r = v.console_login;
  snprintf(r.login_pwd_digest, sizeof(r.login_pwd_digest), "%s", "E10ADC3949BA59AB");
  r.remote_allowed = 1;
  r.allow_list_only = 1;
  r.items[0].ip = 0x0A000005;
  r.items[0].machine_code = 8;
  r.item_count = 1;
  LoginSettings s = LoginSettingsFrom(v);
  EXPECT_EQ(s.login_pwd_digest, "E10ADC3949BA59AB");
  EXPECT_TRUE(s.remote_allow && s.allow_list_only);
  ASSERT_EQ(s.remote_allow_list.size(), 1u);
  EXPECT_TRUE(AdminAddressAllowed(s, 0x0A000005, 8));
  EXPECT_FALSE(AdminAddressAllowed(s, 0x0A000005, 9));
  r.item_count = 99;  // more than the record holds: only its 32 items are read
  EXPECT_EQ(LoginSettingsFrom(v).remote_allow_list.size(), 32u);
  // The anonymous password is checked as its digest; none set, none asked.
  EXPECT_EQ(LoginSettingsFrom(v).anonymous_pwd_digest, "");
  // A plain password comes out as a 16-character digest.
  CopyField(v.config.anonymous_pwd, "123456");
  EXPECT_EQ(LoginSettingsFrom(v).anonymous_pwd_digest, "E10ADC3949BA59AB");

  MacAllowItem item{};
  item.machine_code = 77;
  v.mac_allow = {item};
  EXPECT_TRUE(v.IsMacAllowed(77));
  EXPECT_FALSE(v.IsMacAllowed(78));
  // A fresh enterprise map configuration has 2 at offset 4 and nothing to send.
  EXPECT_EQ(v.enterprise_cfg[0], 0);
  EXPECT_EQ(LoadI32(v.enterprise_cfg.data() + 4), 2);
}

}  // namespace

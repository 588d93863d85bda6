// The request fixture of the request-body tests: a session of its own, a
// request built from a "msg" text, the packet it becomes in hex.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "objects/json/json_values.h"
#include "server/engine/ds_commu.h"
#include "server/web/requests/ws_request.h"

inline std::string Z(size_t n) { return std::string(2 * n, '0'); }

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

inline std::string Repeat(const char* piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

inline std::string Clean(std::string hex) {
  std::erase(hex, ' ');
  return hex;
}

class WsRequestForms : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The packet (header and body as nMsgLen counts it) in hex, or "REFUSED".
  std::string Build(int cmdid, const std::string& msg_json, SkbPtr* keep = nullptr) {
    Json::Value msg;
    EXPECT_TRUE(ParseJsonText(msg_json, &msg)) << msg_json;
    WsRequest r;
    r.cmdid = cmdid;
    r.msg = &msg;
    const WsRequestForm* form = FindWsRequestForm(cmdid);
    if (form == nullptr || form->build == nullptr) return "NO BUILDER";
    SkbPtr packet;
    if (form->build(session_, r, &packet) != WsOutcome::kPacket) return "REFUSED";
    const std::string hex = Hex(packet->pkt.data(), kMsgHeaderSize + static_cast<size_t>(packet->MsgLen()));
    EXPECT_EQ(packet->state, 1);
    if (keep != nullptr) *keep = std::move(packet);
    return hex;
  }
  DsCommu engine_;
  DsConnect session_{&engine_};
};

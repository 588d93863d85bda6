// The users' configuration blobs (table user_cfg): opaque bytes kept per
// user and configuration type, so that a user finds the same settings on
// every device. The server never looks inside them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

// The configuration header of requests and answers.
constexpr size_t kUserCfgHeaderSize = 32;
// Largest blob a client may store.
constexpr int32_t kUserCfgMaxLen = 0xfa0000;

// The 646 answer body for a 32-byte 645 request of user.
std::vector<uint8_t> GetUserCfg(MYSQL* db, int64_t user, std::span<const uint8_t> request);
// Stores or (length 0) deletes one blob of user from a checked 647 request;
// false when a statement failed.
bool SetUserCfg(MYSQL* db, int64_t user, std::span<const uint8_t> request, uint32_t now);

void DealGetUserCfgCmd(DbCmdContext& ctx);  // 645
void DealSetUserCfgCmd(DbCmdContext& ctx);  // 647

// Ids and sizes every side of the protocol shares: who an id belongs to,
// and how long a session's organisation-group chain is.
#pragma once

#include <cstdint>

// The system administrator; its consoles are the receiver of messages to it.
inline constexpr int64_t kSystemAdminId = 9999;
// Area administrators.
inline constexpr int64_t kFirstAreaAdminId = 9001;
inline constexpr int64_t kLastAreaAdminId = 9998;
inline constexpr bool IsAreaAdminId(int64_t id) { return id >= kFirstAreaAdminId && id <= kLastAreaAdminId; }
// The system administrator or an area administrator.
inline constexpr bool IsAdminId(int64_t id) { return id >= kFirstAreaAdminId && id <= kSystemAdminId; }
// Ids below this belong to administrators, never to users.
inline constexpr int64_t kFirstUserId = 10000;

// A user's organisation-group chain: its own group, then each parent,
// ending at the first id of 0 or less.
inline constexpr int kGroupChainSize = 10;

// A connect to the MySQL server that a stop can cut short: the client
// library's non-blocking connect, driven here with short waits that look at
// the stop flag and an overall deadline.
#pragma once

#include <atomic>
#include <cstdint>

#include "database/core/mysql_api.h"

struct DbLoginSettings;

enum class ConnectOutcome { kConnected, kFailed, kStopped };

// Connects db (a fresh handle) to the login's server and database (dbname;
// null for none). kFailed leaves the client's error on db; kStopped means
// stop was seen before or during the connect. timeout_ms bounds the whole
// connect.
ConnectOutcome ConnectStoppable(MYSQL* db, const DbLoginSettings& login, const char* dbname,
                                const std::atomic<bool>& stop, uint64_t timeout_ms);

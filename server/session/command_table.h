// The rows of the commands sessions send (command_table.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "server/session/command_row.h"

// The row of command id as sessions behind door (kClients or kAdmins) send
// it; null when they send no such command.
const CommandRow* FindCommand(uint16_t id, Senders door);
// Every row, sorted by id.
std::span<const CommandRow> CommandRows();

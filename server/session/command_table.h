// The rows of the commands sessions send: the server's own (command_table.cpp)
// and those of the layers above, which the database workers deal.
#pragma once

#include <cstdint>
#include <span>

#include "server/session/command_row.h"

// The row of command id as sessions behind door (kClients or kAdmins) send
// it; null when they send no such command.
const CommandRow* FindCommand(uint16_t id, Senders door);
// The server's own rows, sorted by id.
std::span<const CommandRow> CommandRows();

// Where FindCommand looks for the rows the server has not: set by the layer
// above (always to the same finder) before its commands reach a session.
// Its rows live as long as the process.
using UpperCommandFinder = const CommandRow* (*)(uint16_t id, Senders door);
void SetUpperCommandFinder(UpperCommandFinder finder);

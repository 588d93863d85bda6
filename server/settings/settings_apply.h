// The appliers of the administrator commands that store a group of settings
// and put it in force at once: 103 map service, 105 database, 107 login
// information, 261 enterprise map configuration, 357 model service.
//
// Each applier writes its keys, updates ServiceConfig and the engine, and
// returns 0, or -1 when a key could not be stored (the answer then tells the
// administrator, instead of pretending success). Restarting the service that
// depends on the group is a separate call, RestartAfterApply, which the
// command handler makes only after it has released its client slot: a stop
// waits for threads that may need that slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class DsCommu;

enum class AppliedGroup { kMapService, kUserService, kModelService, kCompanyLink, kGpsLink };

// 261: the 524-byte enterprise map configuration.
int32_t SetGeEnterpriseCfg(DsCommu& engine, std::span<const uint8_t> record);
// 103: a ServiceConfig image followed by mac_allow_count MacAllowItem entries.
// -2 (nothing changed) when the entries are not all there, or are more
// than the settings store keeps.
int32_t ApplyMapServiceSettings(DsCommu& engine, std::span<const uint8_t> request);
// 105: the 172-byte database block. Does nothing (and answers 0) while
// "DenyConsoleSetMysql" is on.
int32_t ApplyMysqlSettings(DsCommu& engine, std::span<const uint8_t> block);
// 107: a ServiceConfig image.
int32_t ApplyLoginInfoSettings(DsCommu& engine, std::span<const uint8_t> request);
// 357 (and the 356 answer): flags, path[160] at 4, count at 164 and
// ModelAllowItem entries from 168; at most 1000 entries are kept.
inline constexpr size_t kModelRequestHead = 168;
inline constexpr size_t kModelPathSize = 160;
inline constexpr int32_t kMaxModelEntries = 1000;
int32_t ApplyModelServiceSettings(DsCommu& engine, std::span<const uint8_t> request);

// Stops and (as the settings now say) starts the service of a group. The
// caller holds no client-slot lock.
void RestartAfterApply(DsCommu& engine, AppliedGroup group);
// Stops the service of a group (a restart overtaken by the engine's stop).
void StopAppliedGroup(DsCommu& engine, AppliedGroup group);

// Self-upgrade packages for tests: gzip, signing with a test key, and the
// administrator's upload (commands 157 in chunks, then 159).
#pragma once

#include <array>
#include <cstdint>
#include <string>

class PacketClient;

// A fixed private key made from seed (tests only).
std::array<uint8_t, 32> TestUpgradeKey(uint8_t seed);
// package: the gzip stream, signed with key when given.
std::string MakeUpgradePackage(const std::string& program, const std::array<uint8_t, 32>* key);
// The check value of command 159: the first four bytes of the MD5 digest.
int32_t UpgradeCheckValue(const std::string& package);
// Sends package in chunks of chunk bytes; true when every chunk was answered
// 158 with the size so far.
bool UploadUpgradePackage(PacketClient& client, const std::string& package, size_t chunk);
// Bytes that do not compress (a fixed sequence from seed).
std::string NoiseBytes(size_t size, uint32_t seed);

// Short digests of object data: change checks, data ids and the owner check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// First 4 digest bytes as a little-endian number, bit 31 cleared.
int32_t HashBuf31(std::span<const uint8_t> data);
// First 8 digest bytes as a little-endian number, bit 63 cleared.
int64_t HashBuf63(std::span<const uint8_t> data);

// HashBuf31 of the 16-byte keys {int64 id; int32 value; uint8 flag; 3 zero};
// 0 for no entries. entries holds count packed 20-byte entries {int64 id;
// 4 unused; int32 value at 12; uint8 flag at 16; 3 unused}.
int32_t HashItems(std::span<const uint8_t> entries, int32_t count);

// The owner check value of bytes: MD5 of the bytes followed by the owner key,
// first 8 digest bytes little-endian, shifted right by one.
int64_t MakeObjIdHash(std::span<const uint8_t> bytes);

// The 15-character owner key shared by every server and client that shares
// objects. Defaults to the built-in key; a setting may replace it.
std::string GetOwnerCheckKey();
void SetOwnerCheckKey(std::string_view key);

// The signed upgrade package: the new program, gzip-compressed, followed by
// a trailer of the Ed25519 signature of everything before it and an 8-byte
// mark. The server runs no program that a key the operator configured
// ("UpgradePublicKey", the 32-byte public key as 64 hex digits) has not
// signed; without a key every upgrade is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kUpgradeSignatureMark[] = "DVUPSIG1";  // the last 8 bytes
inline constexpr size_t kUpgradeSignatureSize = 64;
inline constexpr size_t kUpgradeTrailerSize = kUpgradeSignatureSize + 8;
// Caps on what is received and unpacked.
inline constexpr uint64_t kMaxUpgradePackageBytes = uint64_t{256} << 20;
inline constexpr size_t kMaxUpgradeProgramBytes = size_t{512} << 20;

enum class UpgradeCheck { kOk, kNoKey, kBadKey, kUnsigned, kBadSignature };

// Checks the trailer of package against the public key; on kOk payload is
// the signed part (the gzip stream).
UpgradeCheck VerifyUpgradePackage(std::string_view package, std::string_view public_key_hex,
                                  std::string_view* payload);
const char* UpgradeCheckText(UpgradeCheck check);

// Appends the trailer signed with the 32-byte Ed25519 private key (the
// release tool and tests). False when the key is not usable.
bool SignUpgradePackage(std::string* package, const uint8_t private_key[32]);
// The public key of a private key as 64 hex digits; empty on failure.
std::string UpgradePublicKeyHex(const uint8_t private_key[32]);

// Unpacks a gzip stream; false when it is damaged, not gzip, or would
// unpack to more than max_bytes.
bool GunzipCapped(std::string_view gz, size_t max_bytes, std::string* out);

/*
 * Checks and makes the signed trailer of an upgrade package, and unpacks the gzip stream in front
 * of it. VerifyUpgradePackage hands back a view of the signed bytes, which the upgrade command
 * then feeds to GunzipCapped, so nothing is decompressed before its signature has matched.
 * SignUpgradePackage appends the same trailer that the check takes off, and UpgradePublicKeyHex
 * prints a key in the form that ParseKeyHex reads. The functions share no state, and OpenSSL
 * objects are freed by their unique_ptr on every return.
 */
#include "server/admin/upgrade_package.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two digits per byte, high digit first: "A0" gives 10 * 16 + 0 = 160. On false, out may be
// partly written.
bool ParseKeyHex(std::string_view hex, uint8_t out[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

UpgradeCheck VerifyUpgradePackage(std::string_view package, std::string_view public_key_hex,
                                  std::string_view* payload) {
  if (public_key_hex.empty()) return UpgradeCheck::kNoKey;
  uint8_t raw[32];
  if (!ParseKeyHex(public_key_hex, raw)) return UpgradeCheck::kBadKey;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw));
  if (!key) return UpgradeCheck::kBadKey;
  // The trailer is 64 + 8 = 72 bytes, and <= also turns away a package that is nothing but a
  // trailer. The size test must come first, or the subtraction would wrap.
  if (package.size() <= kUpgradeTrailerSize ||
      package.substr(package.size() - 8) != std::string_view(kUpgradeSignatureMark, 8)) {
    return UpgradeCheck::kUnsigned;
  }
  const std::string_view signed_part = package.substr(0, package.size() - kUpgradeTrailerSize);
  // In a package of 1072 bytes the signed part is 0 to 999, the signature 1000 to 1063 and the
  // mark 1064 to 1071.
  const auto* signature = reinterpret_cast<const unsigned char*>(package.data() + signed_part.size());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so no digest is named and the message goes in whole. Errors can
  // come back negative, so only exactly 1 counts as a match.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), signature, kUpgradeSignatureSize,
                       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) != 1) {
    return UpgradeCheck::kBadSignature;
  }
  *payload = signed_part;
  // The payload points into the caller's package bytes and lives only as long as they do; on other
  // results it is left untouched.
  return UpgradeCheck::kOk;
}

const char* UpgradeCheckText(UpgradeCheck check) {
  switch (check) {
    case UpgradeCheck::kOk: return "signed";
    case UpgradeCheck::kNoKey: return "no UpgradePublicKey is set";
    case UpgradeCheck::kBadKey: return "UpgradePublicKey is not an Ed25519 public key in hex";
    case UpgradeCheck::kUnsigned: return "the package is not signed";
    case UpgradeCheck::kBadSignature: return "the signature does not match";
  }
  return "";
}

// The package changes only after signing succeeded. Signing twice would cover the first trailer
// too, and GunzipCapped would then refuse it as bytes after the stream.
bool SignUpgradePackage(std::string* package, const uint8_t private_key[32]) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key, 32));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  unsigned char signature[kUpgradeSignatureSize];
  size_t length = sizeof signature;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(package->data()),
                     package->size()) != 1 ||
      length != sizeof signature) {
    return false;
  }
  package->append(reinterpret_cast<const char*>(signature), sizeof signature);
  package->append(kUpgradeSignatureMark, 8);
  return true;
}

std::string UpgradePublicKeyHex(const uint8_t private_key[32]) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key, 32));
  unsigned char raw[32];
  size_t length = sizeof raw;
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof raw) return "";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : raw) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

bool GunzipCapped(std::string_view gz, size_t max_bytes, std::string* out) {
  out->clear();
  z_stream zs{};
  // Adding 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = 0;
  size_t fed = 0;
  char block[65536];
  int status = Z_OK;
  // Stops at the end of the first gzip member; further members count as leftover bytes and fail
  // the unpacking.
  while (status != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < gz.size()) {
      // zlib counts its input in 32 bits.
      const size_t take = std::min<size_t>(gz.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + fed));
      zs.avail_in = static_cast<uInt>(take);
      fed += take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(block);
    zs.avail_out = sizeof block;
    status = inflate(&zs, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const size_t produced = sizeof block - zs.avail_out;
    // Compared by subtraction, which cannot wrap because out never passes max_bytes. Output of
    // exactly max_bytes is accepted.
    if (produced > max_bytes - out->size()) {
      status = Z_MEM_ERROR;
      break;
    }
    out->append(block, produced);
    if (status == Z_OK && produced == 0 && zs.avail_in == 0 && fed == gz.size()) {
      status = Z_DATA_ERROR;  // the stream ended early
      break;
    }
  }
  // Bytes after the stream: a damaged package.
  const bool whole = status == Z_STREAM_END && zs.avail_in == 0 && fed == gz.size();
  inflateEnd(&zs);
  // Output gathered before a failure is dropped, so the caller never sees part of a program.
  if (!whole) out->clear();
  return whole;
}

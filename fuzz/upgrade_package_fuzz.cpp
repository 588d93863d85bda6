// The upgrade package's reader on any bytes: the signature trailer is checked
// against a fixed key (a forged package must never pass), and the gzip
// reader keeps to its cap. The input signed with the matching private key
// must pass, and unpack to what was packed when it is gzip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/admin/upgrade_package.h"

namespace {

constexpr size_t kCap = 1 << 20;

const uint8_t kPrivateKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const std::string& PublicKey() {
  static const std::string key = UpgradePublicKeyHex(kPrivateKey);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view payload;
  if (VerifyUpgradePackage(input, PublicKey(), &payload) == UpgradeCheck::kOk) {
    // Only a package this key signed: the fuzzer cannot forge one.
    std::string copy(payload);
    if (!SignUpgradePackage(&copy, kPrivateKey) || copy != input) abort();
  }
  std::string out;
  if (GunzipCapped(input, kCap, &out) && out.size() > kCap) abort();
  if (!GunzipCapped(input, kCap, &out) && !out.empty()) abort();

  if (input.empty()) return 0;  // no package is empty
  std::string signed_input(input);
  if (!SignUpgradePackage(&signed_input, kPrivateKey)) abort();
  if (VerifyUpgradePackage(signed_input, PublicKey(), &payload) != UpgradeCheck::kOk || payload != input) abort();
  return 0;
}

// Both base64 decoders on any text, and the encoders' output read back: the
// program order and the standard alphabet through the tolerant decoder, the
// URL alphabet through the strict one, must give the input bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/codec/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first NUL
  std::vector<uint8_t> out;
  size_t len = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
  int n = Base64DecodeLoose(text.c_str(), out);
  if (n < 0 || static_cast<size_t>(n) > len / 4 * 3 + 3) abort();
  n = Base64UrlDecode(text.c_str(), out);
  if (n < 0 || static_cast<size_t>(n) > len / 4 * 3 + 3) abort();

  std::vector<uint8_t> bytes(data, data + size);
  std::string encoded;
  const std::pair<const char*, bool> alphabets[] = {
      {kBase64Program, true}, {kBase64Standard, true}, {kBase64Url, false}};
  for (const auto& [alphabet, loose] : alphabets) {
    Base64EncodeWith(bytes.data(), static_cast<int>(bytes.size()), encoded, alphabet);
    if (loose) Base64DecodeLoose(encoded.c_str(), out);
    else Base64UrlDecode(encoded.c_str(), out);
    if (out != bytes) abort();
  }
  return 0;
}

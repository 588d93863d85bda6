/*
 * Converts the login text to and from the form the current store can hold. Both directions look at
 * g_UseSettingsFile, so a text must be read under the same setting it was written with. In file
 * mode the whole value is base64 without a marker; otherwise the marker alone tells encoded text
 * from plain.
 */
#include "server/settings/login_info_text.h"

#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/store/settings_file.h"

namespace {

constexpr char kEncodedMarker[] = "base64:";

std::string Encode(const std::string& text) {
  std::string encoded;
  Base64UrlEncode(text.data(), static_cast<int>(text.size()), encoded);
  return encoded;
}

std::string Decode(const char* text) {
  std::vector<uint8_t> decoded;
  Base64DecodeLoose(text, decoded);
  return std::string(decoded.begin(), decoded.end());
}

// What the registry store cannot keep in its line form.
bool RegistryCanKeep(const std::string& text) {
  if (text.starts_with(kEncodedMarker)) return false;  // would read back decoded
  return text.find_first_of("\r\n\"") == std::string::npos;
}

}  // namespace

std::string LoginInfoStoredForm(const std::string& text) {
  if (g_UseSettingsFile.load() != 0) return Encode(text);
  if (RegistryCanKeep(text)) return text;
  // "a", a line break and "b" take this path; "hello" was returned unchanged above.
  return kEncodedMarker + Encode(text);
}

std::string LoginInfoFromStored(const std::string& stored) {
  if (stored.empty()) return stored;
  if (g_UseSettingsFile.load() != 0) return Decode(stored.c_str());
  // sizeof counts the closing NUL, so 8 - 1 = 7 characters are skipped.
  if (stored.starts_with(kEncodedMarker)) return Decode(stored.c_str() + sizeof kEncodedMarker - 1);
  return stored;
}

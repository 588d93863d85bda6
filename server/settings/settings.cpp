/*
 * Reads and writes named settings in either the settings file or the registry store, as UsesFile
 * decides for each name. The password functions build on those plain getters and setters: LoginPwd
 * is kept as a digest, the other secrets as enciphered hex that can be read back. A value typed in
 * by hand may carry the plain-text marker, which readers accept and MigratePlainPasswords replaces
 * with the stored form.
 */
#include "server/settings/settings.h"

#include <cstring>
#include <vector>

#include "foundation/codec/id_text.h"
#include "foundation/store/settings_file.h"
#include "foundation/store/settings_registry.h"
#include "server/settings/settings_check.h"

namespace {

// These three names stay in the registry store even in file mode, so every getter and setter must
// ask here first.
bool UsesFile(const char* name) {
  if (g_UseSettingsFile.load() == 0) return false;
  return strcmp(name, "Version") != 0 && strcmp(name, "RunError") != 0 && strcmp(name, "ServiceRunMode") != 0;
}

// The password after the plain-text marker, or false when text has none.
bool PlainPassword(const std::string& text, std::string* plain) {
  if (!text.starts_with(kPlainPasswordMarker)) return false;
  *plain = text.substr(sizeof kPlainPasswordMarker - 1);
  return true;
}

}  // namespace

int32_t GetSettingInt(const char* name, int32_t def) {
  // A value out of its key's range or not a number gives the default (the
  // start reports it, settings_check.h).
  if (!UsesFile(name)) return SettingIntInRange(name, RegGetInt(name, def), def);
  std::string raw;
  if (!CfgReadFileRaw(name, &raw)) return def;
  return SettingIntFromText(name, raw, def);
}

int SetSettingInt(const char* name, int32_t value) {
  if (!UsesFile(name)) return RegSetInt(name, value);
  return CfgWriteInt(name, value);
}

std::string GetSettingString(const char* name, const char* def) {
  if (!UsesFile(name)) {
    std::string value = RegGetString(name, def);
    // An empty registry value counts as unset and gives the default.
    return value.empty() && def != nullptr ? std::string(def) : value;
  }
  return CfgReadString(name, def);
}

std::string GetSettingText(const char* name) {
  if (!UsesFile(name)) return RegGetString(name, "");
  return CfgReadText(name);
}

int SetSettingString(const char* name, const char* text) {
  if (!UsesFile(name)) return RegSetString(name, text);
  return CfgWriteString(name, text);
}

// A marked value is digested in either store. An unmarked one is digested only in file mode; in
// the registry store it is returned as it stands, taken to be a digest already.
std::string GetLoginPwdDigest() {
  std::string stored = GetSettingString("LoginPwd", "");
  if (stored.size() > 99) stored.resize(99);
  std::string plain;
  const bool marked = PlainPassword(stored, &plain);
  if (stored.empty() || (g_UseSettingsFile.load() == 0 && !marked)) return stored;
  // A marker with nothing after it means no password, so the result is empty and not the digest of
  // an empty text.
  if (marked && plain.empty()) return {};
  char digest[kPwdDigestSize];
  MakePwdDigest(marked ? plain.c_str() : stored.c_str(), digest);  // a digest stays as it is
  return digest;
}

int SetLoginPwd(const char* plain_or_digest) {
  if (plain_or_digest == nullptr || *plain_or_digest == 0) return SetSettingString("LoginPwd", "");
  char digest[kPwdDigestSize];
  MakePwdDigest(plain_or_digest, digest);
  return SetSettingString("LoginPwd", digest);
}

// True for an even, non-zero number of upper-case hex digits: "1A 2B" has 4 and passes, "ABC" has
// 3 and fails, as do lower-case letters and an empty text. A plain "1234" passes too, so look for
// the marker before asking this.
bool IsEncipheredSecretText(const std::string& text) {
  size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
      ++digits;
    } else if (c == ' ' || c == '-') {
      continue;  // the separators between groups
    } else {
      return false;
    }
  }
  return digits > 0 && digits % 2 == 0;
}

std::string GetSecretSetting(const char* name) {
  std::string stored = GetSettingString(name, "");
  std::string marked;
  if (PlainPassword(stored, &marked)) return marked;
  if (!IsEncipheredSecretText(stored)) return stored;
  // Two digits make one byte, so half the text's length is enough; separators only make the buffer
  // roomier.
  std::vector<uint8_t> plain(stored.size() / 2 + 2);
  int n = DecodeHexSecret(stored.c_str(), plain.data(), static_cast<int>(plain.size()));
  // Text that looks enciphered but does not decode is returned as stored.
  if (n <= 0) return stored;
  return std::string(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(n));
}

int SetSecretSetting(const char* name, const char* plain) {
  std::string text;
  // Null or empty leaves text empty, which clears the setting.
  if (plain != nullptr && *plain != 0) EncodeIdHex(plain, static_cast<int>(strlen(plain)), text);
  return SetSettingString(name, text.c_str());
}

// Returns how many settings were rewritten, counting only writes that report a non-zero result. A
// later run finds digests and enciphered hex and leaves them alone.
int MigratePlainPasswords() {
  // Either store: "registry.txt" is edited by hand as the settings file is.
  int rewritten = 0;
  std::string login = GetSettingString("LoginPwd", "");
  if (!login.empty()) {
    std::string digest = GetLoginPwdDigest();
    // The two differ when the stored text was marked, was plain in the settings file or was longer
    // than 99 characters.
    if (login != digest && SetSettingString("LoginPwd", digest.c_str()) != 0) ++rewritten;
  }
  for (const char* name : {"MysqlPwd", "DmGpsSrvPwd", "MapServiceAnonymousPwd"}) {
    std::string stored = GetSettingString(name, "");
    std::string plain;
    if (!PlainPassword(stored, &plain)) {
      // Unmarked hex is taken as already enciphered; enciphering it again would make the reader
      // return the inner hex instead of the password.
      if (stored.empty() || IsEncipheredSecretText(stored)) continue;
      plain = stored;
    }
    if (SetSecretSetting(name, plain.c_str()) != 0) ++rewritten;
  }
  return rewritten;
}

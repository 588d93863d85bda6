// The one access to the settings that the server and its console share. It
// chooses the store: the settings text file "dmservice.txt" while
// g_UseSettingsFile is 1, else the registry store; "Version", "RunError" and
// "ServiceRunMode" always live in the registry store.
#pragma once

#include <cstdint>
#include <string>

int32_t GetSettingInt(const char* name, int32_t def);
// 1 when stored, 0 when the store could not be written.
int SetSettingInt(const char* name, int32_t value);
// The text value, or def when missing or empty. (An owned copy: no buffer is
// shared between threads.)
std::string GetSettingString(const char* name, const char* def);
// The text value of any length, or the empty text.
std::string GetSettingText(const char* name);
// 1 when stored; 0 when the store could not be written or the text cannot be
// stored (a double quote, CR or LF).
int SetSettingString(const char* name, const char* text);

// Passwords are never stored in plain text. An operator writes one by hand
// after this marker (LoginPwd="plain:secret"), which no stored form can
// start with, so that a password of hex digits alone is never taken for a
// digest or the enciphered form; the next start stores it in its own form.
inline constexpr char kPlainPasswordMarker[] = "plain:";

// "LoginPwd": its digest. Reading the settings text file takes the digest of
// a plain password of an older file; a stored digest stays as it is.
std::string GetLoginPwdDigest();
int SetLoginPwd(const char* plain_or_digest);
// "MysqlPwd", "DmGpsSrvPwd", "MapServiceAnonymousPwd": stored as the
// enciphered id text; a value in another form is a plain password of an
// older file and is used as it stands.
std::string GetSecretSetting(const char* name);
int SetSecretSetting(const char* name, const char* plain);
// Rewrites the passwords kept in plain text ("LoginPwd", "MysqlPwd",
// "DmGpsSrvPwd", "MapServiceAnonymousPwd": marked ones in either store, and
// those of an older settings text file) in their stored forms; called at
// each load. Returns how many it rewrote.
int MigratePlainPasswords();
// True for a text of the enciphered form: after the " - " separators are
// removed, an even number of characters 0-9 and A-F.
bool IsEncipheredSecretText(const std::string& text);

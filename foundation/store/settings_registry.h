// The registry store of the settings and the per-user profile, on our
// file-backed key store (key_store.h):
//  - machine settings: "registry.txt" in the state folder, under
//    HKEY_LOCAL_MACHINE\software\<registry key name>\<profile name>\Setting;
//  - the current user's profile: "registry.txt" in the user's config folder
//    ($XDG_CONFIG_HOME or ~/.config, then "DravikService"), under
//    HKEY_CURRENT_USER\Software\<registry key name>\<profile name>\<section>.
// Without a registry key name both fall back to a private-profile (INI style)
// file "<profile name>.ini" in the same folder, section by section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/store/key_store.h"

// The application's registry key name ("Dravik Software") and profile name
// ("DravikService"); an empty registry key name selects the INI fallback.
void SetAppRegistryKey(const char* name);
void SetAppProfileName(const char* name);
std::string GetAppRegistryKey();
std::string GetAppProfileName();

// The user's config folder (created 0700 on first use); tests set another.
std::string UserConfigFolder();
void SetUserConfigFolder(const std::string& path);

// An open key: the store file and the key path inside it.
struct RegKey {
  KeyStore store;
  std::string key_path;
};

// HKEY_LOCAL_MACHINE\software\<registry key name>\<profile name>, created when
// missing; null on failure (or without a registry key name).
std::unique_ptr<RegKey> OpenAppRegistryKey();
// Its sub-key "Setting", created when missing; null on failure.
std::unique_ptr<RegKey> OpenSettingKey();

// The 32-bit integer value, or def when the key cannot be opened or the value
// is missing or not an integer.
int32_t RegGetInt(const char* name, int32_t def);
// The text value, or def (the empty text for a null def).
std::string RegGetString(const char* name, const char* def);
// 1 on success (an equal stored value is not written again), 0 on failure.
int RegSetInt(const char* name, int32_t value);
// 1 on success; 0 on failure and for a text holding '"', CR or LF.
int RegSetString(const char* name, const char* text);

// The current user's profile, as the application object offers it.
int32_t ProfileGetInt(const char* section, const char* name, int32_t def);
std::string ProfileGetString(const char* section, const char* name, const char* def);
int ProfileSetInt(const char* section, const char* name, int32_t value);
int ProfileSetString(const char* section, const char* name, const char* text);

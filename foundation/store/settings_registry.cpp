/*
 * Reads and writes named settings in file-backed key stores, one set for the machine and one for
 * the current user. A call turns the current app names into a section, meaning a store file plus a
 * key path, and then reads or writes one value there. An empty registry key name moves both sets
 * to an INI file, where reads convert between text and numbers instead of insisting on the stored
 * type. The names sit in one mutex-guarded object and are looked up afresh, so a changed name
 * redirects the next access.
 */
#include "foundation/store/settings_registry.h"

#include <cstdlib>
#include <mutex>

#include "foundation/text/text_number.h"
#include "platform/files/state_folder.h"

namespace {

constexpr size_t kMaxProfileText = 4096;  // the INI reader's buffer, in characters

struct AppNames {
  std::mutex mutex;  // guards every member
  std::string registry_key = "Dravik Software";
  std::string profile = "DravikService";
  std::string user_folder;  // empty until first use
};

AppNames& Names() {
  static AppNames* names = new AppNames;  // lives until exit: settings are read from any thread
  return *names;
}

// XDG_CONFIG_HOME counts only as an absolute path; a relative or empty value falls through to
// HOME, and an unset or empty HOME to /root. HOME=/home/dev gives /home/dev/.config/DravikService.
std::string DefaultUserFolder() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/DravikService";
  const char* home = getenv("HOME");
  return std::string(home != nullptr && *home != 0 ? home : "/root") + "/.config/DravikService";
}

// An integer as the private-profile reader takes it: the leading decimal
// number of the text, 0 when there is none.
int32_t LeadingInt(const std::string& text) {
  const char* p = text.c_str();
  int32_t v = 0;
  return ReadScanInt32(&p, &v) ? v : 0;
}

// One place a section lives: a key store file and the key path in it.
struct Section {
  KeyStore store;
  std::string key_path;
  // The false default matters: RegGetInt and RegGetString leave this field out to get typed
  // reading.
  bool ini = false;  // untyped private-profile reading
};

Section MachineSection(const std::string& section) {
  std::string key = GetAppRegistryKey();
  std::string profile = GetAppProfileName();
  // In the INI file the bare section name is the whole key path, since the profile name is already
  // in the file name.
  if (key.empty()) return {KeyStore(StatePath(profile + ".ini")), section, true};
  return {KeyStore(StatePath("registry.txt")),
          "HKEY_LOCAL_MACHINE\\software\\" + key + "\\" + profile + "\\" + section, false};
}

Section UserSection(const std::string& section) {
  std::string key = GetAppRegistryKey();
  std::string profile = GetAppProfileName();
  std::string folder = UserConfigFolder();
  if (key.empty()) return {KeyStore(folder + "/" + profile + ".ini"), section, true};
  return {KeyStore(folder + "/registry.txt"),
          "HKEY_CURRENT_USER\\Software\\" + key + "\\" + profile + "\\" + section, false};
}

// A missing value gives def in both modes. A text value differs: the registry store gives def,
// while the INI store gives the leading number, so text without one yields 0 and not def.
int32_t SectionGetInt(const Section& s, const char* name, int32_t def) {
  KeyValue v;
  if (name == nullptr || !s.store.GetValue(s.key_path, name, &v)) return def;
  if (v.kind == KeyValue::Kind::kInt) return v.number;
  return s.ini ? LeadingInt(v.text) : def;
}

std::string SectionGetString(const Section& s, const char* name, const char* def) {
  std::string fallback = def != nullptr ? def : "";
  KeyValue v;
  if (name == nullptr || !s.store.GetValue(s.key_path, name, &v)) return fallback;
  if (v.kind == KeyValue::Kind::kText) {
    // Only INI text is cut: 5000 bytes come back as the first 4096, while registry text is
    // returned whole.
    if (s.ini && v.text.size() > kMaxProfileText) v.text.resize(kMaxProfileText);
    return v.text;
  }
  // An INI value held as the integer 7 reads as "7"; in the registry store an integer is the wrong
  // type and gives the fallback.
  return s.ini ? std::to_string(v.number) : fallback;
}

}  // namespace

// Null is stored as the empty name and so selects the INI fallback too.
void SetAppRegistryKey(const char* name) {
  std::lock_guard<std::mutex> lock(Names().mutex);
  Names().registry_key = name != nullptr ? name : "";
}

void SetAppProfileName(const char* name) {
  std::lock_guard<std::mutex> lock(Names().mutex);
  Names().profile = name != nullptr ? name : "";
}

std::string GetAppRegistryKey() {
  std::lock_guard<std::mutex> lock(Names().mutex);
  return Names().registry_key;
}

std::string GetAppProfileName() {
  std::lock_guard<std::mutex> lock(Names().mutex);
  return Names().profile;
}

std::string UserConfigFolder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(Names().mutex);
    // An empty folder means "not chosen yet", so setting an empty path brings the default back on
    // the next call.
    if (Names().user_folder.empty()) Names().user_folder = DefaultUserFolder();
    folder = Names().user_folder;
  }
  // Runs on every call, after the lock is released, so slow file system work does not hold up
  // threads that only need a name.
  EnsurePrivateFolder(folder);
  return folder;
}

void SetUserConfigFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(Names().mutex);
  Names().user_folder = path;
}

namespace {

// Opens HKEY_LOCAL_MACHINE\software\<registry key name>\<profile name> plus
// sub_key, creating it (and so every level above it) when missing.
std::unique_ptr<RegKey> OpenMachineKey(const std::string& sub_key) {
  std::string key = GetAppRegistryKey();
  // Null here also means INI mode, so callers that support the fallback must test the key name
  // before opening.
  if (key.empty()) return nullptr;
  auto reg = std::make_unique<RegKey>(RegKey{KeyStore(StatePath("registry.txt")),
                                             "HKEY_LOCAL_MACHINE\\software\\" + key + "\\" +
                                                 GetAppProfileName() + sub_key});
  if (!reg->store.CreateKey(reg->key_path)) return nullptr;
  return reg;
}

}  // namespace

std::unique_ptr<RegKey> OpenAppRegistryKey() { return OpenMachineKey(""); }

std::unique_ptr<RegKey> OpenSettingKey() { return OpenMachineKey("\\Setting"); }

int32_t RegGetInt(const char* name, int32_t def) {
  // This test has to come first: in INI mode OpenSettingKey returns null and the stored value
  // would be hidden behind def. In registry mode even a read creates the Setting key when it is
  // missing.
  if (GetAppRegistryKey().empty()) return SectionGetInt(MachineSection("Setting"), name, def);
  std::unique_ptr<RegKey> key = OpenSettingKey();
  if (key == nullptr) return def;
  return SectionGetInt(Section{key->store, key->key_path}, name, def);
}

std::string RegGetString(const char* name, const char* def) {
  if (GetAppRegistryKey().empty()) return SectionGetString(MachineSection("Setting"), name, def);
  std::unique_ptr<RegKey> key = OpenSettingKey();
  if (key == nullptr) return def != nullptr ? def : "";
  return SectionGetString(Section{key->store, key->key_path}, name, def);
}

int RegSetInt(const char* name, int32_t value) {
  if (name == nullptr) return 0;
  // Resolves to the same file and key path that RegGetInt reads, in either mode.
  Section s = MachineSection("Setting");
  return s.store.SetInt(s.key_path, name, value);
}

int RegSetString(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) return 0;
  Section s = MachineSection("Setting");
  return s.store.SetText(s.key_path, name, text);
}

int32_t ProfileGetInt(const char* section, const char* name, int32_t def) {
  if (section == nullptr) return def;
  return SectionGetInt(UserSection(section), name, def);
}

std::string ProfileGetString(const char* section, const char* name, const char* def) {
  if (section == nullptr) return def != nullptr ? def : "";
  return SectionGetString(UserSection(section), name, def);
}

int ProfileSetInt(const char* section, const char* name, int32_t value) {
  if (section == nullptr || name == nullptr) return 0;
  Section s = UserSection(section);
  return s.store.SetInt(s.key_path, name, value);
}

int ProfileSetString(const char* section, const char* name, const char* text) {
  if (section == nullptr || name == nullptr || text == nullptr) return 0;
  Section s = UserSection(section);
  return s.store.SetText(s.key_path, name, text);
}

/*
 * Holds the table of known settings keys and uses it for two tasks: turning a value into an
 * integer the server can use, and putting into words what in a settings text will not be taken as
 * written. Both tasks read numbers with ParseWholeNumber and compare them with the range in the
 * same table entry, so a number reported as refused is also refused when the value is read.
 * CheckSettingsFile fetches the text and CheckSettingsText goes through it line by line. The
 * checks change no setting; they return lines for the caller to show.
 */
#include "server/settings/settings_check.h"

#include <cstdio>
#include <limits>
#include <set>

#include "foundation/store/private_text_file.h"
#include "foundation/store/settings_file.h"
#include "platform/threads/event.h"
#include "server/engine/engine_config.h"

namespace {

// Kept in 64 bits, so that a number too large for a setting can be compared before it is narrowed.
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kShownValueBytes = 80;  // a long wrong value is shown cut

// Without a range the key takes any 32-bit value. The helpers are constexpr so that the table can
// be built from them at compile time.
constexpr SettingKeyInfo Int(const char* name, int32_t def = 0, int64_t min = kIntMin, int64_t max = kIntMax) {
  return {name, SettingType::kInt, min, max, def, nullptr, 0};
}
constexpr SettingKeyInfo Port(const char* name, int32_t def = 0) { return Int(name, def, 0, 65535); }
// For a default that is known only on the running machine: the table keeps the function, and
// int_default stays at an unused 0.
constexpr SettingKeyInfo MachineInt(const char* name, int32_t (*def)(), int64_t min, int64_t max) {
  SettingKeyInfo key = Int(name, 0, min, max);
  key.machine_default = def;
  return key;
}
// Gives DefaultDealLoops the exact signature that machine_default needs.
int32_t DefaultDealLoopsSetting() { return static_cast<int32_t>(DefaultDealLoops()); }
// The range fields are unused for texts; a limit of 0 means any length.
constexpr SettingKeyInfo Text(const char* name, size_t limit = 0, const char* def = "") {
  return {name, SettingType::kText, 0, 0, 0, def, limit};
}

// A key whose value is never repeated in a line about it.
constexpr SettingKeyInfo Secret(SettingKeyInfo key) {
  // CheckText is where the mark takes effect. CheckInt shows its value regardless, so the table
  // wraps only text keys in it.
  key.secret = true;
  return key;
}

// Every key the server and its console read from the settings store.
constexpr SettingKeyInfo kKeys[] = {
    // Access and logging.
    Int("RemoteAllow"), Int("AllowListOnly"), Port("ListenPort", 1616), Secret(Text("LoginPwd", 99)),
    Int("AllowRealtimeCommand"), Text("RemoteAllowList", 8191), Int("RemoteAllowListChange"),
    Text("LogPath", 255), Int("LogMaxSize", 0, 0, 1048576), Int("DebugMode", -1),
    // Web interface.
    Int("WebSocketServiceFlag", 0, 0, 2), Int("WebSocketHttpFlag", 0, 0, 2), Port("WebSocketPort"),
    Int("WebSocketLoginLimit"), Int("WebSocketLoginLimitIp"), Text("WebSocketHttpRoot", 255),
    Text("WebSocketCaPath", 255), Text("WebSocketCertPath", 255), Text("WebSocketKeyPath", 255),
    // Login information and map service.
    Text("ServiceLoginInfo"), Int("ServiceLoginMapGo"), Int("ServiceLoginMapIdx"), Int("ServiceLoginMapLevel"),
    Text("ServiceLoginMapLatlng", 99), Int("ServiceLoginVerLimit"), Int("MapServiceFlag"),
    Text("MapServicePath", 255), Int("MapServiceShareFlag"), Port("MapServiceHttpPort"),
    Int("MapServiceHttpIpLimit"), Int("MapServiceHttpIpMask", 0, 0, 255), Int("MapServiceAuthFlag"),
    Secret(Text("MapServiceAnonymousPwd")), Int("MapServiceAnonymousAllowListOnly"), Text("MapServiceAllowMacList"),
    Text("MapServiceMapSelect", 1023), Text("GeEnterpriseCfg"), Int("SupportRemoteProxy"),
    Text("ToRemoteProxy"), Int("DenyConsoleSetMap"), Int("MapRelayAllowPrivate", 0, 0, 1),
    Int("MapRelaySessionFetches", 32, 1, 1000), Int("MapRelaySessionPoolPercent", 25, 1, 100),
    Int("MapRelaySessionBodyMiB", 64, 1, 4096),
    Int("MapRelayPoolBodyMiB", 256, 1, 65536),
    // The map relay's hosts of the maker that are rewritten and signed, and its key.
    Text("MapRelayDirHost", 63), Text("MapRelayDirTarget", 63), Text("MapRelayQueryHost", 63),
    Text("MapRelayProviderHost", 63), Text("MapRelayTileDomain", 63), Text("MapRelayTileTarget", 63),
    Text("MapRelayAutoLabelDomain", 63), Secret(Text("MapRelaySignKey", 16)),
    // Model service.
    Int("ModelServiceFlag"), Int("ModelServiceUseFilter", 0, 0, 255), Text("ModelServicePath", 255),
    Text("ModelServiceAllowList"), Int("DenyConsoleSetModel"), Secret(Text("ModelPackagePwd1")), Secret(Text("ModelPackagePwd2")),
    // User service and links.
    Int("UserDsShareLayer", 0, 0, 2), Int("DenyConsoleUpgrade"), Text("UpgradePublicKey", 64), Int("DenyConsoleSetLogin"),
    Int("DenyConsoleDelFavoHistory"), Int("DenyConsoleSetMysql"), Int("UserServiceFlag"),
    Text("MysqlHost", 63, "127.0.0.1"), Text("MysqlUser", 31, "root"), Text("MysqlDbName", 19, "dvsrv"),
    Secret(Text("MysqlPwd")), Int("DmGpsSrvID"), Secret(Text("DmGpsSrvPwd")), Int("DmGpsAlarmFlag"),
    Text("DmGpsSrvHost", 0, "gps.dravik-map.com"),
    // The maker's public server (built-in values) and the session limits.
    Text("DravikSrvHost"), Port("DravikSrvPort", 1616), Secret(Text("DravikSrvPwd")), Text("DravikSrvClientText"),
    Int("NotLoggedInPerIpLimit", kDefaultNotLoggedInPerAddress, 1, DM_CLIENT_HASH_SIZE),
    MachineInt("EventLoopCount", DefaultDealLoopsSetting, 1, kMaxDealLoops),
    Int("RecvBudgetMiB", kDefaultRecvBudgetMib, 1, kMaxBudgetMib), Int("SendBudgetMiB", kDefaultSendBudgetMib, 1, kMaxBudgetMib),
    // Keys that replace built-in keys.
    Secret(Text("IdKeyText")), Secret(Text("ObjOwnerKey")), Secret(Text("SdbStoreKey")), Secret(Text("ModelKeyText")),
};

// Removes spaces and tabs only; a CR has to be taken off by the caller. The result points into the
// given text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole number, blanks around it allowed; false for anything else.
bool ParseWholeNumber(std::string_view raw, int64_t* value) {
  // " +42 " gives 42 and "-7" gives -7, while "4 2", "1.5" and "0x10" are refused.
  std::string_view text = TrimBlanks(raw);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches an empty value as well as a sign with nothing behind it.
  if (text.empty()) return false;
  // Far beyond any range, a long number stops growing instead of overflowing.
  constexpr int64_t kCap = 100000000000000000;  // times 10 plus 9 still fits
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Once the cap is reached the digits no longer count but are still checked, so a letter far
    // along still refuses the text. The capped value lies outside the range of each key and is
    // caught there.
    if (magnitude < kCap) magnitude = magnitude * 10 + (c - '0');
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

// A value of exactly 80 bytes is shown whole; from 81 on, the first 80 are followed by "...".
std::string Shown(std::string_view raw) {
  std::string text(raw.substr(0, kShownValueBytes));
  if (raw.size() > kShownValueBytes) text += "...";
  return text;
}

// The problem with an integer value, or the empty text.
std::string CheckInt(const SettingKeyInfo& key, std::string_view raw) {
  int64_t value = 0;
  const char* problem = nullptr;
  // Declared out here because problem may point into it until the line is put together.
  char range[64] = {};
  if (!ParseWholeNumber(raw, &value)) {
    problem = "not a whole number";
  } else if (value < key.min || value > key.max) {
    snprintf(range, sizeof range, "outside %lld..%lld", static_cast<long long>(key.min),
             static_cast<long long>(key.max));
    problem = range;
  } else {
    return {};
  }
  // ListenPort=70000 gives "Setting ListenPort=70000: outside 0..65535; 1616 is used instead". A
  // default that depends on the machine is asked for at this moment.
  return "Setting " + std::string(key.name) + "=" + Shown(raw) + ": " + problem + "; " +
         std::to_string(key.machine_default != nullptr ? key.machine_default() : key.int_default) +
         " is used instead";
}

std::string CheckText(const SettingKeyInfo& key, std::string_view raw) {
  size_t open = raw.find('"');
  // When the first quote is missing, npos is passed on, so the one test below covers a missing
  // opening and a missing closing quote.
  size_t close = open == std::string_view::npos ? open : raw.find('"', open + 1);
  if (close == std::string_view::npos) {
    return "Setting " + std::string(key.name) + "=" + (key.secret ? std::string("(hidden)") : Shown(raw)) +
           ": a text needs double quotes; \"" +
           key.text_default + "\" is used instead";
  }
  // The value is what stands between the first two quotes; blanks before or anything after them do
  // not count. For \"abc\" with one blank in front, the quotes are at 1 and 5 and the length is 3.
  size_t length = close - open - 1;
  if (key.limit != 0 && length > key.limit) {
    // Gives lengths only and not the text, so this line can be used for secret keys too.
    return "Setting " + std::string(key.name) + ": " + std::to_string(length) + " bytes, longer than " +
           std::to_string(key.limit) + "; the first " + std::to_string(key.limit) + " are used";
  }
  return {};
}

}  // namespace

const SettingKeyInfo* FindSettingKey(std::string_view name) {
  // The match is exact, including upper and lower case. The pointer returned leads into the
  // constant table and stays valid for the whole run.
  for (const SettingKeyInfo& key : kKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

int32_t SettingIntInRange(const char* name, int64_t value, int32_t def) {
  const SettingKeyInfo* key = name != nullptr ? FindSettingKey(name) : nullptr;
  // An unknown name, a null name or a text key falls back to the full 32-bit range, so a value is
  // then refused only if it does not fit.
  const int64_t min = key != nullptr && key->type == SettingType::kInt ? key->min : kIntMin;
  const int64_t max = key != nullptr && key->type == SettingType::kInt ? key->max : kIntMax;
  // Compared in 64 bits before the cast, so 4294967296 gives def and does not wrap to 0. def is
  // returned without a check against the range.
  return value >= min && value <= max ? static_cast<int32_t>(value) : def;
}

int32_t SettingIntFromText(const char* name, std::string_view raw, int32_t def) {
  int64_t value = 0;
  if (!ParseWholeNumber(raw, &value)) return def;
  return SettingIntInRange(name, value, def);
}

std::vector<std::string> CheckSettingsText(std::string_view text) {
  // Left in place, the mark would become part of the first line, and a key there would be reported
  // as unknown.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::vector<std::string> problems;
  std::set<std::string, std::less<>> seen;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    // The last line may end without a line feed.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Moved on before the tests below, so that each continue goes to the next line.
    pos = end + 1;
    // Done before the trim, which would otherwise stop at the CR and leave the blanks in front of
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    // Blank lines and comments are kept as they stand.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // Only the first "=" divides the line; later ones belong to the value, as in Base64 padding.
    size_t eq = line.find('=');
    std::string_view name = TrimBlanks(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
    if (eq == std::string_view::npos || name.empty()) {
      problems.push_back("Settings line \"" + Shown(line) + "\" is not Name=value and is ignored");
      continue;
    }
    std::string_view raw = line.substr(eq + 1);
    // Looked up before the test for repeats, so an unknown key set twice is reported as unknown
    // both times.
    const SettingKeyInfo* key = FindSettingKey(name);
    if (key == nullptr) {
      problems.push_back("Setting " + std::string(name) + " is not a known key and is ignored");
      continue;
    }
    // The first line claims the name even if its value is wrong, and the value of a repeated line
    // is not checked.
    if (!seen.insert(std::string(name)).second) {
      problems.push_back("Setting " + std::string(name) + " is set more than once; the first line is used");
      continue;
    }
    std::string problem = key->type == SettingType::kInt ? CheckInt(*key, raw) : CheckText(*key, raw);
    if (!problem.empty()) problems.push_back(std::move(problem));
  }
  return problems;
}

std::vector<std::string> CheckSettingsFile() {
  if (g_UseSettingsFile.load() == 0) return {};
  const std::string path = GetSettingsPath();
  std::string text;
  bool exists = false;
  {
    // The lock is held for the read alone; the check works on the local copy. An empty path, a
    // failed read or a missing file gives no problems at all.
    DEventLock lock(SettingsLock());
    if (path.empty() || !ReadTextFile(path, &text, &exists) || !exists) return {};
  }
  return CheckSettingsText(text);
}

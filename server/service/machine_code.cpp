/*
 * Derives a non-negative 64-bit code for the machine from its board strings and either an adapter
 * address or, without one, a disk serial. CollectHardwareInfo reads the parts, HashHardwareText
 * joins and hashes them, and GetMachineCode returns the code. An optional cache keeps the code
 * steady: its stored address is preferred while that adapter is present, and its stored record is
 * kept when only the adapter changed. Labels, order and line ends all enter the hash, so altering
 * any of them changes the code.
 */
#include "server/service/machine_code.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"

namespace {

constexpr size_t kMaxValueChars = 127;
constexpr size_t kMaxValues = 256;
constexpr size_t kMaxDiskSerial = 50;

// One line of a sysfs attribute, without its line end and leading blanks.
std::string ReadAttribute(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  // A missing file and a blank line both give an empty string; callers treat them alike.
  if (!in || !std::getline(in, value)) return {};
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
    value.pop_back();
  }
  size_t start = value.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start);
}

bool Exists(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a link counts even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

bool ContainsNoCase(std::string hay, std::string needle) {
  auto lower = [](std::string& s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  };
  lower(hay);
  lower(needle);
  return hay.find(needle) != std::string::npos;
}

bool Contains(const std::string& hay, const char* needle) { return hay.find(needle) != std::string::npos; }

// An address of which five bytes are equal is no real adapter's.
bool IsDegenerateAddress(const uint8_t a[6]) {
  // Counts the bytes equal to a[0]: 00:00:00:00:00:01 gives 4, which makes five equal bytes. When
  // a[0] itself is the odd one, as in 02:00:00:00:00:00, the count is 0 and only the second test
  // catches it.
  int same_as_first = 0;
  for (int i = 1; i < 6; ++i) same_as_first += a[i] == a[0];
  bool last_five_equal = a[1] == a[2] && a[2] == a[3] && a[3] == a[4] && a[4] == a[5];
  return same_as_first >= 4 || last_five_equal;
}

bool ParseAddress(const std::string& text, uint8_t out[6]) {
  unsigned v[6];
  // Text with fewer than six hex pairs is refused, an empty one included; anything after the sixth
  // pair is ignored.
  if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
  return true;
}

// A description in the words the adapter filters and ranks look for.
std::string DescribeAdapter(const std::string& dir, const std::string& name) {
  // The word "Virtual" makes GetMacAddressText skip an adapter with no device behind it.
  if (!Exists(dir + "/device")) return "Virtual adapter " + name;
  std::string description;
  if (Exists(dir + "/wireless") || Exists(dir + "/phy80211")) description = "Wireless ";
  char link[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink((dir + "/device/subsystem").c_str(), link, sizeof link - 1);
  if (n > 0) {
    link[n] = 0;
    std::string subsystem(link);
    if (subsystem.size() >= 4 && subsystem.substr(subsystem.size() - 4) == "/pci") description += "PCI ";
  }
  description += name;
  n = readlink((dir + "/device/driver").c_str(), link, sizeof link - 1);
  if (n > 0) {
    link[n] = 0;
    std::string driver(link);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // taken.
    description += " " + driver.substr(driver.find_last_of('/') + 1);
  }
  return description;
}

std::string BlockDeviceOf(const MachineCodeEnv& env) {
  if (!env.block_device.empty()) return env.block_device;
  struct stat st{};
  if (stat(env.system_path.c_str(), &st) != 0) return {};
  // The major:minor form, such as 8:1, is how sysfs names entries under dev/block.
  return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

}  // namespace

// Gives -1 for a part outside 0 to 2, otherwise the number of values found, which is 0 or 1.
int32_t ReadBoardStrings(const MachineCodeEnv& env, int part, std::vector<std::string>& values) {
  static const char* const kAttributes[] = {"board_serial", "product_serial", "board_name"};
  values.clear();
  if (part < 0 || part > 2) return -1;
  std::string value = ReadAttribute(env.sysfs_root + "/class/dmi/id/" + kAttributes[part]);
  if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
  if (!value.empty() && values.size() < kMaxValues) values.push_back(value);
  return static_cast<int32_t>(values.size());
}

// Returns the rank of the chosen adapter: 3 for PCI, 2 for wireless, 1 for others, 0 when none
// qualifies, -1 when the adapter folder cannot be opened.
int32_t GetMacAddressText(const MachineCodeEnv& env, const std::string& cached_mac,
                          std::string& address_text, std::string& description) {
  address_text.clear();
  description.clear();
  std::string net = env.sysfs_root + "/class/net";
  DIR* dir = opendir(net.c_str());
  if (dir == nullptr) return -1;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "lo") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());  // a stable order for the tie rule

  int32_t best_rank = 0;
  for (const std::string& name : names) {
    std::string path = net + "/" + name;
    std::string desc = DescribeAdapter(path, name);
    static const char* const kSkipped[] = {"Virtual", "VMware", "SSL", "VPN", "TAP", "VNIC"};
    bool skip = false;
    for (const char* word : kSkipped) skip = skip || ContainsNoCase(desc, word);
    uint8_t addr[6];
    if (skip || !ParseAddress(ReadAttribute(path + "/address"), addr) || IsDegenerateAddress(addr)) continue;
    char text[13];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", addr[0], addr[1], addr[2], addr[3], addr[4],
             addr[5]);
    // Wireless is tested first, so a wireless PCI card ranks 2, not 3.
    int32_t rank = (Contains(desc, "Wireless") || Contains(desc, "Wi-Fi")) ? 2 : Contains(desc, "PCI") ? 3 : 1;
    // The cached address wins at once whatever its rank, so adding a better adapter does not
    // change the code.
    if (!cached_mac.empty() && cached_mac == text) {
      address_text = text;
      description = desc;
      return rank;
    }
    // Only a strictly higher rank replaces the choice: of eth0 and eth1, both rank 3, eth0 stays.
    if (rank > best_rank) {
      best_rank = rank;
      address_text = text;
      description = desc;
    }
  }
  return best_rank;
}

int32_t GetDiskSerial(const MachineCodeEnv& env, std::string& serial) {
  serial.clear();
  std::string dev = BlockDeviceOf(env);
  if (!dev.empty()) {
    std::string block = env.sysfs_root + "/dev/block/" + dev;
    char resolved[PATH_MAX];
    std::string disk = realpath(block.c_str(), resolved) != nullptr ? std::string(resolved) : block;
    // A partition's folder lies inside its disk's, so cutting the last part turns .../sda/sda1
    // into .../sda, where the serial is looked for.
    if (Exists(disk + "/partition")) disk = disk.substr(0, disk.find_last_of('/'));
    for (const char* attr : {"/device/serial", "/serial", "/device/wwid", "/wwid"}) {
      serial = ReadAttribute(disk + attr);
      if (!serial.empty()) break;
    }
  }
  // The machine id stands in when no disk attribute gave a value.
  if (serial.empty()) serial = ReadAttribute(env.machine_id_path);
  if (serial.size() > kMaxDiskSerial) serial.resize(kMaxDiskSerial);
  return serial.empty() ? 0 : 1;
}

int64_t HashHardwareText(HardwareRecord& record, std::string& hardware_text) {
  hardware_text = record.board_text;
  // The disk serial enters the text only when no adapter was found.
  if (record.mac_rank > 0) {
    hardware_text += "Mac addr:" + record.mac_text + "\n";
  } else {
    hardware_text += "Partition sn:" + record.disk_serial + "\n";
  }
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, hardware_text.data(), static_cast<int32_t>(hardware_text.size()));
  // Clearing the top bit keeps the code from being negative.
  record.code = static_cast<int64_t>(LoadU64(digest) & 0x7FFFFFFFFFFFFFFFull);
  return record.code;
}

int32_t CollectHardwareInfo(const MachineCodeEnv& env, MachineCodeCache* cache, HardwareRecord& record,
                            std::string& hardware_text) {
  static const char* const kLabels[] = {"Mainboard sn:", "BIOS sn:", "Mainboard model:"};
  record = HardwareRecord();
  // Starts at 1 and grows by one for each board string found, so the result runs from 1 to 4;
  // adapter and disk do not count.
  int32_t found = 1;
  for (int part = 0; part < 3; ++part) {
    std::vector<std::string> values;
    record.board_text += kLabels[part];
    if (ReadBoardStrings(env, part, values) > 0) {
      ++found;
      for (const auto& v : values) record.board_text += v + "\n";
    } else {
      record.board_text += "\n";
    }
  }
  std::string cached_mac = cache != nullptr ? cache->LoadMac() : std::string();
  int32_t rank = GetMacAddressText(env, cached_mac, record.mac_text, record.mac_description);
  // A failed search (-1) is stored as 0, the same as no adapter.
  record.mac_rank = rank > 0 ? rank : 0;
  if (cache != nullptr && record.mac_rank > 0) cache->StoreMac(record.mac_text);
  GetDiskSerial(env, record.disk_serial);
  HashHardwareText(record, hardware_text);

  if (cache == nullptr) return found;
  HardwareRecord cached;
  if (cache->LoadRecord(cached)) {
    // A new disk alone leaves the code equal while an adapter is in use, and the cached record
    // then stays as it was.
    if (cached.code == record.code) return found;
    if (cached.board_text == record.board_text && cached.disk_serial == record.disk_serial) {
      // Same board and disk: keep the cached adapter so the code stays.
      record = cached;
      // Rebuilds the text from the cached fields, so that hardware_text and code both match the
      // record returned.
      HashHardwareText(record, hardware_text);
      return found;
    }
  }
  // Reached when there is no cached record, or when the code differs and the board or disk does
  // too; the new record becomes the reference for later runs.
  cache->StoreRecord(record);
  return found;
}

int64_t GetMachineCode(const MachineCodeEnv& env, MachineCodeCache* cache) {
  HardwareRecord record;
  std::string text;
  CollectHardwareInfo(env, cache, record, text);
  return record.code;
}

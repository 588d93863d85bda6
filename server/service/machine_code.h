// The server's machine code: a 63-bit value that identifies the computer it
// runs on, made from the MD5 of a description of its hardware (board and BIOS
// serials, board model, and the preferred network adapter's address or, with
// none, the system disk's serial). The description and the chosen adapter are
// cached in the user's profile so that a replaced adapter keeps the code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the hardware is read from; tests point it at a fake tree.
struct MachineCodeEnv {
  std::string sysfs_root = "/sys";
  // The file system whose disk is the system disk.
  std::string system_path = "/";
  // "major:minor" of the system disk's block device; empty reads it from
  // system_path.
  std::string block_device;
  // Last resort when no disk serial can be read.
  std::string machine_id_path = "/etc/machine-id";
};

struct HardwareRecord {
  std::string board_text;   // the three labelled parts, see CollectHardwareInfo
  std::string disk_serial;  // at most 50 characters
  int32_t mac_rank = 0;     // 0 no adapter; 1 other, 2 wireless, 3 PCI
  std::string mac_text;     // 12 upper-case hex digits
  std::string mac_description;
  int64_t code = 0;
};

// The cache kept in the user's profile (section "EncData"); the default keeps
// nothing. Entries are stored enciphered by the implementation.
class MachineCodeCache {
 public:
  virtual ~MachineCodeCache() = default;
  virtual bool LoadRecord(HardwareRecord& record) = 0;  // "EncHw"
  virtual void StoreRecord(const HardwareRecord& record) = 0;
  virtual std::string LoadMac() = 0;  // "EncMac"
  virtual void StoreMac(const std::string& mac_text) = 0;
};

// The values of one board-text part: 0 main board serial, 1 BIOS serial,
// 2 main board model. -1 for an unknown part.
int32_t ReadBoardStrings(const MachineCodeEnv& env, int part, std::vector<std::string>& values);

// The chosen network adapter: its rank (0 when none), address text and
// description. cached_mac, when it names a present adapter, wins at once.
int32_t GetMacAddressText(const MachineCodeEnv& env, const std::string& cached_mac,
                          std::string& address_text, std::string& description);

// The system disk's serial; 1 when found, 0 otherwise.
int32_t GetDiskSerial(const MachineCodeEnv& env, std::string& serial);

// Builds the hardware text of a record and returns its code (top bit clear).
int64_t HashHardwareText(HardwareRecord& record, std::string& hardware_text);

// Builds the record and hardware text, using and refreshing the cache.
// Returns 1 + the number of board-text parts that found a value.
int32_t CollectHardwareInfo(const MachineCodeEnv& env, MachineCodeCache* cache,
                            HardwareRecord& record, std::string& hardware_text);

// The machine code of this computer (below 2^63).
int64_t GetMachineCode(const MachineCodeEnv& env = MachineCodeEnv(), MachineCodeCache* cache = nullptr);

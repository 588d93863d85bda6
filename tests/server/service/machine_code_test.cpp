/*
 * Checks how a machine's hardware is turned into a stable, non-negative number, using a temporary
 * directory tree laid out like /sys in place of the real one. FakeSysfs fills the tree and an env
 * that points into it; the tests then change board, disk or adapters there and collect again. A
 * cache passed along lets the code outlive a replaced adapter, so the tests that use one must
 * compute a code before they swap the hardware. One test runs on the real machine instead, and the
 * last keeps its cache in the profile settings.
 */
#include "server/service/machine_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "tests/support/processes/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A fake /sys with a board, a disk and network adapters.
class FakeSysfs {
 public:
  FakeSysfs() {
    env.sysfs_root = tmp.File("sys");
    // The major:minor number of the partition; it has to match the name of the link made under
    // dev/block below.
    env.block_device = "8:1";
    env.machine_id_path = tmp.File("machine-id");
    // The spaces and the newline are there to be trimmed: the expected text has just BSN-123.
    Write("class/dmi/id/board_serial", "  BSN-123\n");
    Write("class/dmi/id/product_serial", "SYS-9\n");
    Write("class/dmi/id/board_name", "X570\n");
    fs::create_directories(Path("devices/sda/sda1"));
    // Marks sda1 as a partition. The serial lies only under its parent sda, so a lookup that
    // starts at 8:1 has to go up one level to find it.
    Write("devices/sda/sda1/partition", "1\n");
    Write("devices/sda/device/serial", "DISK-SERIAL-1\n");
    fs::create_directories(Path("dev/block"));
    fs::create_directory_symlink(Path("devices/sda/sda1"), Path("dev/block/8:1"));
  }
  std::string Path(const std::string& rel) { return env.sysfs_root + "/" + rel; }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    WriteFileText(Path(rel), text);
  }
  // kind: "pci", "usb", "wireless" or "virtual".
  void AddAdapter(const std::string& name, const std::string& mac, const std::string& kind) {
    std::string dir = "class/net/" + name;
    Write(dir + "/address", mac + "\n");
    // A virtual adapter has an address but no device entry, and that absence is what sets it
    // apart.
    if (kind == "virtual") return;
    fs::create_directories(Path("bus/" + kind));
    fs::create_directories(Path(dir + "/device"));
    // A wireless adapter is put on the usb bus here, so only its wireless directory distinguishes
    // it from a plain usb one.
    std::string bus = kind == "wireless" ? "usb" : kind;
    fs::create_directories(Path("bus/" + bus));
    // The bus is told by the name of the directory this link points to, as in the real /sys.
    fs::create_directory_symlink(Path("bus/" + bus), Path(dir + "/device/subsystem"));
    if (kind == "wireless") fs::create_directories(Path(dir + "/wireless"));
  }
  // remove_all deletes the subsystem link without following it, so the bus directories stay for
  // other adapters.
  void RemoveAdapter(const std::string& name) { fs::remove_all(Path("class/net/" + name)); }

  TempDir tmp;
  MachineCodeEnv env;
};

// Keeps the record and the adapter address apart, in memory. LoadRecord leaves its argument
// untouched and returns false until something has been stored, while an address not yet stored
// reads as empty text.
class MemoryCache : public MachineCodeCache {
 public:
  bool LoadRecord(HardwareRecord& record) override {
    if (!has_record) return false;
    record = stored;
    return true;
  }
  void StoreRecord(const HardwareRecord& record) override {
    stored = record;
    has_record = true;
  }
  std::string LoadMac() override { return mac; }
  void StoreMac(const std::string& text) override { mac = text; }
  HardwareRecord stored;
  bool has_record = false;
  std::string mac;
};

}  // namespace

TEST(MachineCode, HardwareTextAndStableCode) {
  FakeSysfs sys;
  sys.AddAdapter("eth0", "52:54:00:12:34:56", "pci");
  HardwareRecord record;
  std::string text;
  // The result counts the items found: two serials, the board model and the adapter address. The
  // disk serial is not among them, since an adapter was found; it goes only into the record.
  EXPECT_EQ(CollectHardwareInfo(sys.env, nullptr, record, text), 4);
  EXPECT_EQ(text, "Mainboard sn:BSN-123\nBIOS sn:SYS-9\nMainboard model:X570\nMac addr:525400123456\n");
  EXPECT_EQ(record.mac_rank, 3);
  EXPECT_EQ(record.disk_serial, "DISK-SERIAL-1");
  int64_t code = GetMachineCode(sys.env);
  EXPECT_GT(code, 0);
  EXPECT_EQ(code, GetMachineCode(sys.env));
  // Collecting has already set the record's code, and it must be the one GetMachineCode gives for
  // the same hardware.
  EXPECT_EQ(code, record.code);
}

TEST(MachineCode, DiskSerialWithoutAdapterAndEmptyBoard) {
  FakeSysfs sys;
  fs::remove_all(sys.Path("class/dmi"));
  // No adapter is added in this test, so the directory that AddAdapter would have made is created
  // empty.
  fs::create_directories(sys.Path("class/net"));
  HardwareRecord record;
  std::string text;
  // Missing board values keep their lines but do not count, and the disk serial takes the place of
  // the adapter line, so the result is 1.
  EXPECT_EQ(CollectHardwareInfo(sys.env, nullptr, record, text), 1);
  EXPECT_EQ(text, "Mainboard sn:\nBIOS sn:\nMainboard model:\nPartition sn:DISK-SERIAL-1\n");
}

TEST(MachineCode, MachineIdIsLastResort) {
  FakeSysfs sys;
  fs::remove_all(sys.Path("devices/sda/device"));
  // 58 characters and a newline: longer than the 50 that are kept, so the cut is tested along with
  // the fallback.
  WriteFileText(sys.env.machine_id_path, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789\n");
  std::string serial;
  EXPECT_EQ(GetDiskSerial(sys.env, serial), 1);
  EXPECT_EQ(serial.size(), 50u);
}

// Ranks seen here are 3 for pci, 2 for wireless and 0 for no usable adapter. Both refused pci
// addresses have a first byte that four of the other five repeat: in 11:11:11:22:11:11 only the 22
// differs. The chosen address comes back in upper-case hex without colons.
TEST(MachineCode, AdapterChoice) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, const char*>> adapters;
    int rank;
    const char* chosen;
  } cases[] = {
      {"degenerate address skipped", {{"eth0", "00:00:00:00:00:01", "pci"}}, 0, ""},
      {"first byte equals four others", {{"eth0", "11:11:11:22:11:11", "pci"}}, 0, ""},
      {"virtual skipped", {{"veth0", "02:42:ac:11:00:02", "virtual"}}, 0, ""},
      {"pci beats wireless", {{"wlan0", "a0:b1:c2:d3:e4:f5", "wireless"}, {"eth1", "10:20:30:40:50:60", "pci"}},
       3, "102030405060"},
      {"wireless beats other", {{"usb0", "a0:b1:c2:d3:e4:01", "usb"}, {"wlan0", "a0:b1:c2:d3:e4:f5", "wireless"}},
       2, "A0B1C2D3E4F5"},
      {"first wins a tie", {{"eth0", "10:20:30:40:50:61", "pci"}, {"eth1", "10:20:30:40:50:62", "pci"}}, 3,
       "102030405061"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that adapters of an earlier case cannot win.
    FakeSysfs sys;
    fs::create_directories(sys.Path("class/net"));
    for (const auto& [name, mac, kind] : c.adapters) sys.AddAdapter(name, mac, kind);
    std::string text, desc;
    EXPECT_EQ(GetMacAddressText(sys.env, "", text, desc), c.rank) << c.name;
    EXPECT_EQ(text, c.chosen) << c.name;
  }
}

TEST(MachineCode, CachedAdapterKeepsCodeWhenAdapterIsReplaced) {
  FakeSysfs sys;
  sys.AddAdapter("eth0", "52:54:00:12:34:56", "pci");
  MemoryCache cache;
  // This first call fills the cache; without it the new adapter below would give a new code.
  int64_t before = GetMachineCode(sys.env, &cache);
  sys.RemoveAdapter("eth0");
  sys.AddAdapter("eth9", "52:54:00:ab:cd:ef", "pci");
  EXPECT_EQ(GetMachineCode(sys.env, &cache), before);
  // Without the cache the same hardware gives another code, which shows that the match above came
  // from the cache and not from ignoring the adapter.
  EXPECT_NE(GetMachineCode(sys.env, nullptr), before);
  // A new board makes a new code and replaces the cache.
  sys.Write("class/dmi/id/board_serial", "OTHER\n");
  EXPECT_NE(GetMachineCode(sys.env, &cache), before);
  EXPECT_NE(cache.stored.board_text.find("OTHER"), std::string::npos);
}

// The code is signed, so a set top bit would show as a negative number. Two hundred different
// texts make it very unlikely that an uncleared bit goes unnoticed.
TEST(MachineCode, TopBitAlwaysClear) {
  for (int i = 0; i < 200; ++i) {
    HardwareRecord r;
    r.board_text = "board " + std::to_string(i) + "\n";
    std::string text;
    EXPECT_GE(HashHardwareText(r, text), 0);
  }
}

// Reads the real hardware, which differs from host to host, so only the sign and the repeatability
// can be checked.
TEST(MachineCode, ThisMachineIsStable) {
  int64_t code = GetMachineCode();
  EXPECT_GE(code, 0);
  EXPECT_EQ(code, GetMachineCode());
}

#include "foundation/store/settings_registry.h"
#include "server/service/machine_code_cache.h"

TEST(MachineCodeCache, ProfileRoundTripAndTamperedRecordIgnored) {
  FakeSysfs sys;
  sys.AddAdapter("eth0", "52:54:00:12:34:56", "pci");
  // These settings decide where the profile is kept, so they come before the cache is first used;
  // the folder lies in the temporary directory, away from the user's own settings.
  SetUserConfigFolder(sys.tmp.File("user"));
  SetAppRegistryKey("Dravik Software");
  SetAppProfileName("DravikService");
  ProfileMachineCodeCache cache;
  int64_t before = GetMachineCode(sys.env, &cache);
  std::string stored = ProfileGetString("EncData", "EncHw", "");
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find("BSN-123"), std::string::npos) << "kept enciphered";
  EXPECT_EQ(cache.LoadMac(), "525400123456");

  sys.RemoveAdapter("eth0");
  sys.AddAdapter("eth9", "52:54:00:ab:cd:ef", "pci");
  // A second cache object shares no members with the first, so the old code can only come back
  // through the stored profile.
  ProfileMachineCodeCache again;
  EXPECT_EQ(GetMachineCode(sys.env, &again), before);

  // Picks a letter that surely differs from the one there: an A becomes B, anything else becomes
  // A. One changed character must be enough for the record to be refused.
  stored[10] = stored[10] == 'A' ? 'B' : 'A';
  ProfileSetString("EncData", "EncHw", stored.c_str());
  HardwareRecord record;
  EXPECT_FALSE(again.LoadRecord(record));
}

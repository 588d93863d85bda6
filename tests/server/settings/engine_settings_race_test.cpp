// Readers of the engine's settings against writers on other threads: what a
// reader copies belongs to one moment, never half of a change.
#include "server/settings/engine_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/codec/bytes.h"
#include "server/engine/ds_commu.h"
#include "server/settings/settings_load.h"

namespace {

// Writes in the first test; the second does a quarter as many reloads, 5000.
constexpr int kRounds = 20000;

// Map sources that alternate between two lists at each load.
class AlternatingSources : public DsUpperServices {
 public:
  // The first load gives ids 101 and 102, the next 201 to 203, and so on in turn. Both the count
  // and the ids change, so a mixture of two loads shows.
  int32_t LoadMapSourceList(const std::string&, const std::string&, bool, MapSourceItem* rows) override {
    const bool second = (loads_++ % 2) == 1;
    const int32_t count = second ? 3 : 2;
    for (int32_t i = 0; i < count; ++i) {
      rows[i].id = (second ? 201 : 101) + i;
      // The login information block leaves out unselected rows, so these must be selected to be
      // seen at all.
      rows[i].selected = 1;
    }
    return count;
  }

 private:
  int loads_ = 0;  // the reloading thread's alone
};

TEST(EngineSettingsRace, DatabaseStateAndErrorTextAreCopiedTogether) {
  DsSettings settings;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) settings.SetDbState(i, "error " + std::to_string(i));
    done = true;
  });
  int mismatches = 0;
  while (!done.load()) {
    // State and text come from one copy made in a single Read. Two separate getter calls could
    // fall on either side of a write and differ without any fault.
    const ServiceConfig config = settings.Read([](const SettingsValues& v) { return v.config; });
    const std::string text = FieldText(config.db_error);
    // State 0 is skipped because no numbered error has been written yet.
    if (config.user_db_state != 0 && text != "error " + std::to_string(config.user_db_state)) ++mismatches;
  }
  // The final checks expect the last round's values, so the writer must have finished.
  writer.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(settings.DbState(), kRounds);
  EXPECT_EQ(settings.DbErrorText(), "error " + std::to_string(kRounds));
}

TEST(EngineSettingsRace, LoginInformationSeesWholeMapSourceReloads) {
  DsCommu engine;
  AlternatingSources sources;
  engine.SetUpperServices(&sources);
  std::atomic<bool> done{false};
  std::thread reloader([&] {
    for (int i = 0; i < kRounds / 4; ++i) ReloadMapSources(engine, "");
    done = true;
  });
  int torn = 0;
  uint8_t block[ServiceConfig::kLoginInfoSize];
  while (!done.load()) {
    engine.m_Settings.LoginInfoBlock(block);
    const int32_t count = LoadI32(block + offsetof(ServiceConfig, map_source_count));
    if (count == 0) continue;  // the fresh engine's one row is not selected
    // The count is used below to find the last row, so it is bounded before any address is worked
    // out from it.
    if (count < 0 || count > 3) {
      ++torn;
      continue;
    }
    const uint8_t* rows = block + offsetof(ServiceConfig, map_sources);
    const int32_t first = LoadI32(rows);
    const int32_t last = LoadI32(rows + static_cast<size_t>(count - 1) * sizeof(MapSourceItem));
    // A count of 3 with first id 101, for example, would mix two loads and counts as torn.
    const bool whole = (count == 2 && first == 101 && last == 102) || (count == 3 && first == 201 && last == 203);
    if (!whole) ++torn;
  }
  reloader.join();
  // The sources are declared after the engine and so destroyed before it; clearing the pointer,
  // once the reloader has stopped, keeps the engine from holding a dead one.
  engine.SetUpperServices(nullptr);
  EXPECT_EQ(torn, 0);
}

}  // namespace

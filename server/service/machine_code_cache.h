// The machine-code cache in the current user's profile, section "EncData":
// "EncHw" holds the hardware record and "EncMac" the chosen adapter, both
// enciphered and checked, so that a replaced network adapter keeps the code.
#pragma once

#include "server/service/machine_code.h"

class ProfileMachineCodeCache : public MachineCodeCache {
 public:
  bool LoadRecord(HardwareRecord& record) override;
  void StoreRecord(const HardwareRecord& record) override;
  std::string LoadMac() override;
  void StoreMac(const std::string& mac_text) override;
};

// The machine code with the profile cache; what the settings loader uses.
int64_t GetCachedMachineCode();

// The hand-over of a self-upgrade to the new program. The server checks,
// unpacks and puts the new program in place; how it is started depends on
// how this process runs (the service under systemd or the pid-file manager,
// or the console's application mode), which the layers above know. app/
// installs the implementation; without one every upgrade is refused.
#pragma once

#include <string>

class UpgradeHandOff {
 public:
  virtual ~UpgradeHandOff() = default;
  // The installed program that an upgrade replaces.
  virtual std::string ExecutablePath() = 0;
  // Called once the new program is in place at executable; the previous one
  // is kept beside it as executable + ".tmp.exe" until the new one deletes it.
  virtual void Start(const std::string& executable) = 0;
};

// Set at start, before the engine runs; null takes it away.
void SetUpgradeHandOff(UpgradeHandOff* handoff);
UpgradeHandOff* GetUpgradeHandOff();

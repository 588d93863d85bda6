// Installing the service from the console: the running executable is copied
// into the installation folder and the service is created (or recreated) on
// it through the service control manager's stand-in.
#pragma once

class CNTService;
class DWindow;

// 0 cancelled by the user, -1 the executable could not be copied or the
// service could not be created, 1 installed. Not silent: asks first.
int InstallOrUpgradeService(CNTService& service, DWindow* owner, bool silent);
// Deletes the installed executable after the service was removed.
void RemoveInstalledExecutable(const CNTService& service);

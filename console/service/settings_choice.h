// Which settings store this process uses: the settings text file
// "dmservice.txt" when one is found (beside the executable first, then in the
// state folder), else the registry store.
#pragma once

#include <string>

// The first existing "dmservice.txt" in exe_dir, then in state_folder; empty
// when neither exists.
std::string FindSettingsFile(const std::string& exe_dir, const std::string& state_folder);
// The folder of this process's executable (empty when unknown).
std::string ExecutableFolder();
// Chooses the store for this process; called once at start, before any
// setting is read.
void ChooseSettingsStore();

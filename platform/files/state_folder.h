// The state folder: where the server keeps its registry file, logs, caches
// and temporary folders. $DRAVIK_HOME when set, else /var/lib/DravikService.
// Created private (0700) on first use.
#pragma once

#include <string>

// The folder, without a trailing slash. Read once; later changes of the
// environment are not seen (tests use SetStateFolder).
std::string StateFolder();
// Overrides the folder (tests, or a console that chose another one).
void SetStateFolder(const std::string& path);
// StateFolder() + "/" + name.
std::string StatePath(const std::string& name);
// Creates path as a private folder (0700) when missing; refuses a symbolic
// link in its place. True when the folder is there afterwards.
bool EnsurePrivateFolder(const std::string& path);

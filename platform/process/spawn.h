// Starting other programs: the service process itself (detached, as a service
// manager would start it) and short helper programs such as systemctl.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts argv[0] (a path) with argv, the current environment plus extra_env
// ("NAME=value", replacing a variable of the same name), in a session of its
// own with standard input and output on /dev/null and no signal blocked. The
// process is not our child, so nothing has to reap it. Its pid, or -1 when it
// could not be started (errno kept).
pid_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);

// Runs argv[0] (looked up on PATH when it has no '/') and waits for it. Its
// exit status, -1 when it could not be run or was killed. Its standard output
// goes to output when given (at most max_output bytes are kept).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               size_t max_output = 65536);

// The start time of process pid in clock ticks since boot (field 22 of
// /proc/<pid>/stat); 0 when there is no such process or it has ended (a zombie).
// With the pid it names one process even after the pid is reused.
uint64_t ProcessStartTime(pid_t pid);

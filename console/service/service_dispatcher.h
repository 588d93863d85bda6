// The service control dispatcher's stand-in for a process started with
// --service: runs CNTService::ServiceMain of the current instance on a thread
// of its own, turns SIGTERM and SIGINT into the stop control and SIGHUP into
// the parameter-change control (the settings that a running server can take
// are reread).
#pragma once

class StopSignals;

// Returns once ServiceMain has returned. signals must have been made before
// any thread was started, so that no thread takes a stop signal itself.
// False when the stop signals cannot be watched (nothing is run then).
bool StartServiceCtrlDispatcher(StopSignals& signals);

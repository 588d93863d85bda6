// The web library's own reads of client connections pass through here, so
// that what it would take unchecked (an unmasked client frame, which it
// accepts in this version) ends the connection instead. Installed once, in
// the library's table of imported functions only: no other reader of the
// process is touched.
#pragma once

// Routes the library's socket and TLS reads through the guard; false (and a
// debug-log line) when the library's import table cannot be found.
bool WsReadGuardInstall();
// A connection just accepted: its bytes are followed from the first.
void WsReadGuardWatch(int fd);
// The connection's upgrade was taken; false ends it (see WsClientStream).
bool WsReadGuardUpgraded(int fd);

// The web library's own reads of client connections pass through here, so
// that what it would take unchecked (an unmasked client frame) ends the
// connection instead. The library takes unmasked client frames and gives no
// supported way to refuse them, so this stays until it does: it is the one
// place the web door reaches past the library's published interface.
// Installed once, in the library's table of imported functions only: no
// other reader of the process is touched. Where it cannot be installed the
// web door still serves, taking unmasked frames as the library does; the
// debug log and the service log say so at the start.
#pragma once

// Routes the library's socket and TLS reads through the guard; false (and an
// error line in the debug log) when the library's import table cannot be
// found or changed.
bool WsReadGuardInstall();
// A connection just accepted: its bytes are followed from the first.
void WsReadGuardWatch(int fd);
// The connection's upgrade was taken; false ends it (see WsClientStream).
bool WsReadGuardUpgraded(int fd);

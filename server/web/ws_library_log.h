// Where the web library's own log lines go.
#pragma once

// The library's warnings and errors go to the debug log, at most a few a
// second; the rest are counted.
void WsLibraryLog(int level, const char* line);

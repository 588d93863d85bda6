// Process set-up done once at start, before any socket is opened.
#pragma once

// Keeps descriptors 0 to 2 open (on /dev/null when closed) so no socket or
// file of ours is ever descriptor 0, which the session code treats as none.
void KeepStdDescriptorsOpen();
// Raises the soft open-files limit to the hard one (the engine holds up to
// 8191 client sockets).
void RaiseOpenFilesLimit();
// Writes to a closed socket must fail with EPIPE, not kill the process.
void IgnoreSigpipe();
// All three, in that order.
void PrepareProcess();

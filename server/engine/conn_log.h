// Lines that a client can cause once per connection or per packet (refused
// framing, closes, accept trouble) pass through one shared gate, so that a
// flood of connections cannot fill the disk with the debug log.
#pragma once

#include <cstdint>

// True when one more such line may be written now. When lines were held back
// in the last window, writes one summary line first.
bool ConnLogAllowed();

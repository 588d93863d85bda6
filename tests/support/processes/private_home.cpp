// Linked into every fuzz target and benchmark: the whole run gets a private
// temporary state folder ($DRAVIK_HOME), made before any other static object
// and removed with everything in it at exit, so that no run writes into the
// real state folder (/var/lib/DravikService) or leaves files behind.
#include <stdlib.h>

#include "platform/files/state_folder.h"
#include "tests/support/processes/temp_dir.h"

namespace {

struct PrivateHome {
  TempDir dir;
  PrivateHome() {
    setenv("DRAVIK_HOME", dir.path().c_str(), 1);
    SetStateFolder(dir.path());
  }
};

// Constructed first, so that no other static object sees the default folder.
PrivateHome g_private_home __attribute__((init_priority(101)));

}  // namespace

// The main of every test program: the tests run with a private temporary state
// folder ($DRAVIK_HOME), made before any test and removed with everything in
// it at the end, so that no test writes into the real state folder
// (/var/lib/DravikService) or leaves files behind. The sessions know the
// database workers' commands, as in the server, whether a test runs the
// workers, a stand-in or none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "database/core/db_dispatch.h"
#include "tests/support/processes/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TempDir home;
  setenv("DRAVIK_HOME", home.path().c_str(), 1);
  InstallDbCommands();
  return RUN_ALL_TESTS();
}

/*
 * Checks that a state folder, once set, exists with its missing parents and is open to its owner
 * alone, and that a symlink in its place is refused.
 */
#include "platform/files/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/processes/temp_dir.h"

TEST(StateFolder, CreatedPrivateWithParents) {
  TempDir tmp;
  std::string folder = tmp.File("a/b/state");
  SetStateFolder(folder);
  EXPECT_EQ(StateFolder(), folder);
  EXPECT_EQ(StatePath("registry.txt"), folder + "/registry.txt");
  struct stat st{};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StateFolder, RefusesSymlinkInPlaceOfFolder) {
  TempDir tmp;
  ASSERT_EQ(symlink("/tmp", tmp.File("link").c_str()), 0);
  EXPECT_FALSE(EnsurePrivateFolder(tmp.File("link")));
}

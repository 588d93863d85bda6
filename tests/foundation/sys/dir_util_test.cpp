/*
 * Exercises the listing and the recursive deletion of folders. ListDirU8 returns a count and a
 * buffer the caller releases with DmFree, or zero and a null pointer when there is nothing to
 * list. Both operations must not pass through symbolic links: the listing leaves them out, and the
 * deletion removes the link but not what it points to. Real folders in temporary places are used,
 * with a second one outside the tree as the target that has to survive.
 */
#include "foundation/sys/dir_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "foundation/sys/dm_alloc.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// Copies a listing into a map, because a folder gives its entries in no fixed order, and frees the
// buffer. The names are copied before the free, so the result does not depend on it.
std::map<std::string, int> ListAsMap(const std::string& path) {
  DirListEntry* entries = nullptr;
  int n = ListDirU8(path.c_str(), &entries);
  std::map<std::string, int> result;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(entries[i].zero, 0);
    result[entries[i].name] = entries[i].is_dir;
  }
  DmFree(entries);
  return result;
}

TEST(ListDirU8, EmptyOrMissingFolderGivesZeroAndNoBuffer) {
  TempDir dir;
  // Starts from a pointer that is not null, so the check shows that the call itself clears it.
  DirListEntry* entries = reinterpret_cast<DirListEntry*>(1);
  EXPECT_EQ(ListDirU8(dir.path().c_str(), &entries), 0);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(ListDirU8(dir.File("missing").c_str(), &entries), 0);
  EXPECT_EQ(entries, nullptr);
}

TEST(ListDirU8, ListsFilesAndFoldersButNoLinks) {
  TempDir dir;
  TempDir outside;
  WriteFileText(dir.File("file.txt"), "x");
  // A name outside ASCII has to come back as the same UTF-8 bytes.
  WriteFileText(dir.File("\xE5\x9C\xB0\xE5\x9B\xBE.sdb"), "x");
  ASSERT_EQ(mkdir(dir.File("010").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), dir.File("linkdir").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("file.txt").c_str(), dir.File("linkfile").c_str()), 0);
  std::map<std::string, int> expected = {
      {"file.txt", 0}, {"\xE5\x9C\xB0\xE5\x9B\xBE.sdb", 0}, {"010", 1}};
  EXPECT_EQ(ListAsMap(dir.path()), expected);
}

TEST(ListDirU8, GrowsPastOneHundredEntries) {
  TempDir dir;
  // 250 entries need more room than a first hundred, so the buffer has to grow while entries
  // already stored are kept.
  for (int i = 0; i < 250; ++i) WriteFileText(dir.File("f" + std::to_string(i)), "");
  std::map<std::string, int> listed = ListAsMap(dir.path());
  // The map merges equal names, so 250 keys mean that no entry was lost or overwritten during
  // growth.
  EXPECT_EQ(listed.size(), 250u);
  EXPECT_EQ(listed.count("f249"), 1u);
}

TEST(DeleteDirTreeU8, DeletesEverythingBelow) {
  TempDir dir;
  std::string root = dir.File("tree");
  std::filesystem::create_directories(root + "/a/b/c");
  WriteFileText(root + "/a/b/c/deep.txt", "x");
  WriteFileText(root + "/top.txt", "x");
  DeleteDirTreeU8(root.c_str());
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(DeleteDirTreeU8, NeverFollowsLinks) {
  TempDir dir;
  TempDir outside;
  WriteFileText(outside.File("precious.txt"), "keep");
  std::string root = dir.File("tree");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (root + "/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("precious.txt").c_str(), (root + "/linkfile").c_str()), 0);
  DeleteDirTreeU8(root.c_str());
  // The folder can only be removed once it is empty, so both links must have been deleted
  // themselves.
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(ReadFileText(outside.File("precious.txt")), "keep");

  // A link given as the tree itself is left alone, and so is its target.
  std::string link = dir.File("link");
  ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
  DeleteDirTreeU8(link.c_str());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFileText(outside.File("precious.txt")), "keep");
}

TEST(DeleteDirTree, TakesUtf16Path) {
  TempDir dir;
  std::string root = dir.File("\xE6\xA8\xA1\xE5\x9E\x8B");  // 模型
  std::filesystem::create_directories(root + "/x");
  // The same folder name as above, here in UTF-16 units instead of UTF-8 bytes; the deletion
  // succeeds only if the conversion gives the identical name.
  std::u16string wide = std::filesystem::path(dir.path()).u16string() + u"/\u6A21\u578B";
  DeleteDirTree(wide.c_str());
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace

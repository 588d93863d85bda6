/*
 * Runs the file helpers against real files in a fresh TempDir for nearly every test, then checks
 * both the return code and what is left on disk. Refused or failed calls matter as much as
 * successful ones: the old content must survive, nothing half-written may stay behind, and a
 * source must not vanish. The WriteIdFileAt tests also pass in a DEvent that serves as a lock: a
 * successful Wait takes it and Set gives it back, so Wait(0) after a call shows whether the call
 * released it.
 */
#include "foundation/sys/file_util.h"

#include <gtest/gtest.h>
#include <libgen.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/sys/dm_alloc.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/temp_dir.h"

namespace {

// The iterator leaves out "." and ".." but does return hidden files, so a temporary file left
// beside the target raises the count whatever its name is.
int CountEntries(const std::string& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FileReadAll, ReadsWholeFileWithZeroPadding) {
  TempDir dir;
  WriteFileText(dir.File("a.txt"), "hello");
  char* buf = nullptr;
  ASSERT_EQ(FileReadAll(dir.File("a.txt").c_str(), &buf), 5);
  EXPECT_EQ(std::string(buf), "hello");
  // The buffer is longer than the returned size: 500 zero bytes follow the content, here indexes 5
  // to 504. The first of them also ends the text for the string check above.
  for (int i = 5; i < 505; ++i) EXPECT_EQ(buf[i], 0);
  DmFree(buf);
}

TEST(FileReadAll, EmptyFileGivesZeroAndPaddedBuffer) {
  TempDir dir;
  WriteFileText(dir.File("empty"), "");
  char* buf = nullptr;
  ASSERT_EQ(FileReadAll(dir.File("empty").c_str(), &buf), 0);
  ASSERT_NE(buf, nullptr);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(buf[i], 0);
  DmFree(buf);
}

TEST(FileReadAll, FailuresGiveMinusOneAndNoBuffer) {
  TempDir dir;
  // Starts as a non-null junk value, so the null check below proves that the failing call itself
  // cleared the pointer.
  char* buf = reinterpret_cast<char*>(1);
  EXPECT_EQ(FileReadAll(dir.File("missing").c_str(), &buf), -1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(FileReadAll(dir.path().c_str(), &buf), -1);  // a directory
  EXPECT_EQ(FileReadAll("", &buf), -1);
  EXPECT_EQ(FileReadAll(nullptr, &buf), -1);
  std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer. There is none here, so such an
  // open would hang the test instead of failing it.
  EXPECT_EQ(FileReadAll(fifo.c_str(), &buf), -1);  // does not block
}

TEST(FileWriteAll, CreatesAndReplaces) {
  TempDir dir;
  std::string path = dir.File("out.bin");
  EXPECT_EQ(FileWriteAll(path.c_str(), "first", 5), 1);
  EXPECT_EQ(ReadFileText(path), "first");
  EXPECT_EQ(FileSave(path.c_str(), "2nd", 3), 1);
  EXPECT_EQ(ReadFileText(path), "2nd");
  // Null data is accepted with length 0 and leaves an existing but empty file.
  EXPECT_EQ(FileWriteAll(path.c_str(), nullptr, 0), 1);
  EXPECT_EQ(ReadFileText(path), "");
  EXPECT_EQ(CountEntries(dir.path()), 1);  // no temporary left behind
}

TEST(FileWriteAll, KeepsPermissionsOfExistingFile) {
  TempDir dir;
  std::string path = dir.File("private.txt");
  WriteFileText(path, "old");
  // With a usual umask a newly created file would not get mode 0600, so a replacement that failed
  // to carry the old mode over would show up below.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(FileWriteAll(path.c_str(), "new", 3), 1);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileWriteAll, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  std::string target = dir.File("target");
  std::string link = dir.File("link");
  WriteFileText(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(FileWriteAll(link.c_str(), "new", 3), 1);
  // The link's name now holds its own content, while the file it pointed to is unchanged.
  EXPECT_EQ(ReadFileText(target), "keep");
  EXPECT_EQ(ReadFileText(link), "new");
}

TEST(FileWriteAll, ReportsFailureAndLeavesNoPartialFile) {
  TempDir dir;
  std::string path = dir.File("settings.txt");
  WriteFileText(path, "old content");

  // A file size limit makes the write fail half-way, as a full disk would.
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. When it is ignored, the write that passes the limit
  // returns an error, which is the path under test.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers just the soft limit. The hard limit stays as it was, so an unprivileged process can
  // raise the soft one again afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string big(5000, 'x');
  // 5000 bytes against a limit of 1000: the data cannot be written whole, both for a file that
  // exists and for a new one.
  int result = FileWriteAll(path.c_str(), big.data(), static_cast<int>(big.size()));
  int fresh = FileWriteAll(dir.File("fresh.txt").c_str(), big.data(), static_cast<int>(big.size()));
  // The limit holds for the whole process, so it is lifted before the first check; the test's own
  // output could run into it too. Until then the results are just stored.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(ReadFileText(path), "old content");
  EXPECT_FALSE(std::filesystem::exists(dir.File("fresh.txt")));
  EXPECT_EQ(CountEntries(dir.path()), 1);
}

TEST(FileWriteAll, MissingFolderOrDirectoryTargetFails) {
  TempDir dir;
  EXPECT_EQ(FileWriteAll(dir.File("no/such/file").c_str(), "x", 1), 0);
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
  EXPECT_EQ(FileWriteAll(dir.File("sub").c_str(), "x", 1), 0);
  EXPECT_EQ(FileWriteAll("", "x", 1), 0);
  // The one entry is "sub", so none of the failed writes left a file here.
  EXPECT_EQ(CountEntries(dir.path()), 1);
}

TEST(PathExists, TellsFileFromDirectory) {
  TempDir dir;
  WriteFileText(dir.File("f"), "x");
  EXPECT_EQ(PathExists(dir.File("f").c_str()), 1);
  EXPECT_EQ(PathExists(dir.path().c_str()), 2);
  EXPECT_EQ(PathExists(dir.File("missing").c_str()), 0);
  EXPECT_EQ(PathExists(""), 0);
  EXPECT_EQ(PathExists("/tmp/\xC0\xAF"), 0);  // not well-formed UTF-8
}

TEST(DeleteFileU8, DeletesFilesOnly) {
  TempDir dir;
  WriteFileText(dir.File("f"), "x");
  EXPECT_TRUE(DeleteFileU8(dir.File("f").c_str()));
  EXPECT_FALSE(DeleteFileU8(dir.File("f").c_str()));
  EXPECT_FALSE(DeleteFileU8(dir.path().c_str()));
  EXPECT_FALSE(DeleteFileU8(""));
  EXPECT_FALSE(DeleteFileU8(nullptr));
}

TEST(MoveFileU8, MovesButNeverReplaces) {
  TempDir dir;
  std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
  WriteFileText(a, "A");
  WriteFileText(b, "B");
  // An existing target is refused, and both files keep their content.
  EXPECT_FALSE(MoveFileU8(a.c_str(), b.c_str()));
  EXPECT_EQ(ReadFileText(a), "A");
  EXPECT_EQ(ReadFileText(b), "B");
  EXPECT_TRUE(MoveFileU8(a.c_str(), c.c_str()));
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(ReadFileText(c), "A");
  EXPECT_FALSE(MoveFileU8(a.c_str(), dir.File("d").c_str()));  // source gone
  EXPECT_FALSE(MoveFileU8("", c.c_str()));

  ASSERT_EQ(mkdir(dir.File("d1").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("d2").c_str(), 0700), 0);
  // A plain rename() would replace an empty directory such as d2, so refusing this takes more than
  // calling it.
  EXPECT_FALSE(MoveFileU8(dir.File("d1").c_str(), dir.File("d2").c_str()));
  EXPECT_TRUE(MoveFileU8(dir.File("d1").c_str(), dir.File("d3").c_str()));
  EXPECT_EQ(PathExists(dir.File("d3").c_str()), 2);
}

TEST(MoveFileU8, MovesAcrossFileSystems) {
  // /dev/shm is a tmpfs on Linux; /tmp may or may not be on the same one.
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  TempDir dir;
  char pattern[] = "/dev/shm/dravik-move-XXXXXX";
  // mkdtemp writes the real name over the X characters, so the pattern has to be a writable array
  // and is read again afterwards.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string other = pattern;
  std::string from = other + "/src", to = dir.File("dst");
  WriteFileText(from, "payload");
  // rename() does not work between file systems. If the two directories are on different ones, the
  // content has to be copied and the source then deleted.
  EXPECT_TRUE(MoveFileU8(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadFileText(to), "payload");
  EXPECT_FALSE(std::filesystem::exists(from));
  WriteFileText(from, "second");
  EXPECT_FALSE(MoveFileU8(from.c_str(), to.c_str()));
  EXPECT_EQ(ReadFileText(to), "payload");
  // This directory was made by hand outside dir, so it is removed here.
  std::filesystem::remove_all(other);
}

TEST(CreateDirU8, CreatesOneLevel) {
  TempDir dir;
  EXPECT_TRUE(CreateDirU8(dir.File("new").c_str()));
  EXPECT_EQ(PathExists(dir.File("new").c_str()), 2);
  EXPECT_FALSE(CreateDirU8(dir.File("new").c_str()));  // already there
  EXPECT_FALSE(CreateDirU8(dir.File("x/y").c_str()));
  EXPECT_FALSE(CreateDirU8(""));
}

TEST(PathFits, CountsUtf16Units) {
  // The limit is inclusive: 1023 ASCII letters are 1023 units and fit, one more does not.
  std::string path(1023, 'a');
  EXPECT_TRUE(PathFits(path.c_str(), 1023));
  path += "b";
  EXPECT_FALSE(PathFits(path.c_str(), 1023));
  // A count of bytes would refuse this path, since 3000 is over 1023, but its 1000 units are
  // within the limit.
  std::string chinese;
  for (int i = 0; i < 1000; ++i) chinese += "\xE4\xB8\xAD";  // 3000 bytes, 1000 units
  EXPECT_TRUE(PathFits(chinese.c_str(), 1023));
  EXPECT_FALSE(PathFits("", 10));
}

TEST(GetModuleDirU8, IsTheFolderOfThisExecutable) {
  char out[256];
  ASSERT_EQ(GetModuleDirU8(out), out);
  char exe[4096] = {};
  // readlink adds no terminator. Reading one byte less than the zero-filled array holds keeps the
  // text terminated.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(std::string(out), std::string(dirname(exe)));
}

TEST(WriteIdFileAt, WritesAtOffsetUnderTheLock) {
  TempDir dir;
  DEvent lock;
  std::string file = dir.File("42");
  EXPECT_TRUE(WriteIdFileAt(dir.path().c_str(), lock, 42, 0, "hello", 5));
  EXPECT_TRUE(WriteIdFileAt(dir.path().c_str(), lock, 42, 5, " world", 6));
  // An offset above 0 writes into the existing file: offset 5 added " world" at the end, and
  // offset 1 now changes a single byte.
  EXPECT_TRUE(WriteIdFileAt(dir.path().c_str(), lock, 42, 1, "E", 1));
  EXPECT_EQ(ReadFileText(file), "hEllo world");
  EXPECT_TRUE(lock.Wait(0));  // released after each call
  lock.Set();
  // Offset 0 starts the file again: the 11 old bytes are gone, rather than leaving "newlo world".
  EXPECT_TRUE(WriteIdFileAt(dir.path().c_str(), lock, 42, 0, "new", 3));
  EXPECT_EQ(ReadFileText(file), "new");
}

TEST(WriteIdFileAt, OffsetOnMissingFileCreatesNothing) {
  TempDir dir;
  DEvent lock;
  EXPECT_FALSE(WriteIdFileAt(dir.path().c_str(), lock, 7, 10, "x", 1));
  EXPECT_FALSE(std::filesystem::exists(dir.File("7")));
  EXPECT_TRUE(lock.Wait(0));
}

TEST(WriteIdFileAt, WaitsForTheCallersLock) {
  TempDir dir;
  DEvent lock;
  ASSERT_TRUE(lock.Wait());
  // Starts unset, so the Wait below blocks until the writer thread is running.
  DEvent started(false);
  bool written = false;
  std::thread writer([&] {
    started.Set();
    written = WriteIdFileAt(dir.path().c_str(), lock, 9, 0, "x", 1);
  });
  started.Wait();
  // The writer cannot finish while the lock is held here.
  SleepMs(20);
  // The pause gives a writer that ignored the lock time to show itself. It can make the check miss
  // such a write but cannot make a correct run fail.
  EXPECT_FALSE(std::filesystem::exists(dir.File("9")));
  lock.Set();
  // The join must come before written is read: it is a plain bool set by the other thread.
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFileText(dir.File("9")), "x");
}

TEST(WriteIdFileAt, RefusesPathsOver127Bytes) {
  DEvent lock;
  // The directory alone is 125 bytes and within the limit. The separator and the seven digits of
  // the id bring the path to 133, so the joined path is what has to be measured.
  std::string longdir = "/tmp/" + std::string(120, 'd');
  EXPECT_FALSE(WriteIdFileAt(longdir.c_str(), lock, 1234567, 0, "x", 1));
  EXPECT_TRUE(lock.Wait(0));
}

}  // namespace

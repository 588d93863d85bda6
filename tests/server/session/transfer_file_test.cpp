/*
 * Drives the temporary files that hold a user's upload or download between messages. Chunks are
 * appended at stated offsets, then an upload is taken whole against its size and check value, or a
 * download is read in parts until its end removes the file. A file is found by kind and user id
 * inside the state folder, so that folder must be set before the first call. Refusals matter as
 * much as successes here: some keep the file for another try and one drops it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <numeric>
#include <optional>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "platform/files/state_folder.h"
#include "server/session/transfer_file.h"
#include "tests/support/clients/racing_appends.h"
#include "tests/support/processes/temp_dir.h"

namespace {

using K = TransferKind;

// Each test gets its own temporary folder, so files left by one test are not seen by the next.
class TransferFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStateFolder(dir_.path()); }
  TempDir dir_;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The values wrap after 255, so the pattern repeats every 256 bytes. Data read from an offset
  // wrong by a multiple of 256 would look right, which is why the offsets chosen in the tests
  // matter.
  std::iota(v.begin(), v.end(), seed);
  return v;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TransferFileTest, PathsArePerUserInAPrivateFolder) {
  EXPECT_EQ(GetCloudTmpPath(77), dir_.path() + "/transfer/77_ds_cloud.tmp");
  EXPECT_EQ(GetQunObjTmpPath(77), dir_.path() + "/transfer/77_qun_obj.tmp");
  // User ids are 64-bit: nothing is cut off.
  EXPECT_EQ(GetCloudTmpPath(4000000000123), dir_.path() + "/transfer/4000000000123_ds_cloud.tmp");
  struct stat st{};
  // No chunk has been written yet, so the folder must exist once a path has been asked for.
  ASSERT_EQ(stat((dir_.path() + "/transfer").c_str(), &st), 0);
  // The mask strips the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TransferFileTest, EachUserAndKindHasItsOwnFile) {
  ASSERT_EQ(AppendTransferChunk(K::kCloud, 1, 0, Bytes(10, 0)), 10);
  ASSERT_EQ(AppendTransferChunk(K::kQunObj, 1, 0, Bytes(20, 0)), 20);
  ASSERT_EQ(AppendTransferChunk(K::kCloud, 2, 0, Bytes(30, 0)), 30);
  EXPECT_EQ(TransferFileSize(K::kCloud, 1), 10);
  EXPECT_EQ(TransferFileSize(K::kQunObj, 1), 20);
  EXPECT_EQ(TransferFileSize(K::kCloud, 2), 30);
  DeleteTransferFile(K::kCloud, 1);
  // Minus one means there is no file, which differs from the 0 of an empty one.
  EXPECT_EQ(TransferFileSize(K::kCloud, 1), -1);
  EXPECT_EQ(TransferFileSize(K::kQunObj, 1), 20);
  EXPECT_EQ(TransferFileSize(K::kCloud, 2), 30);
}

TEST_F(TransferFileTest, ChunksAreTakenOnlyAtTheEnd) {
  const auto a = Bytes(1000, 1), b = Bytes(1000, 9);
  // A later chunk with no file before it makes none.
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 1000, b), -1);
  EXPECT_EQ(TransferFileSize(K::kCloud, 1), -1);
  // The result is the file's new size, not the chunk's length: the second accepted chunk of 1000
  // bytes returns 2000.
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 0, a), 1000);
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 500, b), -1);   // not the end
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 2000, b), -1);  // a gap
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, -1, b), -1);
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 1000, b), 2000);
  const auto all = Concat(a, b);
  uint8_t digest[16];
  Md5Digest(digest, all.data(), 2000);
  // The check value is the first four bytes of the MD5 digest, read as a 32-bit integer.
  EXPECT_EQ(TransferCheck(all), LoadI32(digest));
  // A new first chunk starts over.
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 1, 0, b), 1000);
  // The size is 1000 rather than 3000, so a chunk at offset 0 replaces what was there.
  EXPECT_EQ(TransferFileSize(K::kCloud, 1), 1000);
}

TEST_F(TransferFileTest, FinishTakesOnlyAMatchingFile) {
  const auto data = Bytes(2000, 4);
  const int32_t check = TransferCheck(data);
  ASSERT_EQ(AppendTransferChunk(K::kQunObj, 3, 0, data), 2000);
  struct Case {
    int64_t total;
    int32_t check;
  };
  // Each refusal keeps the file for another try.
  for (const Case& c : {Case{1999, check}, Case{2001, check}, Case{2000, check ^ 1}, Case{0, check},
                        Case{-2000, check}}) {
    SCOPED_TRACE(c.total);
    // Starts with one byte in it, so finding it empty afterwards proves that a refusal clears the
    // output.
    std::vector<uint8_t> out{1};
    EXPECT_FALSE(TakeTransferUpload(K::kQunObj, 3, c.total, c.check, &out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(TransferFileSize(K::kQunObj, 3), 2000);
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(TakeTransferUpload(K::kCloud, 3, 2000, check, &out));  // the other kind
  ASSERT_TRUE(TakeTransferUpload(K::kQunObj, 3, 2000, check, &out));
  EXPECT_EQ(out, data);
  // A successful take consumes the file, so the same upload cannot be taken twice.
  EXPECT_EQ(TransferFileSize(K::kQunObj, 3), -1);
  // An empty upload is never taken.
  ASSERT_EQ(AppendTransferChunk(K::kQunObj, 3, 0, {}), 0);
  // Size and check both match the empty file, yet it is refused.
  EXPECT_FALSE(TakeTransferUpload(K::kQunObj, 3, 0, TransferCheck({}), &out));
}

TEST_F(TransferFileTest, UploadPastTheCapIsRefusedAndDropped) {
  ASSERT_EQ(AppendTransferChunk(K::kQunObj, 2, 0, Bytes(10, 0)), 10);
  // A chunk whose end would pass the cap; only its length matters.
  std::vector<uint8_t> big(static_cast<size_t>(kMaxTransferFileSize - 9));
  EXPECT_EQ(AppendTransferChunk(K::kQunObj, 2, 10, big), -1);
  // Unlike a wrong offset, passing the cap also discards the 10 bytes accepted earlier, so the
  // upload must start again from 0.
  EXPECT_EQ(TransferFileSize(K::kQunObj, 2), -1);
}

TEST_F(TransferFileTest, SymbolicLinkInPlaceIsNotFollowed) {
  const std::string path = GetCloudTmpPath(3);
  const std::string target = dir_.File("victim");
  WriteFileText(target, "keep this");
  // The path was asked for first, so the folder that receives the link is already there.
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(AppendTransferChunk(K::kCloud, 3, 0, Bytes(4, 0)), -1);
  std::vector<uint8_t> out;
  // The size 9 and the check both fit the target's text, so the refusal can only come from the
  // link itself.
  EXPECT_FALSE(TakeTransferUpload(K::kCloud, 3, 9, TransferCheck({reinterpret_cast<const uint8_t*>("keep this"), 9}),
                                  &out));
  // Reported as a failure rather than the end, so a caller can tell it from a finished download.
  EXPECT_EQ(ReadDownloadPart(K::kCloud, 3, 1, &out), DownloadPart::kFailed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ReadFileText(target), "keep this");
}

TEST_F(TransferFileTest, DownloadParts) {
  const auto data = Bytes(450000, 3);
  ASSERT_EQ(AppendTransferChunk(K::kCloud, 4, 0, data), 450000);
  std::vector<uint8_t> part;
  ASSERT_EQ(ReadDownloadPart(K::kCloud, 4, 1, &part), DownloadPart::kPart);
  // Starting at 1 rather than 0 shows that the position counts in bytes, and the length shows that
  // a part stops at kDownloadPartSize.
  EXPECT_EQ(part, std::vector<uint8_t>(data.begin() + 1, data.begin() + 1 + kDownloadPartSize));
  ASSERT_EQ(ReadDownloadPart(K::kCloud, 4, 400000, &part), DownloadPart::kPart);
  // Only 50000 bytes remain from 400000, so the last part is short. It is still kPart, and the
  // file stays until a further read asks past the data.
  EXPECT_EQ(part, std::vector<uint8_t>(data.begin() + 400000, data.end()));
  EXPECT_EQ(TransferFileSize(K::kCloud, 4), 450000);
  // The end (or past it) removes the file; with no file it is the end too.
  EXPECT_EQ(ReadDownloadPart(K::kCloud, 4, 450001, &part), DownloadPart::kEnd);
  EXPECT_TRUE(part.empty());
  EXPECT_EQ(TransferFileSize(K::kCloud, 4), -1);
  EXPECT_EQ(ReadDownloadPart(K::kCloud, 4, 5, &part), DownloadPart::kEnd);
  // Something that is not a regular file fails and is left alone.
  ASSERT_EQ(mkdir(GetCloudTmpPath(4).c_str(), 0700), 0);
  EXPECT_EQ(ReadDownloadPart(K::kCloud, 4, 5, &part), DownloadPart::kFailed);
  rmdir(GetCloudTmpPath(4).c_str());
}

TEST_F(TransferFileTest, ClearingTheFolderAtStart) {
  ASSERT_EQ(AppendTransferChunk(K::kCloud, 5, 0, Bytes(3, 0)), 3);
  ASSERT_EQ(AppendTransferChunk(K::kQunObj, 6, 0, Bytes(3, 0)), 3);
  // Both kinds and both users are cleared by the one call.
  ClearTransferFolder();
  EXPECT_EQ(TransferFileSize(K::kCloud, 5), -1);
  EXPECT_EQ(TransferFileSize(K::kQunObj, 6), -1);
}

// Several writers of one user append at once, each at the end it last saw.
// Every acknowledged chunk must sit whole at the offset it was acknowledged
// for, and no two writers may be told they took the same place.
TEST_F(TransferFileTest, WritersOfOneUserTakeTurns) {
  const auto first = Bytes(100, 0);
  ASSERT_EQ(AppendTransferChunk(K::kCloud, 9, 0, first), 100);
  RacingAppends race;
  race.writers = 4;
  race.chunks = 300;
  race.end = [] { return TransferFileSize(K::kCloud, 9); };
  // A refused append comes back as -1 inside the optional, not as an empty optional.
  race.append = [](int, int64_t offset, std::span<const uint8_t> chunk) -> std::optional<int64_t> {
    return AppendTransferChunk(K::kCloud, 9, offset, chunk);
  };
  const std::vector<uint8_t> expected = RunRacingAppends(race, first);
  // The 100 starting bytes plus 1200 chunks: every writer must get all of its chunks in, however
  // often it lost a turn.
  ASSERT_EQ(expected.size(), 100 + 4 * 300 * race.chunk_size);
  std::vector<uint8_t> file;
  // The take tests the total size and the check value first; the comparison after it then shows
  // any chunk that is out of place.
  ASSERT_TRUE(TakeTransferUpload(K::kCloud, 9, static_cast<int64_t>(expected.size()), TransferCheck(expected),
                                 &file));
  EXPECT_EQ(file, expected);
}

}  // namespace

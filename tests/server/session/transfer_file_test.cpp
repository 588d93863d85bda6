#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "platform/files/state_folder.h"
#include "server/session/transfer_file.h"
#include "tests/support/temp_dir.h"

namespace {

class TransferFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStateFolder(dir_.path()); }
  TempDir dir_;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), seed);
  return v;
}

TEST_F(TransferFileTest, PathsArePerConnectionInAPrivateFolder) {
  std::string cloud = GetCloudTmpPath(77);
  EXPECT_EQ(cloud, dir_.path() + "/transfer/77_ds_cloud.tmp");
  EXPECT_EQ(GetQunObjTmpPath(77), dir_.path() + "/transfer/77_qun_obj.tmp");
  struct stat st{};
  ASSERT_EQ(stat((dir_.path() + "/transfer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TransferFileTest, ChunksAreTakenOnlyAtTheEnd) {
  std::string path = GetCloudTmpPath(1);
  auto a = Bytes(1000, 1), b = Bytes(1000, 9);
  EXPECT_EQ(AppendTransferChunk(path, 0, a), 1000);
  EXPECT_EQ(AppendTransferChunk(path, 500, b), -1);   // not the end
  EXPECT_EQ(AppendTransferChunk(path, 2000, b), -1);  // a gap
  EXPECT_EQ(AppendTransferChunk(path, 1000, b), 2000);
  std::vector<uint8_t> all;
  ASSERT_TRUE(ReadTransferFile(path, &all));
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(all, expected);
  uint8_t digest[16];
  Md5Digest(digest, expected.data(), 2000);
  EXPECT_EQ(TransferCheck(all), LoadI32(digest));
  // A new first chunk starts over.
  EXPECT_EQ(AppendTransferChunk(path, 0, b), 1000);
  EXPECT_EQ(TransferFileSize(path), 1000);
}

TEST_F(TransferFileTest, UploadPastTheCapIsRefusedAndDropped) {
  std::string path = GetQunObjTmpPath(2);
  ASSERT_EQ(AppendTransferChunk(path, 0, Bytes(10, 0)), 10);
  // A chunk whose end would pass the cap; only its length matters.
  std::vector<uint8_t> big(static_cast<size_t>(kMaxTransferFileSize - 9));
  EXPECT_EQ(AppendTransferChunk(path, 10, big), -1);
  EXPECT_EQ(TransferFileSize(path), -1);
}

TEST_F(TransferFileTest, SymbolicLinkInPlaceIsNotFollowed) {
  std::string path = GetCloudTmpPath(3);
  std::string target = dir_.File("victim");
  WriteFileText(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_EQ(AppendTransferChunk(path, 0, Bytes(4, 0)), -1);
  EXPECT_EQ(ReadFileText(target), "keep");
}

TEST_F(TransferFileTest, DownloadParts) {
  std::string path = GetCloudTmpPath(4);
  auto data = Bytes(450000, 3);
  ASSERT_EQ(AppendTransferChunk(path, 0, data), 450000);
  int64_t size = TransferFileSize(path);
  std::vector<uint8_t> part;
  ASSERT_TRUE(ReadTransferPart(path, 1, size, &part));
  EXPECT_EQ(part.size(), static_cast<size_t>(kDownloadPartSize));
  EXPECT_EQ(part[0], data[1]);
  ASSERT_TRUE(ReadTransferPart(path, 400000, size, &part));
  EXPECT_EQ(part.size(), 50000u);
  EXPECT_EQ(part.back(), data.back());
  // The file shrank behind the reader's back: a short read fails.
  ASSERT_EQ(truncate(path.c_str(), 420000), 0);
  EXPECT_FALSE(ReadTransferPart(path, 400000, size, &part));
  EXPECT_FALSE(ReadTransferPart(path, size, size, &part));
}

TEST_F(TransferFileTest, ClearingTheFolderAtStart) {
  ASSERT_EQ(AppendTransferChunk(GetCloudTmpPath(5), 0, Bytes(3, 0)), 3);
  ASSERT_EQ(AppendTransferChunk(GetQunObjTmpPath(6), 0, Bytes(3, 0)), 3);
  ClearTransferFolder();
  EXPECT_EQ(TransferFileSize(GetCloudTmpPath(5)), -1);
  EXPECT_EQ(TransferFileSize(GetQunObjTmpPath(6)), -1);
}

}  // namespace

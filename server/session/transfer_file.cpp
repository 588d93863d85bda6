#include "server/session/transfer_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "platform/files/fd_io.h"
#include "platform/files/state_folder.h"

namespace {

std::string TransferFolder() {
  std::string folder = StatePath("transfer");
  return EnsurePrivateFolder(folder) ? folder : std::string();
}

int OpenNoFollow(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string GetTransferTmpPath(TransferKind kind, int32_t conn_id) {
  std::string folder = TransferFolder();
  if (folder.empty()) return folder;
  char name[64];
  snprintf(name, sizeof(name), kind == TransferKind::kCloud ? "/%d_ds_cloud.tmp" : "/%d_qun_obj.tmp",
           conn_id);
  return folder + name;
}

std::string GetCloudTmpPath(int32_t conn_id) {
  return GetTransferTmpPath(TransferKind::kCloud, conn_id);
}

std::string GetQunObjTmpPath(int32_t conn_id) {
  return GetTransferTmpPath(TransferKind::kQunObj, conn_id);
}

int64_t AppendTransferChunk(const std::string& path, int64_t offset,
                            std::span<const uint8_t> chunk) {
  if (path.empty() || offset < 0) return -1;
  int flags = O_WRONLY | O_CREAT | (offset == 0 ? O_TRUNC : 0);
  int fd = OpenNoFollow(path, flags);
  if (fd < 0) return -1;
  struct stat st{};
  int64_t result = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == offset) {
    int64_t new_size = offset + static_cast<int64_t>(chunk.size());
    if (new_size > kMaxTransferFileSize) {
      close(fd);
      DeleteTransferFile(path);
      return -1;
    }
    if (lseek(fd, offset, SEEK_SET) == offset && WriteAll(fd, chunk.data(), chunk.size())) {
      result = new_size;
    }
  }
  close(fd);
  return result;
}

bool ReadTransferFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  if (path.empty()) return false;
  int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxTransferFileSize;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    ok = ReadAt(fd, 0, out->data(), out->size());
  }
  close(fd);
  if (!ok) out->clear();
  return ok;
}

int32_t TransferCheck(std::span<const uint8_t> bytes) {
  uint8_t digest[kMd5DigestSize];
  Md5Context context;
  Md5Init(&context);
  // Md5Update takes 32-bit lengths; feed larger files in pieces.
  for (size_t at = 0; at < bytes.size();) {
    auto n = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, 1u << 30));
    Md5Update(&context, bytes.data() + at, n);
    at += n;
  }
  Md5Final(digest, &context);
  return LoadI32(digest);
}

int64_t TransferFileSize(const std::string& path) {
  struct stat st{};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool ReadTransferPart(const std::string& path, int64_t offset, int64_t size,
                      std::vector<uint8_t>* out) {
  out->clear();
  if (offset < 0 || offset >= size) return false;
  int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return false;
  out->resize(static_cast<size_t>(std::min<int64_t>(size - offset, kDownloadPartSize)));
  bool ok = ReadAt(fd, static_cast<uint64_t>(offset), out->data(), out->size());
  close(fd);
  if (!ok) out->clear();
  return ok;
}

void DeleteTransferFile(const std::string& path) {
  if (!path.empty()) unlink(path.c_str());
}

void ClearTransferFolder() {
  const std::string folder = TransferFolder();
  if (folder.empty()) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

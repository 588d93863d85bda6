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
#include "server/session/transfer_lock.h"

namespace {

std::string TransferFolder() {
  std::string folder = StatePath("transfer");
  return EnsurePrivateFolder(folder) ? folder : std::string();
}

// An open transfer file, closed with the object.
class TransferFd {
 public:
  TransferFd(const std::string& path, int flags) {
    if (path.empty()) return;
    // Non-blocking: nothing but a regular file is used, and a FIFO in its
    // place must not hang the opener.
    do {
      fd_ = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) error_ = errno;
  }
  ~TransferFd() {
    if (fd_ >= 0) close(fd_);
  }
  TransferFd(const TransferFd&) = delete;
  TransferFd& operator=(const TransferFd&) = delete;

  int fd() const { return fd_; }
  // True when the file is simply not there (not: could not be opened).
  bool Missing() const { return error_ == ENOENT; }
  // Size of a regular file; -1 when it is not open or not a regular file.
  int64_t Size() const {
    struct stat st{};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
  }

 private:
  int fd_ = -1;
  int error_ = EINVAL;  // why it is not open
};

void Unlink(const std::string& path) {
  if (!path.empty()) unlink(path.c_str());
}

}  // namespace

std::string GetTransferTmpPath(TransferKind kind, int64_t user_id) {
  std::string folder = TransferFolder();
  if (folder.empty()) return folder;
  const char* format = kind == TransferKind::kCloud    ? "/%lld_ds_cloud.tmp"
                       : kind == TransferKind::kQunObj ? "/%lld_qun_obj.tmp"
                                                       : "/%lld_atta.tmp";
  char name[64];
  snprintf(name, sizeof(name), format, static_cast<long long>(user_id));
  return folder + name;
}

std::string GetCloudTmpPath(int64_t user_id) { return GetTransferTmpPath(TransferKind::kCloud, user_id); }

std::string GetQunObjTmpPath(int64_t user_id) { return GetTransferTmpPath(TransferKind::kQunObj, user_id); }

int64_t AppendTransferChunk(TransferKind kind, int64_t user_id, int64_t offset,
                            std::span<const uint8_t> chunk) {
  if (offset < 0) return -1;
  const int64_t new_size = offset + static_cast<int64_t>(chunk.size());
  TransferLock lock(user_id);
  const std::string path = GetTransferTmpPath(kind, user_id);
  // Only a first chunk makes the file; a later one needs the file it follows.
  TransferFd file(path, O_WRONLY | (offset == 0 ? O_CREAT | O_TRUNC : 0));
  if (file.Size() != offset) return -1;
  if (new_size > kMaxTransferFileSize) {
    Unlink(path);
    return -1;
  }
  if (lseek(file.fd(), offset, SEEK_SET) == offset && WriteAll(file.fd(), chunk.data(), chunk.size())) {
    return new_size;
  }
  // A chunk written in part (a full disk) is taken back, so that the client's
  // next try at the same offset still finds the end there.
  if (ftruncate(file.fd(), offset) != 0) Unlink(path);
  return -1;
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

namespace {

// Reads the file of total bytes into out and deletes it when accept takes
// the bytes; the caller holds the user's lock.
template <typename Accept>
bool TakeWholeFile(TransferKind kind, int64_t user_id, int64_t total, std::vector<uint8_t>* out, Accept accept) {
  out->clear();
  const std::string path = GetTransferTmpPath(kind, user_id);
  {
    TransferFd file(path, O_RDONLY);
    if (file.Size() != total) return false;
    out->resize(static_cast<size_t>(total));
    if (!ReadAt(file.fd(), 0, out->data(), out->size()) || !accept(*out)) {
      out->clear();
      return false;
    }
  }
  Unlink(path);
  return true;
}

}  // namespace

bool TakeTransferUpload(TransferKind kind, int64_t user_id, int64_t total, int32_t check,
                        std::vector<uint8_t>* out) {
  out->clear();
  if (total <= 0 || total > kMaxTransferFileSize) return false;
  TransferLock lock(user_id);
  return TakeWholeFile(kind, user_id, total, out,
                       [&](const std::vector<uint8_t>& bytes) { return TransferCheck(bytes) == check; });
}

bool TakeTransferFile(TransferKind kind, int64_t user_id, int64_t total, std::vector<uint8_t>* out) {
  out->clear();
  if (total < 0 || total > kMaxTransferFileSize) return false;
  TransferLock lock(user_id);
  return TakeWholeFile(kind, user_id, total, out, [](const std::vector<uint8_t>&) { return true; });
}

DownloadPart ReadDownloadPart(TransferKind kind, int64_t user_id, int64_t offset,
                              std::vector<uint8_t>* out) {
  out->clear();
  if (offset < 0) return DownloadPart::kFailed;
  TransferLock lock(user_id);
  const std::string path = GetTransferTmpPath(kind, user_id);
  DownloadPart result;
  {
    TransferFd file(path, O_RDONLY);
    const int64_t size = file.Size();
    if (size < 0 && !file.Missing()) return DownloadPart::kFailed;
    if (offset >= size) {
      result = DownloadPart::kEnd;
    } else {
      out->resize(static_cast<size_t>(std::min<int64_t>(size - offset, kDownloadPartSize)));
      if (ReadAt(file.fd(), static_cast<uint64_t>(offset), out->data(), out->size())) return DownloadPart::kPart;
      out->clear();
      result = DownloadPart::kFailed;
    }
  }
  Unlink(path);
  return result;
}

int64_t TransferFileSize(TransferKind kind, int64_t user_id) {
  TransferLock lock(user_id);
  return TransferFd(GetTransferTmpPath(kind, user_id), O_RDONLY).Size();
}

void DeleteTransferFile(TransferKind kind, int64_t user_id) {
  TransferLock lock(user_id);
  Unlink(GetTransferTmpPath(kind, user_id));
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
